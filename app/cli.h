// The command line of the fourstream program.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "model.h"
#include "report.h"

namespace fsapp {

// Exit statuses of the program.
constexpr int status_ok = 0;      // every result computed and written (or help shown)
constexpr int status_error = 1;   // nothing computed or nothing written: bad arguments or
                                  // files, a failed write
constexpr int status_failed = 2;  // the run completed and was written, with failed rows

// Runs the program: results on out, messages on err. Returns the exit status (above; nothing
// is written to out or to an --output file unless every column was read). A failed write to
// out (checked after a flush) is reported on err with status 1.
int main_program(int argc, const char* const* argv, std::ostream& out, std::ostream& err);

// What 'fourstream run' does with its options.
struct RunOptions {
    Plan plan;
    Format format = Format::table;
    std::string output;  // empty: out
    unsigned threads = 0;
    bool exact = false;  // --exact: CSV and JSON numbers that read back as the same float
};

// The run command once its columns are read: computes them, reports each failed column x
// channel x view on err ("fourstream: column 'NAME' at 89 GHz, 52.8 deg down: failed in
// gettb: SGBSV INFO: 3"), writes every row (failed ones marked) to out or options.output,
// and returns the exit status.
int run_columns(const std::vector<Column>& columns, const RunOptions& options, std::ostream& out,
                std::ostream& err);

}  // namespace fsapp
