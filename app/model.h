// Runs columns through the library: every column at every channel and viewing direction.
#pragma once

#include <functional>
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
std::vector<Result> run(const std::vector<Column>& columns, const Plan& plan, unsigned threads,
                        const std::function<void(std::size_t, std::size_t)>& progress = {});

// One frequency of one column: the library's two brightness temperatures and water paths.
Result run_one(const Column& column, double freq, const View& view);

}  // namespace fsapp
