// The library's per-level and per-layer arrays of a column, shared by simulate() and
// jacobian(): one place decides the order of the levels and what each layer holds.
#pragma once

#include <vector>

#include "fourstream/column.hpp"

namespace fourstream::detail {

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
