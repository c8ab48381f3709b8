// Failure reporting inside the library: how many failures the calling thread has reported,
// so that a routine can tell whether something it called failed and the handler returned.
#pragma once

namespace fourstream {

// Failures reported through fourstream_error on the calling thread since it started. Only
// differences matter: a routine reads it before and after the calls it makes.
unsigned long failures_reported() noexcept;

}  // namespace fourstream
