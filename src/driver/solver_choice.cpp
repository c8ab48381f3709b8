/*
 * Holds one solver choice per thread, starting at none and handed out by reference.
 */
#include "driver/solver_choice.h"

namespace fourstream::detail {

SolverChoice& last_solver() {
    thread_local SolverChoice choice = SolverChoice::none;
    return choice;
}

}  // namespace fourstream::detail
