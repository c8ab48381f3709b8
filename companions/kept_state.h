// Whether the reference companions keep results from one call to the next (the gas
// absorption's frequency-independent layer states, the ocean emissivity's parts that do not
// depend on the angle). Kept results are the same bits as computed ones; a test that checks
// that turns the keeping off. Not part of the companions' interface.
#pragma once

namespace fourstream::companions {

// On unless a test turns it off. Process-wide; either setting gives the same results.
void set_kept_state(bool on) noexcept;
bool kept_state() noexcept;

}  // namespace fourstream::companions
