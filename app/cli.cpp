/*
 * Turns the program's arguments into brightness-temperature runs and an exit status. main_program
 * hands the arguments to dispatch, which computes the built-in column, prints help, or passes the
 * rest to run_command. run_command parses the options, checks the output target, reads the columns
 * and calls run_columns, which computes, reports failures, formats and finally writes. Bad
 * arguments and files travel up as exceptions and become a message and status_error in dispatch.
 * Results go to out and messages to err, except the progress bar, which writes straight to the
 * process's stderr.
 */
#include "cli.h"

#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "default_column.h"
#include "fourstream/output_file.hpp"
#include "model.h"
#include "report.h"

namespace fsapp {

namespace {

// The exit statuses and the 52.8 degrees are plain text here, so a change to the constants in
// cli.h or to default_angle needs the same edit in this string.
const char* const main_help =
    R"(fourstream - microwave brightness temperatures of atmospheric columns

Usage:
  fourstream                 run the bundled tropical rain column over the ocean at the
                             channels of a conical-scanning imager, 52.8 deg incidence
  fourstream run FILE...     run your own columns (see 'fourstream run --help')
  fourstream --help          this text

A column file holds a few 'key = value' settings (surface, surface temperature, wind, ...)
and then one row per level: height (m), pressure (hPa), temperature (K), relative humidity
(%), and the contents (g/m3) of cloud liquid, rain, cloud ice, snow and graupel ('humidity =
specific', 'mixing_ratio' or 'density' and 'contents = kg_kg' choose other units). The README
describes the format; examples/ holds columns to start from.

Exit status:
  0  every result computed and written
  1  nothing computed or nothing written: bad arguments, an unreadable or invalid file,
     a failed write
  2  completed with failed columns: the library could not compute some column at some
     channel and view; those rows are marked 'failed' (NaN, or null in JSON), each is
     reported on standard error, and every other row is computed and written
)";

// The default channels, the default angle and the option limits are written out by hand and must
// follow default_channels, default_angle and the checks in run_command.
const char* const run_help = R"(Usage: fourstream run FILE... [options]

Computes the vertically and horizontally polarised brightness temperatures (K) of every
column FILE at every channel and viewing angle, with the liquid and frozen water paths.

Options:
  --channels LIST    channels in GHz (1 to 1000), comma-separated; a double-sideband channel
                     is written CENTRE+-OFFSET (e.g. 183.31+-7) and is the mean of its two
                     sidebands, both within 1 to 1000 GHz.
                     Default: the file's 'channels' setting, else
                     10.65,18.7,23.8,36.64,89,166,183.31+-3,183.31+-7
  --angle LIST       viewing angles in degrees from the vertical (0 <= angle < 90),
                     comma-separated. Default: the file's 'angle' setting, else 52.8
  --mu LIST          viewing cosines instead of angles (0 < mu <= 1)
  --up               look up from the surface (downwelling radiance) instead of down from
                     the top of the atmosphere
  --format FORMAT    table (default), csv or json
  --exact            in csv and json, TB_V, TB_H, LWP and IWP with 9 significant digits
                     (they read back as the same float) instead of 4 decimals
  --output FILE      write the results to FILE (only once every column was read and
                     computed; replaced only when completely written; an existing FILE
                     must be a regular file you may write, never a link, FIFO or device)
  --threads N        columns computed in parallel (default: all cores); results are the
                     same, bit for bit, for any N
  --help             this text

Each output row: column name, channel, angle, view, TB_V, TB_H, LWP, IWP (g/m2), solver.
In CSV, a text field starting with =, +, -, @, a tab or a carriage return is written with
a leading ' inside its quotes, so that a spreadsheet keeps it as text.
The files of the profile tools (first line the level count, then height, pressure,
temperature and relative humidity per level) are read as clear columns over the ocean.

Exit status: 0 every result computed and written; 1 nothing computed or nothing written
(bad arguments or files, a failed write); 2 completed with failed columns (rows marked
'failed', each reported on standard error; the others computed and written).
)";

std::string format_number(double v) {
    std::ostringstream s;
    s << v;
    return s.str();
}

// A type of its own lets dispatch print a usage mistake without the "error:" prefix. It must not
// derive from std::invalid_argument, or the catch in run_command's option loop would take it and
// put the option name in front a second time.
struct Usage : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Gives one view per angle in the order given, all looking the same way, so a single run command
// cannot mix up and down.
std::vector<View> views_from(const std::vector<double>& angles, bool up) {
    std::vector<View> v;
    for (double a : angles) v.push_back(view_at(a, up));
    return v;
}

// A one-line progress bar on standard error, shown once a run has lasted a second.
struct ProgressBar {
    // The clock starts when the object is built, so build it just before the run it measures.
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
    bool shown = false;
    void operator()(std::size_t done, std::size_t total) {
        const double elapsed =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        // The last call blanks the bar with 60 spaces, and only if one was drawn, so a short run
        // leaves no trace on the terminal.
        if (done == total) {
            if (shown) std::fprintf(stderr, "\r%60s\r", "");
            return;
        }
        if (elapsed < 1.0) return;
        shown = true;
        const int width = 30;
        // For example, 50 of 200 gives 30 * 50 / 200 = 7 filled cells and 23 blank ones. The
        // product is taken before the division, which would otherwise round to 0 until the end.
        const int fill = static_cast<int>(width * done / std::max<std::size_t>(total, 1));
        std::fprintf(stderr, "\r[%.*s%*s] %zu/%zu", fill, "##############################",
                     width - fill, "", done, total);
        std::fflush(stderr);
    }
};

// A column name for a one-line message: control characters as \xNN.
std::string printable(const std::string& s) {
    std::string out;
    // The loop variable is unsigned because bytes from 0x80 up could be negative as plain char and
    // pass the test for control characters; this way UTF-8 names come through unchanged.
    for (unsigned char ch : s) {
        if (ch < 0x20 || ch == 0x7f) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02x", ch);
            out += buf;
        } else {
            out += static_cast<char>(ch);
        }
    }
    return out;
}

