// Runs columns through the library: every column at every channel and viewing direction.
#pragma once

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "column_file.h"

namespace fsapp {

// A viewing direction: looking down from the top of the atmosphere (the upwelling radiance at
// the zenith angle) or up from the surface (the downwelling radiance).
struct View {
    double angle = default_angle;  // degrees from the vertical
    bool up = false;               // true: looking up from the surface
    double mu() const;             // the library's direction cosine (> 0 upward)
};

struct Result {
    std::size_t column = 0;  // index into the run's columns
    Channel channel;
    View view;
    float tb_v = 0, tb_h = 0;  // K
    float lwp = 0, iwp = 0;    // g/m2
    bool scattering = false;   // the four-stream solver ran (else: absorption and emission only)
    // The library reported a failure for this column, channel and view: the numbers are NaN
    // and `failure` says where and what ("failed in gettb: SGBSV INFO: 3").
    bool failed = false;
    std::string failure;
};

// A failure the library reported through its error handler while computing one column: the
// routine, its code and its message line.
struct LibraryFailure : std::runtime_error {
    std::string routine;
    int code;
    LibraryFailure(const std::string& routine, int code, const std::string& message);
};

// What to compute for every column: the channels and views of the command line, or, where
// those are empty, the column's own (and then the imager's defaults).
struct Plan {
    std::vector<Channel> channels;
    std::vector<View> views;
};

// Runs every column at every channel and view on `threads` threads (0: all cores). Results
// come in input order (column, then view, then channel) and do not depend on the thread count.
// progress(done, total) is called now and then from a reporting thread, and once at the end.
// For the duration of the call the library's error handler throws LibraryFailure, so that a
// column the library cannot compute becomes a failed result and the others go on (the
// handler in effect before is put back at the end; do not run two of these at once). Each
// column goes through the typed front end (fourstream/column.hpp); a column that it refuses
// (a value the reader never produces) fails every one of its results with "invalid column: "
// and the front end's message. Each thread reuses one front-end Workspace.
std::vector<Result> run(const std::vector<Column>& columns, const Plan& plan, unsigned threads,
                        const std::function<void(std::size_t, std::size_t)>& progress = {});

// One frequency of one column through the front end: the library's two brightness
// temperatures and water paths (std::invalid_argument for a column the front end refuses).
// A failure in the library goes to the error handler in effect (run() installs one that
// throws LibraryFailure).
Result run_one(const Column& column, double freq, const View& view);

}  // namespace fsapp
