// Surface reflection kind shared by the solvers.
#pragma once

namespace fourstream {

// A reflection kind whose first character folds to "L" (bit 0x20 cleared) is Lambertian;
// anything else, and an empty string, is specular.
inline bool is_lambertian(const char* reflkind, int len) {
    return len > 0 && (reflkind[0] & ~0x20) == 'L';
}

}  // namespace fourstream