// One line on err per failed row: the column, channel and view, and what failed. True when
// there was one.
bool report_failures(const std::vector<Column>& columns, const std::vector<Row>& results,
                     std::ostream& err) {
    bool failed = false;
    for (const Row& r : results) {
        if (!r.failed()) continue;
        failed = true;
        // r.column is an index into columns, so the caller must pass the same columns, in the same
        // order, as it gave to run.
        err << "fourstream: column '" << printable(columns[r.column].name) << "' at "
            << label(r.channel) << " GHz, " << format_number(r.view.angle) << " deg "
            << (r.view.direction == View::Direction::up ? "up" : "down") << ": " << r.failure
            << "\n";
    }
    return failed;
}

int run_command(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    std::vector<std::string> files;
    RunOptions options;
    Plan& plan = options.plan;
    std::vector<double> angles, mus;
    bool up = false;
    bool output_given = false;
    for (std::size_t k = 0; k < args.size(); ++k) {
        const std::string& a = args[k];
        // Takes the next argument as the option's value and moves k past it, so the loop does not
        // see it again. It is taken whatever it looks like: in "--format --up" the format is
        // "--up", which is then refused.
        auto value = [&]() -> std::string {
            if (k + 1 >= args.size()) throw Usage("option " + a + " needs a value");
            return args[++k];
        };
        try {
            if (a == "--help" || a == "-h") {
                // Help ends the command at once, so it needs no column file and later arguments
                // are not looked at.
                out << run_help;
                return status_ok;
            } else if (a == "--channels") {
                plan.channels = parse_channels(value());
            } else if (a == "--angle") {
                angles = parse_numbers(value());
                for (double x : angles)
                    if (!(x >= 0 && x < 90))
                        throw Usage("angle " + format_number(x) + " is outside [0, 90) degrees");
            } else if (a == "--mu") {
                mus = parse_numbers(value());
                for (double x : mus)
                    if (!(x > 0 && x <= 1))
                        throw Usage("cosine " + format_number(x) + " is outside (0, 1]");
            } else if (a == "--up") {
                up = true;
            } else if (a == "--format") {
                const std::string f = value();
                if (f == "table")
                    options.format = Format::table;
                else if (f == "csv")
                    options.format = Format::csv;
                else if (f == "json")
                    options.format = Format::json;
                else
                    throw Usage("unknown format '" + f + "' (table, csv, json)");
            } else if (a == "--exact") {
                options.exact = true;
            } else if (a == "--output") {
                options.output = value();
                output_given = true;
                // An empty name has to be refused because run_columns takes an empty output to
                // mean out.
                if (options.output.empty()) throw Usage("--output needs a file name, not ''");
            } else if (a == "--threads") {
                const std::string t = value();
                const auto n = parse_numbers(t);
                // parse_numbers accepts lists and fractions, so "2,4" fails on the size and "2.5"
                // on the floor test. The range is checked before the cast to unsigned, and 0 is
                // refused although it is the default in RunOptions.
                if (n.size() != 1 || n[0] < 1 || n[0] > 1024 || n[0] != std::floor(n[0]))
                    throw Usage("--threads takes a whole number from 1 to 1024, not '" + t + "'");
                options.threads = static_cast<unsigned>(n[0]);
            } else if (!a.empty() && a[0] == '-' && a != "-") {
                throw Usage("unknown option '" + a + "' (see fourstream run --help)");
            } else {
                // A lone "-" and an empty argument also land here and are treated as file names.
                files.push_back(a);
            }
        } catch (const std::invalid_argument& e) {
            // The reference a still names the option after value() has moved k on, so the message
            // reads like "--angle: 'x' is not a number".
            throw Usage(a + ": " + e.what());
        }
    }
    if (files.empty()) throw Usage("no column file given (see fourstream run --help)");
    if (!angles.empty() && !mus.empty()) throw Usage("give --angle or --mu, not both");
    // Cosines become angles here, so a single list feeds the views; for example 0.5 gives 60
    // degrees. The check above ensures that angles is still empty at this point.
    for (double m : mus) angles.push_back(std::acos(m) * 180.0 / 3.14159265358979323846);
    // Without an angle, a cosine or --up, plan.views is left alone and carries no choice from the
    // command line. With --up alone a view still needs an angle, hence default_angle.
    if (!angles.empty() || up) {
        if (angles.empty()) angles.push_back(default_angle);
        plan.views = views_from(angles, up);
    }

    // An output file that cannot be written is refused before anything is computed; and
    // every column is read and checked before any is computed.
    if (output_given) check_output_target(options.output, files);
    std::vector<Column> columns;
    // Columns keep the order of the arguments, and the first unreadable or invalid file ends the
    // command by an exception.
    for (const std::string& f : files) columns.push_back(read_column(f));
    // Accepted values outside a model's fitted range: the run goes on, the user is told.
    for (const std::string& w : run_warnings(columns, plan.channels))
        err << "fourstream: warning: " << w << "\n";
    return run_columns(columns, options, out, err);
}

}  // namespace

