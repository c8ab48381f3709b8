// fourstream._core: the C++ side of the Python package. It takes whole batches of columns as
// contiguous float arrays, computes them through the typed front end on a persistent pool of
// threads with the GIL released, and hands the results back as numpy arrays. The argument
// checking and broadcasting of the Python API live in fourstream/_lowlevel.py; this module
// checks only what it needs to index the arrays safely.
#include <pthread.h>
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <limits>
#include <mutex>
#include <new>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "fourstream/column.hpp"
#include "fourstream/column_file.hpp"
#include "fourstream/fourstream.h"
#include "fourstream/humidity.hpp"
#include "fourstream/limits.hpp"
#include "fourstream/output_file.hpp"

namespace py = pybind11;

namespace {

using farray = py::array_t<float, py::array::c_style | py::array::forcecast>;
using darray = py::array_t<double, py::array::c_style | py::array::forcecast>;
using iarray = py::array_t<std::int32_t, py::array::c_style | py::array::forcecast>;

// ---- Library failures ---------------------------------------------------------------------

// What the library reports through its error handler while computing a column becomes a
// fourstream::LibraryFailure (the module installs the front end's throwing handler when it is
// imported), so that the failed column x channel becomes NaN with its message and the rest of
// the batch goes on.
using fourstream::LibraryFailure;

// ---- The pool -----------------------------------------------------------------------------

// Worker threads that live as long as the process and run one job at a time. A job is a
// function called once on each of n threads (the caller is one of them), each with that
// thread's own front-end Workspace, which keeps its arrays from job to job.
class Pool {
  public:
    // Runs work(workspace) on `threads` threads including the caller, and returns when all
    // are done. Jobs from several Python threads take turns.
    // While it waits for the helpers, the caller calls poll() about every 50 ms.
    void run(unsigned threads, const std::function<void(fourstream::Workspace&)>& work,
             const std::function<void()>& poll) {
        std::lock_guard<std::mutex> job_lock(job_);
        const unsigned helpers = threads - 1;
        {
            std::lock_guard<std::mutex> lock(m_);
            while (workers_.size() < helpers) {
                workers_.emplace_back([this, index = workers_.size()] { loop(index); });
                workers_.back().detach();
            }
            work_ = &work;
            wanted_ = helpers;
            remaining_ = helpers;
            ++generation_;
        }
        wake_.notify_all();
        work(caller_workspace());
        std::unique_lock<std::mutex> lock(m_);
        while (!done_.wait_for(lock, std::chrono::milliseconds(50),
                               [this] { return remaining_ == 0; })) {
            lock.unlock();
            poll();
            lock.lock();
        }
        work_ = nullptr;
    }

    static fourstream::Workspace& caller_workspace() {
        thread_local fourstream::Workspace ws;
        return ws;
    }

  private:
    void loop(std::size_t index) {
        fourstream::Workspace ws;
        std::uint64_t seen = 0;
        for (;;) {
            const std::function<void(fourstream::Workspace&)>* work;
            {
                std::unique_lock<std::mutex> lock(m_);
                wake_.wait(lock, [&] { return generation_ != seen; });
                seen = generation_;
                if (index >= wanted_) continue;
                work = work_;
            }
            (*work)(ws);  // the job catches everything it can throw
            std::lock_guard<std::mutex> lock(m_);
            if (--remaining_ == 0) done_.notify_all();
        }
    }

