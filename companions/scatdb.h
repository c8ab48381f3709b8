// Internal hooks of the reference snow database (scatdb.cpp).
#pragma once

namespace fourstream::companions {

// Forgets every stored frequency- and size-dependent part of the calling thread, so that the
// next calls recompute them (for tests that compare stored and recomputed results).
void scatdb_forget();

}  // namespace fourstream::companions
