// Runs columns through the library: every column at every channel and viewing direction.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "fourstream/column.hpp"
#include "fourstream/column_file.hpp"
#include "fourstream/output_file.hpp"

namespace fsapp {

// The column model's names the program uses (fourstream/column_file.hpp) and the front end's
// channel, view and result (fourstream/column.hpp).
using fourstream::Channel;
using fourstream::View;
using fourstream::io::check_output_target;
using fourstream::io::Column;
using fourstream::io::ContentUnits;
using fourstream::io::default_angle;
using fourstream::io::default_channels;
using fourstream::io::Humidity;
using fourstream::io::InputError;
using fourstream::io::label;
using fourstream::io::Level;
using fourstream::io::OutputError;
using fourstream::io::parse_channel;
using fourstream::io::parse_channels;
using fourstream::io::parse_numbers;
using fourstream::io::read_column;
using fourstream::io::run_warnings;
using fourstream::io::write_output_file;

// A view as the program's options give it: down (from space) or up (from the surface) at a
// zenith angle in degrees.
inline View view_at(double angle, bool up = false) {
    return View::from_angle(angle, up ? View::Direction::up : View::Direction::down);
}

// One row of a run: a column at a channel and view, and what the front end computed. A row
// that the library could not compute has NaN numbers, Solver::none and `failure` saying where
// and what ("failed in gettb: SGBSV INFO: 3").
struct Row {
    std::size_t column = 0;  // index into the run's columns
    Channel channel;
    View view;
    fourstream::Result result;
    std::string failure;  // empty: computed
    bool failed() const { return !failure.empty(); }
};

// What to compute for every column: the channels and views of the command line, or, where
// those are empty, the column's own (and then the imager's defaults).
struct Plan {
    std::vector<Channel> channels;
    std::vector<View> views;
};

// Runs every column at every channel and view on `threads` threads (0: all cores). Rows
// come in input order (column, then view, then channel) and do not depend on the thread count.
// progress(done, total) is called now and then from a reporting thread, and once at the end.
// For the duration of the call the library's error handler throws (fourstream::
// ThrowingErrorHandler), so that a column the library cannot compute at some channel and view
// becomes a failed row and the others go on (do not run two of these at once). Each column goes
// through the typed front end's simulate_robust(), all its channels and views in one call; a
// column that the front end refuses (a value the reader never produces) fails every one of its
// rows with "invalid column: " and the front end's message (a channel or view it refuses:
// "invalid input: "). Each thread reuses one Workspace.
std::vector<Row> run(const std::vector<Column>& columns, const Plan& plan, unsigned threads,
                     const std::function<void(std::size_t, std::size_t)>& progress = {});

}  // namespace fsapp