int run_columns(const std::vector<Column>& columns, const RunOptions& options, std::ostream& out,
                std::ostream& err) {
    ProgressBar bar;
    // The bar redraws itself with carriage returns, which would litter a log file, so run gets an
    // empty function unless stderr is a terminal.
    const bool terminal = isatty(STDERR_FILENO);
    // std::ref makes each copy of the std::function share this one bar, with its start time and
    // its shown flag.
    const auto results = run(columns, options.plan, options.threads,
                             terminal ? std::function<void(std::size_t, std::size_t)>(std::ref(bar))
                                      : std::function<void(std::size_t, std::size_t)>());
    // Failures are reported before anything is written, so the messages appear even if the write
    // then goes wrong.
    const bool failed = report_failures(columns, results, err);
    // The whole text is built before the first byte goes out, so an exception while formatting
    // leaves both out and the output file untouched.
    const std::string text = format_results(columns, results, options.format, options.exact);
    if (options.output.empty()) {
        out << text;
    } else {
        write_output_file(options.output, text);
    }
    return failed ? status_failed : status_ok;
}

namespace {

// The program's commands; main_program adds the check of standard output.
int dispatch(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    // Usage must be caught before std::exception, its base, or its message would gain the "error:"
    // prefix.
    try {
        if (args.empty()) {
            const Column c = fourstream::io::parse_column(default_column_text, default_column_file);
            RunOptions options;
            options.plan.channels = default_channels();
            options.plan.views = {view_at(default_angle)};
            // The single column sits at index 0 of a temporary vector; report_failures gets an
            // equal one, so the row indices still match.
            const auto results = run({c}, options.plan, 0);
            const bool failed = report_failures({c}, results, err);
            out << format_summary(c, results);
            return failed ? status_failed : status_ok;
        }
        if (args[0] == "--help" || args[0] == "-h" || args[0] == "help") {
            out << main_help;
            return status_ok;
        }
        // Drops the word "run", so run_command sees only its own options and files.
        if (args[0] == "run") return run_command({args.begin() + 1, args.end()}, out, err);
        throw Usage("unknown command '" + args[0] + "' (see fourstream --help)");
    } catch (const Usage& e) {
        err << "fourstream: " << e.what() << "\n";
        return status_error;
    } catch (const InputError& e) {
        err << "fourstream: error: " << e.what() << "\n";
        return status_error;
    } catch (const std::exception& e) {
        err << "fourstream: error: " << e.what() << "\n";
        return status_error;
    }
}

}  // namespace

int main_program(int argc, const char* const* argv, std::ostream& out, std::ostream& err) {
    // Skips the program name in argv[0]; argc must therefore be at least 1.
    const std::vector<std::string> args(argv + 1, argv + argc);
    const int status = dispatch(args, out, err);
    // Results that did not reach standard output (a full disk, a closed pipe, /dev/full) are
    // a failed run, whatever was computed.
    out.flush();
    // This outranks the status from dispatch, so even a run with failed columns ends with 1 when
    // its output was lost.
    if (!out) {
        err << "fourstream: error: cannot write standard output\n";
        return status_error;
    }
    return status;
}

}  // namespace fsapp