    std::mutex job_;  // one job at a time
    std::mutex m_;
    std::condition_variable wake_, done_;
    std::vector<std::thread> workers_;
    const std::function<void(fourstream::Workspace&)>* work_ = nullptr;
    std::size_t wanted_ = 0, remaining_ = 0;
    std::uint64_t generation_ = 0;
};

// The process's pool. Never destroyed (its threads are detached and wait for work until the
// process ends); a forked child, which has none of its parent's threads, starts a new one
// (reset_pool_in_child).
Pool* pool = new Pool;

unsigned hardware_threads() { return std::max(1u, std::thread::hardware_concurrency()); }

// ---- Interpreter exit ---------------------------------------------------------------------

// A Python thread that is computing a batch has released the GIL; when the interpreter
// finalises meanwhile (a daemon thread at exit), taking the GIL back ends that thread by
// unwinding its stack, which a C++ frame cannot survive. So: an atexit hook (which runs on the
// finalising thread before finalisation proper) marks the exit and waits, with the GIL
// released, until every batch under way has either taken the GIL back or parked; from then on a
// batch of another thread takes no more columns and its thread parks (sleeps until the process
// ends) instead of taking the GIL.
std::atomic<bool> exiting{false};
std::thread::id exit_thread;  // the finalising thread, set before `exiting`
std::mutex flight_m;
std::condition_variable flight_cv;
std::size_t in_flight = 0;  // batches between releasing the GIL and taking it back

bool parks_at_exit() { return exiting.load() && std::this_thread::get_id() != exit_thread; }

void leave_flight() {
    std::lock_guard<std::mutex> lock(flight_m);
    if (--in_flight == 0) flight_cv.notify_all();
}

void at_exit() {
    exit_thread = std::this_thread::get_id();
    exiting.store(true);
    py::gil_scoped_release release;
    std::unique_lock<std::mutex> lock(flight_m);
    flight_cv.wait(lock, [] { return in_flight == 0; });
}

// A forked child has none of its parent's threads: a new pool, and no batch in flight (the
// lock and the count as a fresh process has them, whatever other threads held at the fork).
void reset_pool_in_child() {
    pool = new Pool;
    new (&flight_m) std::mutex;
    new (&flight_cv) std::condition_variable;
    in_flight = 0;
}

// Runs f with the GIL released, then takes the GIL back, or parks the thread for good when the
// interpreter is exiting (see above).
template <class F>
void without_gil(F&& f) {
    {
        std::lock_guard<std::mutex> lock(flight_m);
        ++in_flight;
    }
    PyThreadState* state = PyEval_SaveThread();
    std::exception_ptr error;
    try {
        f();
    } catch (...) {
        error = std::current_exception();
    }
    if (parks_at_exit()) {
        leave_flight();
        for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
    }
    PyEval_RestoreThread(state);
    leave_flight();
    if (error) std::rethrow_exception(error);
}

// ---- A batch ------------------------------------------------------------------------------

constexpr int solver_none = 0, solver_non_scattering = 1, solver_four_stream = 2, solver_failed = 3;

// The arrays of a batch of ncol columns of nlev levels, as handed over by _lowlevel.py.
struct Batch {
    std::size_t ncol = 0, nlev = 0, nchan = 0;
    const float *p, *t, *z, *v;  // (ncol, nlev)
    const float* contents;       // (5, ncol, nc) or null; nc = nlev (levels) or nlev - 1 (layers)
    bool on_layers = false;
    const std::int32_t* surface;                                        // (ncol,)
    const float *surface_parameter, *surface_temperature, *wind_speed;  // (ncol,)
    const double* angle;                                                // (ncol,)
    bool up = false;
    fourstream::Reflection reflection;
    fourstream::MixingRule mixing_rule;
    float rain_n0, graupel_density;
    const float* layer_rain_n0 = nullptr;  // (ncol, nlev - 1) or null: rain_n0 everywhere
    std::string snow_distribution, ice_distribution;
    std::vector<fourstream::Channel> channels;
};

// Column k of the batch in the front end's form, in `c` (its vectors keep their capacity, so
// that a worker allocates nothing once it has seen a column of this size).
void fill_column(const Batch& b, std::size_t k, fourstream::Column& c) {
    const std::size_t nc = b.on_layers ? b.nlev - 1 : b.nlev;
    auto content = [&](int cls, std::size_t i) {
        return b.contents ? b.contents[(cls * b.ncol + k) * nc + i] : 0.0f;
    };
    c.levels.resize(b.nlev);
    for (std::size_t i = 0; i < b.nlev; ++i) {
        fourstream::Level& l = c.levels[i];
        const std::size_t at = k * b.nlev + i;
        l.height = b.z[at];
        l.pressure = b.p[at];
        l.temperature = b.t[at];
        l.vapour = b.v[at];
        l.contents = b.on_layers ? fourstream::Contents{}
                                 : fourstream::Contents{content(0, i), content(1, i), content(2, i),
                                                        content(3, i), content(4, i)};
    }
    c.layer_contents.resize(b.on_layers ? nc : 0);
    for (std::size_t i = 0; i < c.layer_contents.size(); ++i)
        c.layer_contents[i] = {content(0, i), content(1, i), content(2, i), content(3, i),
                               content(4, i)};
    c.surface = static_cast<fourstream::Surface>(b.surface[k]);
    c.surface_parameter = b.surface_parameter[k];
    c.surface_temperature = b.surface_temperature[k];
    c.wind_speed = b.wind_speed[k];
    c.reflection = b.reflection;
    c.mixing_rule = b.mixing_rule;
    c.rain_n0 = b.rain_n0;
    if (b.layer_rain_n0)
        c.layer_rain_n0.assign(b.layer_rain_n0 + k * (b.nlev - 1),
                               b.layer_rain_n0 + (k + 1) * (b.nlev - 1));
    else
        c.layer_rain_n0.clear();
    c.graupel_density = b.graupel_density;
    c.snow_distribution = b.snow_distribution;
    c.ice_distribution = b.ice_distribution;
}

int solver_code(fourstream::Solver s) {
    switch (s) {
        case fourstream::Solver::none:
            return solver_none;
        case fourstream::Solver::non_scattering:
            return solver_non_scattering;
        case fourstream::Solver::four_stream:
            return solver_four_stream;
    }
    return solver_none;
}

struct Failure {
    std::size_t column, channel;
    std::string message;
};

// The outputs of a batch, (ncol, nchan) each, and what went wrong.
struct Outputs {
    float *tb_v, *tb_h, *lwp, *iwp;
    std::int8_t* solver;
    std::mutex m;
    std::vector<Failure> failures;  // library failures: NaN results
    std::vector<Failure> invalid;   // columns the front end refused
    std::atomic<bool> stop{
        false};  // an invalid column was found, or an interrupt: take no more columns
    std::atomic<bool> interrupted{false};  // a Python signal handler raised (KeyboardInterrupt)
    std::chrono::steady_clock::time_point polled = std::chrono::steady_clock::now();
    std::thread::id caller = std::this_thread::get_id();

