// The typed C++ front end of fourstream: one column, its channels and views, and the
// brightness temperatures and water paths that the library computes for them.
//
//   fourstream::Column c;                 // levels, contents, surface and options
//   c.levels = {...};                     // top-down or bottom-up
//   const fourstream::Channel ch[] = {{89.0}, {183.31, 7.0}};
//   const fourstream::View v[] = {fourstream::View::from_angle(52.8)};
//   fourstream::Workspace ws;             // one per thread, reused from call to call
//   std::vector<fourstream::Result> r(2);
//   fourstream::simulate(c, ch, v, ws, r);
//
// Every input is checked before the library is called: a bad one throws
// std::invalid_argument whose message names the field and its value, e.g.
// "levels[3].pressure: 870 does not continue the order of the levels (pressures must fall or
// rise strictly)" or "levels[4].temperature: 1e+06 K is outside 100 .. 400". The ranges are
// those of the program's column files, from one table (fourstream/limits.hpp): a column the
// program refuses, the front end refuses too. What the library itself reports while computing (a
// singular banded system, an unknown particle model) goes to the error handler in effect
// (fourstream_set_error_handler in fourstream.h): with a handler that throws, the exception leaves
// simulate() unchanged; with one that returns, the affected numbers are NaN, and the solver is
// Solver::none when the failure came before any solver ran (the surface, a layer), else the solver
// that failed.
//
// Link: fourstream_frontend and fourstream::full.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace fourstream {

// The lower boundary. The numbers equal the library's isfc codes.
enum class Surface {
    ocean = 0,       // FASTEM-5 sea surface; parameter: salinity (psu, 0 .. 45)
    emissivity = 1,  // a given emissivity for both polarisations; parameter: emissivity (0 .. 1)
    sea_ice = 2,     // sea ice; parameter: class 0, 1 or 2
    snow = 3,        // snow-covered land; parameter: class 0, 1 or 2
};

enum class Reflection { specular, lambertian };

// The effective-medium rule for mixed-phase particles (the library's two-letter codes).
enum class MixingRule { MG, EV, LL, DB, EM, BR };

// Contents of the five hydrometeor classes, g/m3, each 0 .. 100.
struct Contents {
    float cloud_liquid = 0, rain = 0, cloud_ice = 0, snow = 0, graupel = 0;
};

// One level of the column.
struct Level {
    float height = 0;       // m, -500 .. 1e6
    float pressure = 0;     // hPa, (0, 1200]
    float temperature = 0;  // K, 100 .. 400
    float vapour = 0;       // water-vapour density, g/m3, 0 .. 100
    Contents contents;      // at this level (used when Column::layer_contents is empty)
};

struct Column {
    // At least 2 levels, top-down or bottom-up: pressure strictly monotonic, height rising as
    // pressure falls. Both orders give the same bits.
    std::vector<Level> levels;
    // Empty: each layer holds the mean of its two levels' contents. Otherwise one entry per
    // layer (levels.size() - 1), in the order of `levels` (entry i lies between levels i and
    // i + 1), and the levels' contents are not read.
    std::vector<Contents> layer_contents;

    Surface surface = Surface::ocean;
    float surface_parameter = 35;   // see Surface
    float surface_temperature = 0;  // K, 100 .. 400; over the ocean 271 .. 313 (liquid sea water)
    float wind_speed = 0;  // m/s at 10 m, 0 .. 100; over the ocean at most 70 (read for the ocean)
    Reflection reflection = Reflection::specular;
    MixingRule mixing_rule = MixingRule::MG;
    float rain_n0 = 0;  // rain intercept, m^-4, 0 .. 1e12; 0: Marshall-Palmer
    // Empty: every layer takes rain_n0. Otherwise one rain intercept (m^-4, 0 .. 1e12) per layer,
    // in the order of `levels` like layer_contents (a model scheme's own, from its rain number).
    std::vector<float> layer_rain_n0;
    float graupel_density = 0.4f;         // g/cm3, 0.05 .. 0.916
    std::string snow_distribution = "F";  // snow size distribution: 1-16 printable ASCII characters
    std::string ice_distribution = "H";   // cloud-ice size distribution: likewise
};

// A channel: one frequency, or two sidebands centre -/+ offset whose brightness temperatures
// are averaged (0.5f * (lower + upper)); the water paths are the lower sideband's.
struct Channel {
    double centre = 0;  // GHz; every sideband in 1 .. 1000
    double offset = 0;  // GHz, >= 0; 0: a single frequency
};

// A viewing direction: down from the top of the atmosphere (the upwelling radiance) or up
// from the surface (the downwelling radiance), at a zenith angle or its cosine.
struct View {
    enum class Direction { down, up };
    Direction direction = Direction::down;
    bool by_cosine = false;
    double angle = 52.8;  // degrees from the vertical, 0 <= angle < 90 (when !by_cosine)
    double cosine = 1;    // 0 < cosine <= 1 (when by_cosine)

