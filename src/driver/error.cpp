// The library's error handler: one process-wide handler that every failing routine calls
// with its name, a code and its message line. The default prints the line on standard output
// and ends the program with status 1; an application may install its own, which either
// returns (the failing routine then gives NaN results) or throws (C++).
#include "driver/error.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "fourstream/fourstream.h"

namespace {

// Null: the default handler. Only loaded and stored as a whole, so installing a handler is
// safe from any thread.
std::atomic<fourstream_error_handler> installed{nullptr};

// Failures of the calling thread (see failures_reported).
thread_local unsigned long reported = 0;

[[noreturn]] void default_handler(const char* message) {
    std::printf(" %s\n", message);
    std::fflush(stdout);
    std::exit(1);
}

}  // namespace

namespace fourstream {

unsigned long failures_reported() noexcept { return reported; }

}  // namespace fourstream

extern "C" fourstream_error_handler fourstream_set_error_handler(fourstream_error_handler handler) {
    return installed.exchange(handler);
}

extern "C" void fourstream_error(const char* routine, int code, const char* message) {
    ++reported;
    const fourstream_error_handler handler = installed.load();
    const char* const text = message ? message : "";
    if (!handler) default_handler(text);
    handler(routine ? routine : "", code, text);
}