    // On the calling thread: about every 50 ms, the Python signal handlers run (Ctrl-C); one
    // that raises stops the batch, whose workers finish the column in hand and take no more.
    // At interpreter exit a batch of a thread other than the finalising one stops likewise.
    // The result at index `at` (column * channels + channel); a NaN without a solver is a failure.
    void put(std::size_t at, const fourstream::Result& r) {
        tb_v[at] = r.tb_v;
        tb_h[at] = r.tb_h;
        lwp[at] = r.lwp;
        iwp[at] = r.iwp;
        solver[at] = static_cast<std::int8_t>(
            std::isnan(r.tb_v) && r.solver == fourstream::Solver::none ? solver_failed
                                                                       : solver_code(r.solver));
    }

    void poll() {
        if (interrupted.load()) return;  // its exception is pending: no handler runs again
        if (exiting.load() && caller != exit_thread) {
            stop.store(true);
            return;
        }
        const auto now = std::chrono::steady_clock::now();
        if (std::this_thread::get_id() != caller || now - polled < std::chrono::milliseconds(50))
            return;
        polled = now;
        py::gil_scoped_acquire gil;
        if (PyErr_CheckSignals() != 0) {
            interrupted.store(true);
            stop.store(true);
        }
    }
};

// One worker's share of a batch: columns taken one at a time in increasing order until none
// is left or the batch stops. compute(column, view, failed) computes column k, appending the
// library's failures per channel to `failed`; store(k) then copies its results into the
// outputs. A column the front end refuses (std::invalid_argument) or that cannot be computed
// for another reason (memory) stops the batch, with its message.
template <class Compute, class Store>
void each_column(const Batch& b, Outputs& o, std::atomic<std::size_t>& next, const Compute& compute,
                 const Store& store) {
    fourstream::Column c;
    std::vector<fourstream::ChannelFailure> failed;
    for (std::size_t k;
         !o.stop.load(std::memory_order_relaxed) && (k = next.fetch_add(1)) < b.ncol;) {
        const fourstream::View view = fourstream::View::from_angle(
            b.angle[k], b.up ? fourstream::View::Direction::up : fourstream::View::Direction::down);
        fill_column(b, k, c);
        try {
            failed.clear();
            compute(c, view, failed);
            if (!failed.empty()) {
                std::lock_guard<std::mutex> lock(o.m);
                for (const auto& f : failed) o.failures.push_back({k, f.channel, f.message});
            }
        } catch (const std::invalid_argument& e) {
            std::lock_guard<std::mutex> lock(o.m);
            o.invalid.push_back({k, 0, e.what()});
            o.stop.store(true);
            continue;
        } catch (const std::exception& e) {
            std::lock_guard<std::mutex> lock(o.m);
            o.invalid.push_back({k, 0, std::string("cannot compute: ") + e.what()});
            o.stop.store(true);
            continue;
        }
        o.poll();
        store(k);
    }
}

// Runs job(workspace) on `threads` threads (0: all cores; at most one per column) with the GIL
// released; then raises the pending KeyboardInterrupt or, for a refused column, ValueError
// "column K: <why>" (the first such column in batch order). Returns the library failures as
// (column, channel, message) in that order.
py::list run_batch(const Batch& b, unsigned threads, Outputs& o,
                   const std::function<void(fourstream::Workspace&)>& job) {
    if (threads == 0) threads = hardware_threads();
    threads =
        static_cast<unsigned>(std::min<std::size_t>(threads, std::max<std::size_t>(b.ncol, 1)));
    without_gil([&] {
        if (threads == 1)
            job(Pool::caller_workspace());
        else
            pool->run(threads, job, [&] { o.poll(); });
    });
    // The signal handler's exception (KeyboardInterrupt) is pending: raise it.
    if (o.interrupted) throw py::error_already_set();
    if (!o.invalid.empty()) {
        const auto first = std::min_element(
            o.invalid.begin(), o.invalid.end(),
            [](const Failure& a, const Failure& b) { return a.column < b.column; });
        throw py::value_error("column " + std::to_string(first->column) + ": " + first->message);
    }
    std::sort(o.failures.begin(), o.failures.end(), [](const Failure& a, const Failure& b) {
        return a.column != b.column ? a.column < b.column : a.channel < b.channel;
    });
    py::list failures;
    for (const Failure& f : o.failures)
        failures.append(py::make_tuple(f.column, f.channel, f.message));
    return failures;
}

void check_shape(const py::array& a, std::vector<py::ssize_t> shape, const char* name) {
    bool ok = a.ndim() == static_cast<py::ssize_t>(shape.size());
    for (std::size_t i = 0; ok && i < shape.size(); ++i) ok = a.shape(i) == shape[i];
    if (!ok) throw std::invalid_argument(std::string(name) + ": wrong shape");
}

fourstream::MixingRule mixing_rule(const std::string& s) {
    if (const auto rule = fourstream::parse_mixing_rule(s)) return *rule;
    throw std::invalid_argument("mixing_rule: '" + s +
                                "' is not a mixing rule (MG, EV, LL, DB, EM, BR)");
}

// The batch of compute() and jacobian_batch() (see _lowlevel.columns for the arguments): the
// shapes checked, pointers into the caller's arrays (which outlive it), and every channel
// checked, so that a channel the front end refuses is refused for the whole batch before any
// work.
Batch make_batch(const farray& p, const farray& t, const farray& z, const farray& v,
                 const std::optional<farray>& contents, bool on_layers, const iarray& surface,
                 const farray& surface_parameter, const farray& surface_temperature,
                 const farray& wind_speed, const darray& centres, const darray& offsets,
                 const darray& angle, bool up, const std::string& reflection,
                 const std::string& mixing, float rain_n0, float graupel_density,
                 const std::string& snow_distribution, const std::string& ice_distribution,
                 const std::optional<farray>& layer_rain_n0) {
    if (p.ndim() != 2) throw std::invalid_argument("pressure: wrong shape");
    Batch b;
    b.ncol = static_cast<std::size_t>(p.shape(0));
    b.nlev = static_cast<std::size_t>(p.shape(1));
    b.nchan = static_cast<std::size_t>(centres.size());
    const auto ncol = static_cast<py::ssize_t>(b.ncol), nlev = static_cast<py::ssize_t>(b.nlev);
    check_shape(t, {ncol, nlev}, "temperature");
    check_shape(z, {ncol, nlev}, "height");
    check_shape(v, {ncol, nlev}, "vapour");
    if (contents) check_shape(*contents, {5, ncol, on_layers ? nlev - 1 : nlev}, "contents");
    if (layer_rain_n0) check_shape(*layer_rain_n0, {ncol, nlev - 1}, "rain_n0");
    for (auto* a : {&surface_parameter, &surface_temperature, &wind_speed})
        check_shape(*a, {ncol}, "surface");
    check_shape(surface, {ncol}, "surface");
    check_shape(angle, {ncol}, "angle");
    check_shape(offsets, {centres.size()}, "offsets");
    if (on_layers && b.nlev < 2)
        throw std::invalid_argument("contents: on layers of a column with fewer than 2 levels");
    b.p = p.data(), b.t = t.data(), b.z = z.data(), b.v = v.data();
    b.contents = contents ? contents->data() : nullptr;
    b.on_layers = on_layers;
    b.surface = surface.data();
    b.surface_parameter = surface_parameter.data();
    b.surface_temperature = surface_temperature.data();
    b.wind_speed = wind_speed.data();
    b.angle = angle.data();
    b.up = up;
    b.reflection = reflection == "lambertian" ? fourstream::Reflection::lambertian
                                              : fourstream::Reflection::specular;
    b.mixing_rule = mixing_rule(mixing);
    b.rain_n0 = rain_n0;
    b.layer_rain_n0 = layer_rain_n0 ? layer_rain_n0->data() : nullptr;
    b.graupel_density = graupel_density;
    b.snow_distribution = snow_distribution;
    b.ice_distribution = ice_distribution;
    for (std::size_t k = 0; k < b.nchan; ++k)
        b.channels.push_back({centres.data()[k], offsets.data()[k]});
    for (std::size_t k = 0; k < b.nchan; ++k) fourstream::validate(b.channels[k], k);
    return b;
}

// Computes a batch; see _lowlevel.columns for the arguments. Returns (tb_v, tb_h, lwp, iwp,
// solver, failures); a column the front end refuses raises ValueError "column K: <why>" (the
// first such column in batch order).
py::tuple compute(farray p, farray t, farray z, farray v, std::optional<farray> contents,
                  bool on_layers, iarray surface, farray surface_parameter,
                  farray surface_temperature, farray wind_speed, darray centres, darray offsets,
                  darray angle, bool up, unsigned threads, const std::string& reflection,
                  const std::string& mixing, float rain_n0, float graupel_density,
                  const std::string& snow_distribution, const std::string& ice_distribution,
                  std::optional<farray> layer_rain_n0) {
    Batch b =
        make_batch(p, t, z, v, contents, on_layers, surface, surface_parameter, surface_temperature,
                   wind_speed, centres, offsets, angle, up, reflection, mixing, rain_n0,
                   graupel_density, snow_distribution, ice_distribution, layer_rain_n0);
    const auto ncol = static_cast<py::ssize_t>(b.ncol);

    py::array_t<float> tb_v({ncol, static_cast<py::ssize_t>(b.nchan)}), tb_h(tb_v.request().shape),
        lwp(tb_v.request().shape), iwp(tb_v.request().shape);
    py::array_t<std::int8_t> solver(tb_v.request().shape);
    Outputs o;
    o.tb_v = tb_v.mutable_data(), o.tb_h = tb_h.mutable_data(), o.lwp = lwp.mutable_data(),
    o.iwp = iwp.mutable_data();
    o.solver = solver.mutable_data();

    std::atomic<std::size_t> next{0};
    const py::list failures = run_batch(b, threads, o, [&](fourstream::Workspace& ws) {
        std::vector<fourstream::Result> r(b.nchan);
        each_column(
            b, o, next,
            [&](const fourstream::Column& c, const fourstream::View& view,
                std::vector<fourstream::ChannelFailure>& failed) {
                // Every channel in one call; after a failure, one at a time, so that the others
                // keep their results.
                fourstream::simulate_robust(c, b.channels, std::span(&view, 1), ws, r, failed);
            },
            [&](std::size_t k) {
                for (std::size_t ch = 0; ch < b.nchan; ++ch) o.put(k * b.nchan + ch, r[ch]);
            });
    });
    return py::make_tuple(tb_v, tb_h, lwp, iwp, solver, failures);
}

// ---- The program's column files and humidity conversions ----------------------------------

py::dict read_column(const std::string& path) {
    fourstream::io::Column c;
    {
        py::gil_scoped_release release;
        c = fourstream::io::read_column(path);
    }
    const auto n = static_cast<py::ssize_t>(c.levels.size());
    py::array_t<float> p(n), t(n), z(n), v(n), clw(n), rain(n), ice(n), snow(n), graupel(n);
    for (py::ssize_t i = 0; i < n; ++i) {
        const fourstream::io::Level& l = c.levels[static_cast<std::size_t>(i)];
        p.mutable_at(i) = l.p, t.mutable_at(i) = l.t, z.mutable_at(i) = l.z,
        v.mutable_at(i) = l.vapour;
        clw.mutable_at(i) = l.clw, rain.mutable_at(i) = l.rain, ice.mutable_at(i) = l.ice;
        snow.mutable_at(i) = l.snow, graupel.mutable_at(i) = l.graupel;
    }
    py::dict d;
    d["name"] = c.name;
    d["pressure"] = p, d["temperature"] = t, d["height"] = z, d["vapour"] = v;
    d["cloud_liquid"] = clw, d["rain"] = rain, d["cloud_ice"] = ice, d["snow"] = snow,
    d["graupel"] = graupel;
    d["surface"] = fourstream::to_string(c.surface);
    d["surface_parameter"] = c.surface_param;
    d["surface_temperature"] = c.surface_temperature;
    d["wind_speed"] = c.wind_speed;
    d["reflection"] =
        c.reflection == fourstream::Reflection::lambertian ? "lambertian" : "specular";
    d["mixing_rule"] = fourstream::to_string(c.mixing_rule);
    d["rain_n0"] = c.rain_n0;
    d["graupel_density"] = c.graupel_density;
    d["snow_distribution"] = c.snow_psd;
    d["ice_distribution"] = c.ice_psd;
    py::list channels;
    for (const auto& ch : c.channels) channels.append(py::make_tuple(ch.centre, ch.offset));
    d["channels"] = channels;
    d["angles"] = c.angles;
    return d;
}

// An elementwise humidity conversion (fourstream/humidity.hpp) over arrays of one shape:
// pressure and temperature as float32, the third argument as float64; the result as the
// conversion returns it (float32 or float64).
template <class F>
auto convert(farray p, farray t, darray x, F f) {
    using T = decltype(f(0.0f, 0.0f, 0.0));
    if (p.size() != t.size() || p.size() != x.size())
        throw std::invalid_argument("the three arrays differ in size");
    py::array_t<T> out(p.request().shape);
    for (py::ssize_t i = 0; i < p.size(); ++i)
        out.mutable_data()[i] = f(p.data()[i], t.data()[i], x.data()[i]);
    return out;
}

}  // namespace