    static View from_angle(double degrees, Direction d = Direction::down) {
        return View{d, false, degrees, 1};
    }
    static View from_cosine(double mu, Direction d = Direction::down) {
        return View{d, true, 0, mu};
    }
    // The library's direction cosine before its rounding to float: > 0 down, < 0 up.
    double mu() const;
};

// Which solver computed a result.
enum class Solver {
    none,            // no solver ran (the library reported a failure before the solve)
    non_scattering,  // absorption and emission only (the column's scattering is negligible)
    four_stream,     // the four-stream scattering solver (for either sideband of a channel)
};

struct Result {
    float tb_v = 0, tb_h = 0;  // brightness temperatures, K
    float lwp = 0, iwp = 0;    // liquid and frozen water paths, g/m2
    Solver solver = Solver::none;
};

// The arrays handed to the library. One per thread: not safe to share between threads that
// call simulate() at the same time. Each array grows to the largest column (and the most
// channels and views) seen and is then reused, so that calls no larger than that allocate
// nothing.
class Workspace {
  public:
    Workspace() = default;
    // Grows every array for columns of up to `levels` levels.
    void reserve(std::size_t levels);
    // After simulate(): the optical depth (1, after the delta-M scaling) of every layer at
    // the last frequency computed (the upper sideband of a double-sideband channel), top
    // layer first whatever the order of the column's levels. Empty before the first call.
    std::span<const float> optical_depths() const;

  private:
    friend struct WorkspaceAccess;
    friend struct JacobianAccess;
    // jacobian()'s arrays, made by its first call. Scratch: a copy of the workspace starts
    // without them (it must not share them with the original), a move takes them along.
    struct Scratch {
        std::shared_ptr<void> arrays;
        Scratch() = default;
        Scratch(const Scratch&) {}
        Scratch& operator=(const Scratch&) { return *this; }
        Scratch(Scratch&&) = default;
        Scratch& operator=(Scratch&&) = default;
        ~Scratch() = default;
    };
    Scratch jacobian_;
    std::vector<float> hyd_[8];
    std::vector<float> plev_, tlev_, hlev_, zlev_;
    std::vector<float> work_;
    std::vector<float> freq_, mu_, tb_, lwp_, iwp_;  // per frequency and view of a call
    std::vector<int> lout_, solver_;
    std::size_t layers_ = 0;  // of the last column computed
};

// Checks the column, every channel and every view (std::invalid_argument naming the field and
// value) and then computes every view at every channel: out[v * channels.size() + c] is view
// v at channel c. One library call (mwstrm4m_) computes them all, doing the work that does
// not depend on the frequency or the view once; each result is, bit for bit, that of the
// channel and view computed alone. out.size() must equal channels.size() * views.size() (else
// std::invalid_argument). Thread safety: safe from several threads, each with its own
// Workspace; the library's error handler is process-wide.
void simulate(const Column& column, std::span<const Channel> channels, std::span<const View> views,
              Workspace& workspace, std::span<Result> out);

// One channel and one view.
Result simulate(const Column& column, const Channel& channel, const View& view,
                Workspace& workspace);

// The checks of simulate() alone (std::invalid_argument naming the field and value).
void validate(const Column& column);
void validate(const Channel& channel, std::size_t index = 0);
void validate(const View& view, std::size_t index = 0);

// The names of the enumerations: "ocean", "sea_ice"; "none", "non_scattering", "four_stream";
// "MG", "EV", ... (the library's two-letter codes).
const char* to_string(Surface s);
const char* to_string(Solver s);
const char* to_string(MixingRule m);
// The mixing rule of a two-letter code ("MG", "EV", "LL", "DB", "EM", "BR", upper case), or
// nothing for any other text.
std::optional<MixingRule> parse_mixing_rule(std::string_view code);

// ---- Failures of the library ----------------------------------------------------------------
//
// A host that computes many columns keeps a failure with its column and channel: while a
// ThrowingErrorHandler lives, the library's error handler throws LibraryFailure out of the call
// that failed (the library's frames are C++ and let it through), and simulate_robust() turns it
// into NaN results and a message for the channel and view that failed.

// What the library reported: the routine, its code, and what() = "failed in ROUTINE: MESSAGE"
// (the message line with its runs of blanks, a right-aligned number, made single), e.g.
// "failed in gettb: SGBSV INFO: 3".
struct LibraryFailure : std::runtime_error {
    LibraryFailure(const char* routine, int code, const char* message);
    std::string routine;
    int code;
};

