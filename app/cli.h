// The command line of the fourstream program.
#pragma once

#include <ostream>

namespace fsapp {

// Runs the program: results on out, messages on err. Returns the exit status (0 after a
// normal run or a help request, 1 after an error; nothing is written to out or to an
// --output file unless the whole run succeeded).
int main_program(int argc, const char* const* argv, std::ostream& out, std::ostream& err);

}  // namespace fsapp