// ---- Jacobians by the adjoint ----------------------------------------------------------------

namespace {

// A batch as compute() takes it, with the derivatives of every brightness temperature with
// respect to every level's temperature, vapour and five contents (fourstream::jacobian):
// returns (tb_v, tb_h, lwp, iwp, solver, failures, k_v, k_h, ks_v, ks_h) with k_* float32
// (ncol, nchan, nlev, 7) in the front end's order (temperature, vapour, cloud liquid, rain,
// cloud ice, snow, graupel; with contents on layers, entry i of the contents is layer i) and
// ks_* float32 (ncol, nchan, 3): d tb / d (surface temperature, wind speed, surface parameter).
// from_zero: per hydrometeor in that order, whether its derivative is computed where it is
// absent (fourstream::JacobianOptions).
py::tuple jacobian_batch(farray p, farray t, farray z, farray v, std::optional<farray> contents,
                         bool on_layers, iarray surface, farray surface_parameter,
                         farray surface_temperature, farray wind_speed, darray centres,
                         darray offsets, darray angle, bool up, unsigned threads,
                         const std::string& reflection, const std::string& mixing, float rain_n0,
                         float graupel_density, const std::string& snow_distribution,
                         const std::string& ice_distribution, std::vector<bool> from_zero,
                         std::optional<farray> layer_rain_n0) {
    if (from_zero.size() != 5) throw std::invalid_argument("from_zero: 5 flags are needed");
    fourstream::JacobianOptions options;
    for (std::size_t q = 0; q < 5; ++q) options.from_zero[q] = from_zero[q];
    Batch b =
        make_batch(p, t, z, v, contents, on_layers, surface, surface_parameter, surface_temperature,
                   wind_speed, centres, offsets, angle, up, reflection, mixing, rain_n0,
                   graupel_density, snow_distribution, ice_distribution, layer_rain_n0);
    const auto ncol = static_cast<py::ssize_t>(b.ncol), nlev = static_cast<py::ssize_t>(b.nlev);

    const py::ssize_t nchan = static_cast<py::ssize_t>(b.nchan);
    py::array_t<float> tb_v({ncol, nchan}), tb_h(tb_v.request().shape), lwp(tb_v.request().shape),
        iwp(tb_v.request().shape);
    py::array_t<std::int8_t> solver(tb_v.request().shape);
    const py::ssize_t per = static_cast<py::ssize_t>(fourstream::input_count);
    py::array_t<float> k_v({ncol, nchan, nlev, per}), k_h(k_v.request().shape);
    py::array_t<float> ks_v({ncol, nchan, py::ssize_t{3}}), ks_h(ks_v.request().shape);
    float* const ksv = ks_v.mutable_data();
    float* const ksh = ks_h.mutable_data();
    Outputs o;
    o.tb_v = tb_v.mutable_data(), o.tb_h = tb_h.mutable_data(), o.lwp = lwp.mutable_data(),
    o.iwp = iwp.mutable_data();
    o.solver = solver.mutable_data();
    float* const kv = k_v.mutable_data();
    float* const kh = k_h.mutable_data();
    const std::size_t block = b.nlev * fourstream::input_count;

    std::atomic<std::size_t> next{0};
    const py::list failures = run_batch(b, threads, o, [&](fourstream::Workspace& ws) {
        std::vector<fourstream::Jacobian> r(b.nchan);
        each_column(
            b, o, next,
            [&](const fourstream::Column& c, const fourstream::View& view,
                std::vector<fourstream::ChannelFailure>& failed) {
                fourstream::jacobian_robust(c, b.channels, std::span(&view, 1), ws, r, failed,
                                            options);
            },
            [&](std::size_t k) {
                for (std::size_t ch = 0; ch < b.nchan; ++ch) {
                    const std::size_t at = k * b.nchan + ch;
                    o.put(at, r[ch].result);
                    std::copy(r[ch].profile[0].begin(), r[ch].profile[0].end(), kv + at * block);
                    std::copy(r[ch].profile[1].begin(), r[ch].profile[1].end(), kh + at * block);
                    for (int p = 0; p < 2; ++p) {
                        float* const ks = (p == 0 ? ksv : ksh) + at * 3;
                        ks[0] = r[ch].surface_temperature[p];
                        ks[1] = r[ch].wind_speed[p];
                        ks[2] = r[ch].surface_parameter[p];
                    }
                }
            });
    });
    return py::make_tuple(tb_v, tb_h, lwp, iwp, solver, failures, k_v, k_h, ks_v, ks_h);
}

}  // namespace

