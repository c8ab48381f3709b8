// libFuzzer entry point for the column-file reader: any byte string is either a column or an
// InputError. Anything else that escapes (another exception, a crash, a sanitizer report)
// is a fault. A column that is accepted must hold what the reader promises.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fourstream/column_file.hpp"

namespace io = fourstream::io;

namespace {

void require(bool ok) {
    if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > io::max_file_bytes) return 0;
    const std::string text(reinterpret_cast<const char*>(data), size);
    try {
        const io::Column c = io::parse_column(text, "fuzz.col");
        require(c.levels.size() >= 2 && c.levels.size() <= std::size_t(io::max_levels));
        for (std::size_t k = 0; k < c.levels.size(); ++k) {
            const io::Level& l = c.levels[k];
            for (float v : {l.z, l.p, l.t, l.vapour, l.clw, l.rain, l.ice, l.snow, l.graupel})
                require(std::isfinite(v));
            require(l.p > 0 && l.vapour >= 0);
            if (k > 0) require(l.p > c.levels[k - 1].p && l.z < c.levels[k - 1].z);  // top first
        }
        require(std::isfinite(c.surface_temperature) && std::isfinite(c.surface_param) &&
                std::isfinite(c.wind_speed));
        for (const fourstream::Channel& ch : c.channels)
            require(ch.centre - ch.offset >= io::min_frequency &&
                    ch.centre + ch.offset <= io::max_frequency);
        for (unsigned char b : c.name) require(b >= 0x20 && b != 0x7F);
    } catch (const io::InputError&) {
    }
    return 0;
}
