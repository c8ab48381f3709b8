#include "model.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <limits>
#include <thread>

#include "fourstream/fourstream.h"
#include "vaporexch.h"

namespace fsapp {

namespace {

// Blank-padded fixed-length character arguments, as a Fortran caller passes them: the
// library may read up to their full length.
struct Text {
    static constexpr int len = 16;
    char buf[len];
    explicit Text(const std::string& s) {
        std::fill(buf, buf + len, ' ');
        std::copy_n(s.data(), std::min<std::size_t>(s.size(), len), buf);
    }
};

// One layer's inputs for the library, and its work area.
struct Inputs {
    int n = 0;
    std::vector<float> hyd[8];
    std::vector<float> plev, tlev, hlev, zlev;
    std::vector<float> work;

    explicit Inputs(const Column& c) : n(static_cast<int>(c.levels.size()) - 1) {
        for (auto& h : hyd) h.resize(n);
        for (const Level& l : c.levels) {
            plev.push_back(l.p);
            tlev.push_back(l.t);
            hlev.push_back(l.vapour);  // g/m3, converted by the reader from the file's humidity form
            zlev.push_back(l.z);
        }
        // Hydrometeor descriptions of the reference companions: layer means of the level
        // contents (g/m3), the layer temperature for the snow distribution, rain intercept and
        // graupel density.
        for (int i = 0; i < n; ++i) {
            const Level& a = c.levels[i];
            const Level& b = c.levels[i + 1];
            hyd[0][i] = 0.5f * (a.clw + b.clw);         // cloud liquid
            hyd[1][i] = 0.5f * (a.snow + b.snow);       // snow
            hyd[2][i] = 0.5f * (a.rain + b.rain);       // rain
            hyd[3][i] = 0.5f * (a.graupel + b.graupel); // graupel
            hyd[4][i] = 0.5f * (a.ice + b.ice);         // cloud ice
            hyd[5][i] = (a.t + b.t) * 0.5f;             // layer temperature
            hyd[6][i] = c.rain_n0;
            hyd[7][i] = c.graupel_density;
        }
        work.resize(static_cast<std::size_t>(FS_WORK_PER_LAYER) * n);
    }
};

// The error handler of a run: the failure becomes an exception that the worker catches for
// its task (the library's frames are C++ and let it through).
[[noreturn]] void throw_failure(const char* routine, int code, const char* message) {
    throw LibraryFailure(routine, code, message);
}

// The handler of a run, installed for a scope; the previous one comes back at its end.
class RunHandler {
  public:
    RunHandler() : previous_(fourstream_set_error_handler(throw_failure)) {}
    ~RunHandler() { fourstream_set_error_handler(previous_); }
    RunHandler(const RunHandler&) = delete;
    RunHandler& operator=(const RunHandler&) = delete;

