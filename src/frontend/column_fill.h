// The library's per-level and per-layer arrays of a column, and its text and solver codes,
// shared by simulate() and jacobian(): one place decides the order of the levels, what each
// layer holds and how a column's words reach the library.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include "driver/solver_choice.h"
#include "fourstream/column.hpp"

namespace fourstream::detail {

// Length of the character arguments: blank-padded, as a Fortran caller passes them; the
// library may read up to their full length.
constexpr int text_len = 16;

struct Text {
    char buf[text_len];
    explicit Text(const std::string& s) {
        std::fill(buf, buf + text_len, ' ');
        std::copy_n(s.data(), std::min<std::size_t>(s.size(), text_len), buf);
    }
};

// The library's code of a mixing rule; null for a value outside the enumeration.
const char* mixing_code(MixingRule m);

// The front end's name of the solver a library call reports.
Solver solver_from(SolverChoice c);

// Resizes and fills, top of the atmosphere first whatever the order of column.levels:
//   plev, tlev, hlev, zlev   out  [levels]       pressure hPa, temperature K, vapour g/m3, height m
//   hyd[0..7]                out  [levels - 1]   per layer: cloud liquid, snow, rain, graupel,
//                                                cloud ice (g/m3; the mean of the layer's two
//                                                levels unless column.layer_contents is given),
//                                                the layer's mean temperature (K, for the snow
//                                                distribution), rain intercept (m^-4), graupel
//                                                density (g/cm3)
// The means are symmetric in their two operands, so both level orders give the same bits.
// The column must have passed validate() (at least 2 levels, monotonic pressure). Allocates
// only where an array is smaller than the column. Thread safety: pure.
void fill_column_arrays(const Column& column, std::vector<float> (&hyd)[8],
                        std::vector<float>& plev, std::vector<float>& tlev,
                        std::vector<float>& hlev, std::vector<float>& zlev);

}  // namespace fourstream::detail
