// Which solver the column driver ran for a view, as mwstrm4m_ reports it in its solver array
// (0 none, 1 the non-scattering solution, 2 the scattering one) and the typed front end with
// each result.
#pragma once

namespace fourstream::detail {

enum class SolverChoice { none, non_scattering, four_stream };

}  // namespace fourstream::detail
