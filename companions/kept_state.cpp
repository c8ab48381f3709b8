/*
 * Keeps one atomic flag behind a setter and a getter, callable from any thread.
 */
#include "kept_state.h"

#include <atomic>

namespace {

std::atomic<bool> keeping{true};

}  // namespace

void fourstream::companions::set_kept_state(bool on) noexcept {
    // Relaxed order makes only the flag itself atomic; it orders no other memory between threads.
    keeping.store(on, std::memory_order_relaxed);
}

bool fourstream::companions::kept_state() noexcept {
    return keeping.load(std::memory_order_relaxed);
}
