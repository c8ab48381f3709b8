// Which solver the column driver ran last on this thread, for the typed front end (which
// reports it with each result). rad_ records its choice before each solver pass; the front
// end resets the record to `none` before a call and reads it after.
#pragma once

namespace fourstream::detail {

enum class SolverChoice { none, non_scattering, four_stream };

// This thread's record (thread-local; lives as long as the thread).
SolverChoice& last_solver();

}  // namespace fourstream::detail
