// Error handlers for the tests of the library's failure paths: one that records each report
// and returns, one that throws it as a C++ exception, and a guard that installs a handler
// for a scope and puts back the one it replaced.
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

#include "fourstream/fourstream.h"

namespace handlers {

struct Report {
    std::string routine;
    int code = 0;
    std::string message;
    bool operator==(const Report&) const = default;
};

// Reports received by record(), oldest first.
inline std::vector<Report>& reports() {
    static std::vector<Report> r;
    return r;
}

inline void record(const char* routine, int code, const char* message) {
    reports().push_back(Report{routine, code, message});
}

// The exception raise() throws: the report, and the message as what().
struct Failure : std::runtime_error {
    Report report;
    explicit Failure(Report r) : std::runtime_error(r.message), report(std::move(r)) {}
};

[[noreturn]] inline void raise(const char* routine, int code, const char* message) {
    throw Failure(Report{routine, code, message});
}

// Installs a handler (and clears the record) for the guard's lifetime.
class Installed {
  public:
    explicit Installed(fourstream_error_handler h) : previous_(fourstream_set_error_handler(h)) {
        reports().clear();
    }
    ~Installed() { fourstream_set_error_handler(previous_); }
    Installed(const Installed&) = delete;
    Installed& operator=(const Installed&) = delete;

  private:
    fourstream_error_handler previous_;
};

}  // namespace handlers
