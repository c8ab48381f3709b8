// Whether the column driver may take a database class of a layer whose content is exactly
// zero as holding no particles, without asking cspar_ and par_: a process-wide setting, on
// unless an application whose companions cannot promise it turns it off.
#include <atomic>

#include "fourstream/fourstream.h"

namespace {

// Only loaded and stored as a whole: safe to change from any thread (a column already under
// way may still see the previous value).
std::atomic<int> trusted{1};

}  // namespace

extern "C" void fourstream_set_zero_content_rule(int trust) {
    trusted.store(trust != 0 ? 1 : 0, std::memory_order_relaxed);
}

extern "C" int fourstream_zero_content_rule(void) {
    return trusted.load(std::memory_order_relaxed);
}