  private:
    fourstream_error_handler previous_;
};

// The library's message with its runs of blanks (the right-aligned number) made single.
std::string squeeze(const std::string& message) {
    std::string out;
    for (char ch : message) {
        if (ch == ' ' && !out.empty() && out.back() == ' ') continue;
        out += ch;
    }
    return out;
}

}  // namespace

LibraryFailure::LibraryFailure(const std::string& routine, int code, const std::string& message)
    : std::runtime_error(message), routine(routine), code(code) {}

double View::mu() const {
    const double m = std::cos(angle * 3.14159265358979323846 / 180.0);
    return up ? -m : m;
}

Result run_one(const Column& c, double freq, const View& view) {
    Inputs in(c);
    const float f = static_cast<float>(freq);
    const int lout = view.up ? in.n : 1;
    const int ipol = 0;  // both polarisations
    const float mu = static_cast<float>(view.mu());
    const int isfc = static_cast<int>(c.surface);
    const int dbsel = 1, drpopt = 0, dbase = 0;
    Text spec2(c.snow_psd), spec4(c.ice_psd), mixrule(c.mixing_rule), reflkind(c.reflection);
    // The scattering solver leaves its radiances in the first rows of the band matrix (the
    // start of the work area); the non-scattering one never touches it.
    in.work[0] = std::numeric_limits<float>::quiet_NaN();
    float tb[2] = {0, 0};
    Result r;
    mwstrm4_(&f, &in.n, &lout, &ipol, &mu, in.hyd[0].data(), in.hyd[1].data(), in.hyd[2].data(),
             in.hyd[3].data(), in.hyd[4].data(), in.hyd[5].data(), in.hyd[6].data(),
             in.hyd[7].data(), in.plev.data(), in.tlev.data(), in.hlev.data(), in.zlev.data(),
             &c.surface_temperature, &isfc, &c.surface_param, &c.wind_speed, spec2.buf, &dbsel,
             spec4.buf, &dbsel, &drpopt, mixrule.buf, tb, &r.lwp, &r.iwp, in.work.data(),
             reflkind.buf, &dbase, Text::len, Text::len, Text::len, Text::len);
    r.tb_v = tb[0];
    r.tb_h = tb[1];
    r.scattering = !std::isnan(in.work[0]);
    r.view = view;
    return r;
}

std::vector<Result> run(const std::vector<Column>& columns, const Plan& plan, unsigned threads,
                        const std::function<void(std::size_t, std::size_t)>& progress) {
    // Tasks: column x view x channel, in output order. A double-sideband channel is the mean
    // of its two sidebands, computed within one task.
    struct Task {
        std::size_t column;
        Channel channel;
        View view;
    };
    std::vector<Task> tasks;
    for (std::size_t k = 0; k < columns.size(); ++k) {
        const Column& c = columns[k];
        const auto& channels = !plan.channels.empty() ? plan.channels
                               : !c.channels.empty()  ? c.channels
                                                      : default_channels();
        std::vector<View> views = plan.views;
        if (views.empty()) {
            if (c.angles.empty()) views.push_back(View{});
            for (double a : c.angles) views.push_back(View{a, false});
        }
        for (const View& v : views)
            for (const Channel& ch : channels) tasks.push_back(Task{k, ch, v});
    }

    std::vector<Result> results(tasks.size());
    std::atomic<std::size_t> next{0}, done{0};
    const RunHandler handler;
    auto worker = [&] {
        for (std::size_t t; (t = next.fetch_add(1)) < tasks.size();) {
            const Task& task = tasks[t];
            const Column& c = columns[task.column];
            Result r;
            try {
                if (task.channel.offset > 0) {
                    const Channel& ch = task.channel;
                    const Result lo = run_one(c, ch.centre - ch.offset, task.view);
                    const Result hi = run_one(c, ch.centre + ch.offset, task.view);
                    r = lo;
                    r.tb_v = 0.5f * (lo.tb_v + hi.tb_v);
                    r.tb_h = 0.5f * (lo.tb_h + hi.tb_h);
                    r.scattering = lo.scattering || hi.scattering;
                } else {
                    r = run_one(c, task.channel.centre, task.view);
                }
            } catch (const LibraryFailure& e) {
                // This column, channel and view has no result; the others go on.
                const float nan = std::numeric_limits<float>::quiet_NaN();
                r = Result{};
                r.view = task.view;
                r.tb_v = r.tb_h = r.lwp = r.iwp = nan;
                r.failed = true;
                r.failure = "failed in " + e.routine + ": " + squeeze(e.what());
            }
            r.column = task.column;
            r.channel = task.channel;
            results[t] = r;
            done.fetch_add(1);
        }
    };

    if (threads == 0) threads = std::max(1u, std::thread::hardware_concurrency());
    threads = static_cast<unsigned>(std::min<std::size_t>(threads, std::max<std::size_t>(tasks.size(), 1)));
    std::atomic<bool> finished{false};
    std::thread reporter;
    if (progress) {
        reporter = std::thread([&] {
            while (!finished.load()) {
                progress(done.load(), tasks.size());
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
        });
    }
    std::vector<std::thread> pool;
    for (unsigned k = 1; k < threads; ++k) pool.emplace_back(worker);
    worker();
    for (auto& t : pool) t.join();
    finished.store(true);
    if (reporter.joinable()) reporter.join();
    if (progress) progress(tasks.size(), tasks.size());
    return results;
}

}  // namespace fsapp
