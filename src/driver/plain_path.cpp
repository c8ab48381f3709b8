#include "driver/plain_path.h"

#include <atomic>

namespace {

// Only loaded and stored as a whole, relaxed: as cheap to read as a plain flag.
std::atomic<bool> plain{false};

}  // namespace

namespace fourstream::detail {

void set_plain_path(bool on) noexcept { plain.store(on, std::memory_order_relaxed); }

bool plain_path() noexcept { return plain.load(std::memory_order_relaxed); }

}  // namespace fourstream::detail