// Installs the throwing error handler for its lifetime and puts the previous one back at its
// end. The handler is process-wide: create one on one thread, around (or before) every call
// that relies on it, never two at once on different threads.
class ThrowingErrorHandler {
  public:
    ThrowingErrorHandler();
    ~ThrowingErrorHandler();
    ThrowingErrorHandler(const ThrowingErrorHandler&) = delete;
    ThrowingErrorHandler& operator=(const ThrowingErrorHandler&) = delete;

  private:
    void (*previous_)(const char*, int, const char*);
};

// A channel and view that the library could not compute: out[view * channels + channel] holds
// NaN brightness temperatures and water paths with Solver::none, and `message` is the
// library's ("failed in gettb: SGBSV INFO: 3").
struct ChannelFailure {
    std::size_t channel = 0, view = 0;
    std::string message;
};

// As simulate(), keeping each library failure with its channel and view: every channel at
// every view in one library call; when that call fails (LibraryFailure), each channel and view
// alone, so that only those that fail lose their results. Everything is checked first, as
// simulate() checks it: a column, channel or view that simulate() refuses throws
// std::invalid_argument, and nothing is computed. Failures are appended to `failures` in the
// order of `out` (nothing is appended, and nothing allocated for it, when every result is
// computed). Needs a ThrowingErrorHandler in effect (with a handler that returns, a failure
// leaves NaN results without a message). Thread safety: as simulate().
void simulate_robust(const Column& column, std::span<const Channel> channels,
                     std::span<const View> views, Workspace& workspace, std::span<Result> out,
                     std::vector<ChannelFailure>& failures);

}  // namespace fourstream

// ---- Jacobians ------------------------------------------------------------------------------
//
// The derivatives of the brightness temperatures with respect to the column's inputs, by the
// adjoint of the library's solution (mwstrm4k_ in fourstream.h; the chain of derivatives in
// docs/JACOBIAN.md), with the forward results alongside.

namespace fourstream {

// The inputs of each level, in the order of Jacobian::profile.
enum class Input { temperature, vapour, cloud_liquid, rain, cloud_ice, snow, graupel };
inline constexpr std::size_t input_count = 7;

struct Jacobian {
    Result result;  // what simulate() gives for this channel and view, bit for bit
    std::size_t levels = 0;
    // d tb / d input for the vertical [0] and horizontal [1] brightness temperature, at
    // [level * input_count + input], levels in the order of Column::levels. Units: K/K,
    // K/(g/m3). With Column::layer_contents the contents' derivatives are those of the layer
    // contents (entry i: layer i) and the last level's are 0; otherwise those of the levels'
    // contents (each layer holds the mean of its two levels). The temperature's include its
    // part through the snow distribution's temperature.
    std::vector<float> profile[2];
    // d tb / d surface input [polarisation]: K/K; K/(m/s) (ocean, else 0); per unit of the
    // surface parameter (ocean: salinity; emissivity; sea ice and snow: 0).
    float surface_temperature[2] = {0, 0};
    float wind_speed[2] = {0, 0};
    float surface_parameter[2] = {0, 0};

    float d(int polarisation, std::size_t level, Input in) const {
        return profile[polarisation][level * input_count + static_cast<std::size_t>(in)];
    }
};

// What jacobian() computes beyond the forward results.
struct JacobianOptions {
    // Per hydrometeor, in the order of Input from cloud_liquid (cloud_liquid, rain, cloud_ice,
    // snow, graupel): the derivative where its content is 0 (one-sided, toward positive
    // contents). false: 0 there, which spares the cross sections an absent hydrometeor would
    // need (most of the cost of a clear column); where it is present nothing changes, bit for
    // bit.
    bool from_zero[5] = {true, true, true, true, true};
};

// Checks as simulate() does, then computes out[v * channels.size() + c] for view v and
// channel c (out.size() must be channels.size() * views.size(), else
// std::invalid_argument). A double-sideband channel's derivatives are the mean of its two
// sidebands'. A result whose brightness temperature is NaN (a failure reported through the
// error handler) has NaN derivatives. The call's arrays live in `workspace` (made by its first
// jacobian() call, grown to the largest column, then reused), the library's scratch of the
// adjoint in per-thread arrays that grow likewise, and the vectors of `out` are reused when
// they have the size: a warm call (the same workspace and out, a column no larger) allocates
// nothing.
// Thread safety: as simulate().
void jacobian(const Column& column, std::span<const Channel> channels, std::span<const View> views,
              Workspace& workspace, std::span<Jacobian> out, const JacobianOptions& options = {});

// As jacobian(), keeping each library failure with its channel and view as simulate_robust()
// does: a failed entry has NaN brightness temperatures, water paths and derivatives (profile
// of levels x input_count) and Solver::none. Needs a ThrowingErrorHandler in effect.
void jacobian_robust(const Column& column, std::span<const Channel> channels,
                     std::span<const View> views, Workspace& workspace, std::span<Jacobian> out,
                     std::vector<ChannelFailure>& failures, const JacobianOptions& options = {});

}  // namespace fourstream