PYBIND11_MODULE(_core, m) {
    m.doc() = "fourstream's C++ core: batches of columns computed through the typed front end.";
    // A failure the library reports while computing a column becomes that column's NaN and
    // message instead of ending the interpreter (the library's default handler exits).
    static const fourstream::ThrowingErrorHandler handler;
    pthread_atfork(nullptr, nullptr, reset_pool_in_child);
    py::module_::import("atexit").attr("register")(py::cpp_function(at_exit));

    m.attr("version") = FOURSTREAM_VERSION;
    m.def("compute", &compute);
    m.def("read_column", &read_column, py::arg("path"));
    m.def("hardware_threads", &hardware_threads);
    // The program's --output checks: ValueError "cannot write PATH: why" unless PATH can take
    // a result (see fourstream/output_file.hpp).
    m.def(
        "check_output_target",
        [](const std::string& path) {
            try {
                fourstream::io::check_output_target(path);
            } catch (const fourstream::io::OutputError& e) {
                throw py::value_error(e.what());
            }
        },
        py::arg("path"));
    m.def("limits", [] {
        // The shared table of input ranges: {name: {lo, hi, lo_included, hi_included, unit,
        // kind ("refuse" or "warn"), ocean_only, reason, message, range}}.
        py::dict out;
        for (const fourstream::Limit& l : fourstream::limits::all()) {
            py::dict d;
            d["lo"] = l.lo, d["hi"] = l.hi;
            d["lo_included"] = l.lo_included, d["hi_included"] = l.hi_included;
            d["unit"] = l.unit;
            d["kind"] = l.kind == fourstream::Limit::Kind::refuse ? "refuse" : "warn";
            d["ocean_only"] = l.ocean_only;
            d["reason"] = l.reason;
            d["message"] = l.message;
            d["range"] = l.range();
            out[l.name] = d;
        }
        return out;
    });
    // The humidity conversions of the column model (fourstream/humidity.hpp), elementwise:
    // pressure hPa and temperature K (float32), the third argument float64.
    namespace hum = fourstream::humidity;
    m.def("vapour_from_relative_humidity", [](farray p, farray t, darray rh) {
        // The relative humidity is taken as a float, as the column-file reader reads it.
        return convert(p, t, rh, [](float p, float t, double rh) {
            return hum::sdfromrh(p, t, static_cast<float>(rh));
        });
    });
    m.def("vapour_from_mixing_ratio", [](farray p, farray t, darray r) {
        return convert(p, t, r, [](float p, float t, double r) {
            return hum::vapour_from_mixing_ratio(p, t, r);
        });
    });
    m.def("mixing_ratio_from_vapour", [](farray p, farray t, darray v) {
        return convert(p, t, v, [](float p, float t, double v) {
            return hum::mixing_ratio_from_vapour(p, t, v);
        });
    });
    m.def("moist_air_density", [](farray p, farray t, darray r) {
        return convert(p, t, r,
                       [](float p, float t, double r) { return hum::moist_air_density(p, t, r); });
    });
    m.attr("RD_HPA") = hum::rd_hpa;
    m.attr("EPS") = hum::eps;
    m.attr("RV_HPA") = hum::rv_hpa;
    // The surface parameter where none is given, by surface name (the column files' defaults).
    m.def("default_surface_parameters", [] {
        py::dict d;
        for (int s = 0; s < 4; ++s)
            d[fourstream::to_string(static_cast<fourstream::Surface>(s))] =
                fourstream::io::default_surface_parameter[s];
        return d;
    });
    m.def("jacobian", &jacobian_batch);
    py::register_exception_translator([](std::exception_ptr e) {
        try {
            if (e) std::rethrow_exception(e);
        } catch (const fourstream::io::InputError& x) {
            // A column file that cannot be read or is not valid: "FILE:LINE: what".
            PyErr_SetString(PyExc_ValueError, x.what());
        }
    });
}
