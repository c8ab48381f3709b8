/*
 * Turns a column, channels and views into brightness temperatures through one mwstrm4m_ call.
 * simulate first validates everything, then fill puts the column into the workspace top first, and
 * compute adds frequencies and views, runs the library and combines sidebands. The workspace
 * carries the arrays from fill to compute, so that order matters. The robust variants repeat a
 * failed call one channel and view at a time; they rely on library errors arriving as
 * LibraryFailure, which ThrowingErrorHandler arranges while it exists.
 */
#include "fourstream/column.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <utility>

#include "driver/solver_choice.h"
#include "fourstream/fourstream.h"
#include "fourstream/layout.h"
#include "fourstream/limits.hpp"
#include "frontend/column_fill.h"

namespace fourstream {

// Hands the free functions below references to the workspace's own vectors, so that what they
// resize or write stays in the workspace for the next step and its capacity is reused by the next
// call.
struct WorkspaceAccess {
    static std::vector<float> (&hyd(Workspace& w))[8] { return w.hyd_; }
    static std::vector<float>& plev(Workspace& w) { return w.plev_; }
    static std::vector<float>& tlev(Workspace& w) { return w.tlev_; }
    static std::vector<float>& hlev(Workspace& w) { return w.hlev_; }
    static std::vector<float>& zlev(Workspace& w) { return w.zlev_; }
    static std::vector<float>& work(Workspace& w) { return w.work_; }
    static std::vector<float>& freq(Workspace& w) { return w.freq_; }
    static std::vector<float>& mu(Workspace& w) { return w.mu_; }
    static std::vector<float>& tb(Workspace& w) { return w.tb_; }
    static std::vector<float>& lwp(Workspace& w) { return w.lwp_; }
    static std::vector<float>& iwp(Workspace& w) { return w.iwp_; }
    static std::vector<int>& lout(Workspace& w) { return w.lout_; }
    static std::vector<int>& solver(Workspace& w) { return w.solver_; }
    static std::size_t& layers(Workspace& w) { return w.layers_; }
};

namespace detail {

// The library's code of a mixing rule; null for a value outside the enumeration.
constexpr std::pair<MixingRule, const char*> mixing_rules[] = {
    {MixingRule::MG, "MG"}, {MixingRule::EV, "EV"}, {MixingRule::LL, "LL"},
    {MixingRule::DB, "DB"}, {MixingRule::EM, "EM"}, {MixingRule::BR, "BR"}};

// A linear search of the table above. validate uses the null result to refuse a bad rule, which is
// why compute can pass the code on without testing it.
const char* mixing_code(MixingRule m) {
    for (const auto& [rule, code] : mixing_rules)
        if (rule == m) return code;
    return nullptr;
}

// A value that matches no case also ends as none, since compute casts the library's integers to
// SolverChoice without checking them.
Solver solver_from(SolverChoice c) {
    switch (c) {
        case SolverChoice::non_scattering:
            return Solver::non_scattering;
        case SolverChoice::four_stream:
            return Solver::four_stream;
        case SolverChoice::none:
            break;
    }
    return Solver::none;
}

}  // namespace detail

namespace {

using detail::mixing_code;
using detail::solver_from;
using detail::Text;
using detail::text_len;

// Shortest text that reads back as the same number.
template <class T>
std::string num(T v) {
    // NaN and infinities are spelled out here so that messages read the same whatever the standard
    // library prints for them.
    if (std::isnan(v)) return "nan";
    if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, r.ptr);
}

// Every refusal by the validate functions goes through here, so each one is a
// std::invalid_argument that starts with the field's name. LibraryFailure derives from
// runtime_error instead, which keeps bad input apart from failed computation.
[[noreturn]] void bad(const std::string& field, const std::string& value, const std::string& why) {
    throw std::invalid_argument(field + ": " + value + " " + why);
}

std::string at(const char* array, std::size_t i, const char* member) {
    return std::string(array) + "[" + std::to_string(i) + "]." + member;
}

// A finite value inside the limit's range: "levels[4].temperature: 1e+06 K is outside 100 .. 400".
// A negative value where the range starts at 0 says so, as the sign checks always have.
// `name()` forms the field's name only when the value is refused, so that a valid column is
// checked without allocating.
template <class Name>
void within_named(const Name& name, float v, const Limit& limit, const char* what = "") {
    // The finite test comes first, so NaN and infinity never reach the range comparison and get
    // their own message below.
    if (std::isfinite(v) && limit.contains_float(v)) return;
    const std::string field = name();
    if (!std::isfinite(v)) bad(field, num(v), "is not a finite number");
    if (v < 0 && limit.lo == 0 && limit.lo_included) bad(field, num(v), "is negative");
    // The optional text in `what` follows the range, so a limit that applies in one situation only
    // can say so, as the ocean checks do with " over the ocean".
    bad(field, num(v) + " " + limit.unit,
        "is outside " + limit.range() + what +
            (*limit.message ? std::string(": ") + limit.message : ""));
}

void within(const char* field, float v, const Limit& limit, const char* what = "") {
    within_named([field] { return std::string(field); }, v, limit, what);
}

// The same for a member of an array's entry: "levels[4].temperature".
void within(const char* array, std::size_t i, const char* member, float v, const Limit& limit) {
    within_named([=] { return at(array, i, member); }, v, limit);
}

void check_contents(const char* array, std::size_t i, const Contents& c) {
    within(array, i, "contents.cloud_liquid", c.cloud_liquid, limits::content);
    within(array, i, "contents.rain", c.rain, limits::content);
    within(array, i, "contents.cloud_ice", c.cloud_ice, limits::content);
    within(array, i, "contents.snow", c.snow, limits::content);
    within(array, i, "contents.graupel", c.graupel, limits::content);
}

void check_name(const char* field, const std::string& s) {
    // Bytes of 0x80 and above fail on either kind of char: where char is signed they are negative
    // and not above ' ', where it is unsigned they are not below 0x7F. A blank fails too, hence
    // "one word".
    const bool printable =
        std::all_of(s.begin(), s.end(), [](char ch) { return ch > ' ' && ch < 0x7F; });
    if (s.empty() || s.size() > text_len || !printable) {
        std::string shown;
        // Only the first 40 bytes are shown, to keep the message short when the text is very long.
        // Going through unsigned char keeps the hex digit indices within 0 to 15.
        for (unsigned char ch : s.substr(0, 40)) {
            if (ch > ' ' && ch < 0x7F) {
                shown += static_cast<char>(ch);
            } else {
                // Two digits, high half first: a line feed, 0x0A, gives digits 0 and A and is
                // shown as \x0A, a blank as \x20.
                static const char hex[] = "0123456789ABCDEF";
                shown += "\\x";
                shown += hex[ch >> 4];
                shown += hex[ch & 15];
            }
        }
        bad(field, "'" + shown + "'", "must be one word of 1 to 16 printable ASCII characters");
    }
}

// The library's message with its runs of blanks (a right-aligned number) made single.
std::string squeeze(const char* message) {
    std::string out;
    for (const char* p = message; *p; ++p) {
        // A blank is dropped only when the last character kept is also a blank, so "layer    7"
        // becomes "layer 7" and a single leading blank survives.
        if (*p == ' ' && !out.empty() && out.back() == ' ') continue;
        out += *p;
    }
    return out;
}

// The handler that ThrowingErrorHandler installs. It leaves by exception, so the library call that
// reported the error does not resume and its outputs must be taken as incomplete.
[[noreturn]] void throw_failure(const char* routine, int code, const char* message) {
    throw LibraryFailure(routine, code, message);
}

// Fills the workspace with the library's per-layer and per-level arrays, top of the
// atmosphere first, and returns the layer count.
int fill(const Column& c, Workspace& ws) {
    // Needs a validated column: with fewer than two levels the layer count would be zero or
    // negative, and validate's upper bound on the levels is what makes the cast to int lossless.
    const std::size_t nlev = c.levels.size();
    const int n = static_cast<int>(nlev) - 1;
    ws.reserve(nlev);
    detail::fill_column_arrays(c, WorkspaceAccess::hyd(ws), WorkspaceAccess::plev(ws),
                               WorkspaceAccess::tlev(ws), WorkspaceAccess::hlev(ws),
                               WorkspaceAccess::zlev(ws));
    // The work area grows with the layer count only, not with frequencies or views, so one size
    // serves the joint call and the single retries alike.
    WorkspaceAccess::work(ws).resize(static_cast<std::size_t>(FS_WORKM_PER_LAYER) *
                                     static_cast<std::size_t>(n));
    // optical_depths needs this count to find its block in the work area, so it must change
    // together with the size of the work vector.
    WorkspaceAccess::layers(ws) = static_cast<std::size_t>(n);
    return n;
}

// Every frequency of the channels (one, or the lower then the upper sideband) at every view,
// through one mwstrm4m_ call with the arrays already in the workspace; then each channel's
// result from its frequencies: out[v * channels + c].
void compute(const Column& c, int n, std::span<const Channel> channels, std::span<const View> views,
             Workspace& ws, std::span<Result> out) {
    // clear and assign keep the capacity, so a workspace used again for calls of the same size
    // does not allocate for these arrays.
    auto& freq = WorkspaceAccess::freq(ws);
    freq.clear();
    for (const Channel& ch : channels) {
        if (ch.offset > 0) {
            // The sum and difference are formed in double and rounded once to float, exactly as
            // validate tests them. A centre of 100 with an offset of 2 gives 98, then 102; the
            // loop that builds the results relies on this lower, upper order.
            freq.push_back(static_cast<float>(ch.centre - ch.offset));
            freq.push_back(static_cast<float>(ch.centre + ch.offset));
        } else {
            freq.push_back(static_cast<float>(ch.centre));
        }
    }
    auto& mu = WorkspaceAccess::mu(ws);
    auto& lout = WorkspaceAccess::lout(ws);
    mu.clear();
    lout.clear();
    for (const View& view : views) {
        mu.push_back(static_cast<float>(view.mu()));
        // Layers are numbered from 1 at the top, so an upward view takes its output at the bottom
        // layer n and a downward view at the top layer 1. The sign of view.mu() follows the same
        // direction, and the two must stay in step.
        lout.push_back(view.direction == View::Direction::up ? n : 1);
    }
    const int nfreq = static_cast<int>(freq.size());
    const int nview = static_cast<int>(views.size());
    auto& tb = WorkspaceAccess::tb(ws);
    auto& lwp = WorkspaceAccess::lwp(ws);
    auto& iwp = WorkspaceAccess::iwp(ws);
    auto& solver = WorkspaceAccess::solver(ws);
    // Two temperatures for each frequency and view. One plain and one double-sideband channel make
    // 3 frequencies; with 2 views that is 12 temperatures and 6 solver entries, but only 3 entries
    // each in lwp and iwp, which do not depend on the view.
    tb.assign(2 * freq.size() * views.size(), 0.0f);
    lwp.assign(freq.size(), 0.0f);
    iwp.assign(freq.size(), 0.0f);
    solver.assign(freq.size() * views.size(), 0);

    const int ipol = 0;  // both polarisations
    const int isfc = static_cast<int>(c.surface);
    const int dbsel = 1, drpopt = 0, dbase = 0;
    Text spec2(c.snow_distribution), spec4(c.ice_distribution), mixrule(mixing_code(c.mixing_rule)),
        reflkind(c.reflection == Reflection::lambertian ? "L" : "F");
    auto* hyd = WorkspaceAccess::hyd(ws);
    mwstrm4m_(&nfreq, freq.data(), &n, &nview, lout.data(), &ipol, mu.data(), hyd[0].data(),
              hyd[1].data(), hyd[2].data(), hyd[3].data(), hyd[4].data(), hyd[5].data(),
              hyd[6].data(), hyd[7].data(), WorkspaceAccess::plev(ws).data(),
              WorkspaceAccess::tlev(ws).data(), WorkspaceAccess::hlev(ws).data(),
              WorkspaceAccess::zlev(ws).data(), &c.surface_temperature, &isfc, &c.surface_parameter,
              &c.wind_speed, spec2.buf, &dbsel, spec4.buf, &dbsel, &drpopt, mixrule.buf, tb.data(),
              lwp.data(), iwp.data(), solver.data(), WorkspaceAccess::work(ws).data(), reflkind.buf,
              &dbase, text_len, text_len, text_len, text_len);

    // The result at frequency f and view v.
    const auto result = [&](std::size_t f, std::size_t v) {
        // Views run fastest in the library's arrays. With 2 views, frequency 2 and view 1 give k =
        // 1 + 2 * 2 = 5, so the temperatures are tb[10] and tb[11].
        const std::size_t k = v + views.size() * f;
        Result r;
        r.tb_v = tb[2 * k];
        r.tb_h = tb[2 * k + 1];
        r.lwp = lwp[f];
        r.iwp = iwp[f];
        r.solver = solver_from(static_cast<detail::SolverChoice>(solver[k]));
        return r;
    };
    for (std::size_t v = 0; v < views.size(); ++v) {
        // f walks the frequency list beside the channels, by 2 for a double-sideband channel and
        // by 1 otherwise. It restarts for each view because all views share one list, and its
        // offset test must match the one that built the list.
        std::size_t f = 0;
        for (std::size_t k = 0; k < channels.size(); ++k) {
            // In `out` the channels run fastest, the opposite of the library's order, so the
            // results are transposed here as well as combined.
            Result& r = out[v * channels.size() + k];
            if (channels[k].offset > 0) {
                const Result lo = result(f, v);
                const Result hi = result(f + 1, v);
                // lwp and iwp stay those of the lower sideband; only the temperatures are
                // averaged, so sidebands of 250 K and 254 K give 252 K.
                r = lo;
                r.tb_v = 0.5f * (lo.tb_v + hi.tb_v);
                r.tb_h = 0.5f * (lo.tb_h + hi.tb_h);
                // std::max compares by the enumerators' values, so the order in which Solver
                // declares them decides which solver is reported when the sidebands differ.
                r.solver = std::max(lo.solver, hi.solver);
                f += 2;
            } else {
                r = result(f, v);
                f += 1;
            }
        }
    }
}

}  // namespace

double View::mu() const {
    // The angle is in degrees from the vertical: 60 gives about 0.5, and an upward view turns that
    // into -0.5. Callers that need only the size take the absolute value.
    const double m = by_cosine ? cosine : std::cos(angle * 3.14159265358979323846 / 180.0);
    return direction == Direction::up ? -m : m;
}

void Workspace::reserve(std::size_t levels) {
    // Without the test, zero levels would wrap around to a huge unsigned layer count.
    const std::size_t layers = levels > 0 ? levels - 1 : 0;
    for (auto& h : hyd_) h.reserve(layers);
    plev_.reserve(levels);
    tlev_.reserve(levels);
    hlev_.reserve(levels);
    zlev_.reserve(levels);
    work_.reserve(static_cast<std::size_t>(FS_WORKM_PER_LAYER) * layers);
}

std::span<const float> Workspace::optical_depths() const {
    // The layer optical depths in the work area of mwstrm4_.
    constexpr std::size_t tau_offset = FS_WORK_TAU;
    // Before the first fill there is no block to point at, so the span is empty.
    if (layers_ == 0) return {};
    // The work area is made of blocks of one value per layer, so the block's start scales with the
    // layer count. The span refers to the workspace's own memory: the next call on this workspace
    // overwrites it, and may reallocate it.
    return std::span<const float>(work_).subspan(tau_offset * layers_, layers_);
}

// Throws at the first fault found, so later checks may build on earlier ones: the level count
// comes before lv[1] is read, and the finite checks come before the pressures and heights are
// compared.
void validate(const Column& c) {
    const auto& lv = c.levels;
    if (lv.size() < 2)
        bad("levels", std::to_string(lv.size()) + " levels", "given: a column needs at least 2");
    // Keeps FS_WORKM_PER_LAYER times the layer count within an int, the type the library counts
    // in. The subtraction cannot wrap, as fewer than two levels were refused just above.
    if (lv.size() - 1 >
        static_cast<std::size_t>(std::numeric_limits<int>::max() / FS_WORKM_PER_LAYER))
        bad("levels", std::to_string(lv.size()) + " levels", "are more than the library can index");
    for (std::size_t i = 0; i < lv.size(); ++i) {
        within("levels", i, "height", lv[i].height, limits::height);
        within("levels", i, "pressure", lv[i].pressure, limits::air_pressure);
        within("levels", i, "temperature", lv[i].temperature, limits::air_temperature);
        within("levels", i, "vapour", lv[i].vapour, limits::vapour_density);
        // Contents at the levels are checked only when they are used; contents given per layer
        // replace them entirely.
        if (c.layer_contents.empty()) check_contents("levels", i, lv[i].contents);
    }
    // The first pair of levels sets the direction for the whole column, and either direction is
    // accepted. Equal pressures give false here and are then refused at i = 1 by the equality
    // test.
    const bool top_down = lv[1].pressure > lv[0].pressure;
    for (std::size_t i = 1; i < lv.size(); ++i) {
        // Pressures of 1000, 800 and 900 set a falling order, so levels[2] is refused because 900
        // rises again.
        if ((lv[i].pressure > lv[i - 1].pressure) != top_down ||
            lv[i].pressure == lv[i - 1].pressure)
            bad(at("levels", i, "pressure"), num(lv[i].pressure),
                "does not continue the order of the levels (pressures must fall or rise strictly)");
        // Height must move against pressure: from the top down, pressure rises and height falls,
        // so "lower than the previous level" has to equal top_down.
        if ((lv[i].height < lv[i - 1].height) != top_down || lv[i].height == lv[i - 1].height)
            bad(at("levels", i, "height"), num(lv[i].height), "does not rise as pressure falls");
    }
    if (!c.layer_contents.empty()) {
        if (c.layer_contents.size() != lv.size() - 1)
            bad("layer_contents", std::to_string(c.layer_contents.size()) + " entries",
                "given for " + std::to_string(lv.size() - 1) + " layers");
        for (std::size_t i = 0; i < c.layer_contents.size(); ++i)
            check_contents("layer_contents", i, c.layer_contents[i]);
    }

    switch (c.surface) {
        case Surface::ocean:
            within("surface_parameter (ocean salinity)", c.surface_parameter, limits::salinity);
            break;
        case Surface::emissivity:
            within("surface_parameter (emissivity)", c.surface_parameter, limits::emissivity);
            break;
        case Surface::sea_ice:
        case Surface::snow: {
            const float p = c.surface_parameter;
            // Compared exactly, since the parameter is a class number stored as a float; 1.5 is
            // refused, and so is NaN, which equals nothing.
            if (!(p == 0 || p == 1 || p == 2))
                bad(std::string("surface_parameter (") + to_string(c.surface) + " class)", num(p),
                    "is not 0, 1 or 2");
            break;
        }
        // Reached when an integer outside the enumeration was cast to Surface, so the message
        // prints the number.
        default:
            bad("surface", std::to_string(static_cast<int>(c.surface)),
                "is not a surface kind (ocean 0, emissivity 1, sea_ice 2, snow 3)");
    }
    within("surface_temperature", c.surface_temperature, limits::surface_temperature);
    within("wind_speed", c.wind_speed, limits::wind_speed);
    if (c.surface == Surface::ocean) {
        // The ocean model holds for liquid sea water and up to the wind where foam covers it.
        within("surface_temperature", c.surface_temperature, limits::ocean_surface_temperature,
               " over the ocean");
        within("wind_speed", c.wind_speed, limits::ocean_wind_speed, " over the ocean");
    }
    // An unknown value has to stop here, because compute treats whatever is not lambertian as
    // specular.
    if (c.reflection != Reflection::specular && c.reflection != Reflection::lambertian)
        bad("reflection", std::to_string(static_cast<int>(c.reflection)),
            "is not a reflection kind (specular 0, lambertian 1)");
    if (mixing_code(c.mixing_rule) == nullptr)
        bad("mixing_rule", std::to_string(static_cast<int>(c.mixing_rule)),
            "is not a mixing rule (MG, EV, LL, DB, EM, BR: 0 .. 5)");
    within("rain_n0", c.rain_n0, limits::rain_n0);
    if (!c.layer_rain_n0.empty()) {
        if (c.layer_rain_n0.size() != c.levels.size() - 1)
            bad("layer_rain_n0", std::to_string(c.layer_rain_n0.size()) + " entries",
                "given for " + std::to_string(c.levels.size() - 1) + " layers");
        for (std::size_t i = 0; i < c.layer_rain_n0.size(); ++i)
            within_named([i] { return "layer_rain_n0[" + std::to_string(i) + "]"; },
                         c.layer_rain_n0[i], limits::rain_n0);
    }
    within("graupel_density", c.graupel_density, limits::graupel_density);
    check_name("snow_distribution", c.snow_distribution);
    check_name("ice_distribution", c.ice_distribution);
}

void validate(const Channel& ch, std::size_t index) {
    const std::string f = "channels[" + std::to_string(index) + "]";
    if (!std::isfinite(ch.centre)) bad(f + ".centre", num(ch.centre), "is not a finite number");
    if (!std::isfinite(ch.offset)) bad(f + ".offset", num(ch.offset), "is not a finite number");
    if (ch.offset < 0) bad(f + ".offset", num(ch.offset), "is negative");
    const Limit& range = limits::frequency;
    // Without an offset only one frequency is computed, so only the centre is tested, both as
    // given and as rounded to float, since rounding may carry a value at the edge out of the
    // range.
    if (ch.offset == 0) {
        if (!range.contains(ch.centre) || !range.contains(static_cast<float>(ch.centre)))
            bad(f + ".centre", num(ch.centre), "GHz is outside " + range.range() + " GHz");
        return;
    }
    // Both sidebands, as computed (double) and as handed to the library (float).
    const double sidebands[2] = {ch.centre - ch.offset, ch.centre + ch.offset};
    for (double s : sidebands) {
        if (range.contains(s) && range.contains(static_cast<float>(s))) continue;
        // The centre is blamed when it is itself out of range; otherwise the offset is what pushed
        // the sideband out, and the message names which sideband and its frequency.
        if (!range.contains(ch.centre))
            bad(f + ".centre", num(ch.centre), "GHz is outside " + range.range() + " GHz");
        bad(f + ".offset", num(ch.offset),
            std::string("GHz puts the ") + (s < ch.centre ? "lower" : "upper") + " sideband (" +
                num(s) + " GHz) outside " + range.range() + " GHz");
    }
}

void validate(const View& v, std::size_t index) {
    const std::string f = "views[" + std::to_string(index) + "]";
    if (v.direction != View::Direction::down && v.direction != View::Direction::up)
        bad(f + ".direction", std::to_string(static_cast<int>(v.direction)),
            "is not a direction (down 0, up 1)");
    if (v.by_cosine) {
        // Written as a negated range so that NaN, for which every comparison is false, is refused
        // too. The same form guards the angle below.
        if (!(v.cosine > 0 && v.cosine <= 1))
            bad(f + ".cosine", num(v.cosine), "is outside (0, 1]");
    } else {
        if (!(v.angle >= 0 && v.angle < 90))
            bad(f + ".angle", num(v.angle), "degrees is outside [0, 90)");
    }
    // A cosine of 1e-50 lies in (0, 1] as a double but becomes 0 as a float, which is what the
    // library receives. fabs is needed because an upward view has a negative cosine.
    if (!(static_cast<float>(std::fabs(v.mu())) > 0))
        bad(f + (v.by_cosine ? ".cosine" : ".angle"), num(v.by_cosine ? v.cosine : v.angle),
            "gives a cosine that is 0 as a float");
}

namespace {

// The checks of a call: the column, every channel and view, and the number of results.
void validate_call(const Column& column, std::span<const Channel> channels,
                   std::span<const View> views, std::size_t results) {
    validate(column);
    for (std::size_t k = 0; k < channels.size(); ++k) validate(channels[k], k);
    for (std::size_t k = 0; k < views.size(); ++k) validate(views[k], k);
    // compute writes out[v * channels + k] without a bounds check, so the size must match exactly
    // before anything runs.
    if (results != channels.size() * views.size())
        bad("out", std::to_string(results) + " results",
            "given for " + std::to_string(channels.size()) + " channels x " +
                std::to_string(views.size()) + " views");
}

}  // namespace

void simulate(const Column& column, std::span<const Channel> channels, std::span<const View> views,
              Workspace& ws, std::span<Result> out) {
    // Validation comes first, so a refused call leaves both the workspace and the results as they
    // were.
    validate_call(column, channels, views, out.size());
    const int n = fill(column, ws);
    compute(column, n, channels, views, ws, out);
}

namespace {

// call(channels, views, out) for every channel and view at once; when the library reports a
// failure, for each channel and view alone, so that a failure stays with its own: failed(r)
// marks that result, and the failure is appended in the order of `out`.
template <class Out, class Call, class Failed>
void each_after_failure(std::span<const Channel> channels, std::span<const View> views,
                        std::span<Out> out, std::vector<ChannelFailure>& failures, const Call& call,
                        const Failed& failed) {
    // The joint call is tried first because it does the work once for all. Only LibraryFailure
    // leads to the retries; another exception goes straight to the caller.
    try {
        call(channels, views, out);
        return;
    } catch (const LibraryFailure&) {
    }
    // The retries overwrite every entry of `out`, so nothing partly written by the joint call
    // remains. Failures are appended without clearing the list, so a caller may gather those of
    // several columns.
    for (std::size_t v = 0; v < views.size(); ++v) {
        for (std::size_t k = 0; k < channels.size(); ++k) {
            Out& r = out[v * channels.size() + k];
            try {
                // One channel and one view make a single result, so the call gets a span of just
                // this entry. With 3 channels, view 1 and channel 2 use out[5].
                call(channels.subspan(k, 1), views.subspan(v, 1), std::span(&r, 1));
            } catch (const LibraryFailure& e) {
                failed(r);
                failures.push_back(ChannelFailure{k, v, e.what()});
            }
        }
    }
}

constexpr float nan = std::numeric_limits<float>::quiet_NaN();
// NaN carries through later arithmetic, so a failed result cannot pass for a real temperature.
constexpr Result failed_result{nan, nan, nan, nan, Solver::none};

}  // namespace

void simulate_robust(const Column& column, std::span<const Channel> channels,
                     std::span<const View> views, Workspace& ws, std::span<Result> out,
                     std::vector<ChannelFailure>& failures) {
    validate_call(column, channels, views, out.size());
    // One call computes every channel and view with the bits each has alone.
    each_after_failure(
        channels, views, out, failures,
        [&](std::span<const Channel> c, std::span<const View> v, std::span<Result> o) {
            // The column is filled again for each retry, so a retry does not depend on what the
            // failed call left in the workspace.
            const int n = fill(column, ws);
            compute(column, n, c, v, ws, o);
        },
        [](Result& r) { r = failed_result; });
}

void jacobian_robust(const Column& column, std::span<const Channel> channels,
                     std::span<const View> views, Workspace& ws, std::span<Jacobian> out,
                     std::vector<ChannelFailure>& failures, const JacobianOptions& options) {
    validate_call(column, channels, views, out.size());
    const std::size_t levels = column.levels.size();
    each_after_failure(
        channels, views, out, failures,
        [&](std::span<const Channel> c, std::span<const View> v, std::span<Jacobian> o) {
            jacobian(column, c, v, ws, o, options);
        },
        [levels](Jacobian& j) {
            j.result = failed_result;
            j.levels = levels;
            // A failed entry still gets arrays of the size its levels call for, every value NaN,
            // and whatever an interrupted call had stored there is replaced.
            for (auto& p : j.profile) p.assign(levels * input_count, nan);
            for (float* d : {j.surface_temperature, j.wind_speed, j.surface_parameter})
                d[0] = d[1] = nan;
        });
}

Result simulate(const Column& column, const Channel& channel, const View& view, Workspace& ws) {
    Result r;
    simulate(column, std::span(&channel, 1), std::span(&view, 1), ws, std::span(&r, 1));
    return r;
}

const char* to_string(Surface s) {
    switch (s) {
        case Surface::ocean:
            return "ocean";
        case Surface::emissivity:
            return "emissivity";
        case Surface::sea_ice:
            return "sea_ice";
        case Surface::snow:
            return "snow";
    }
    return "unknown";
}

const char* to_string(MixingRule m) {
    const char* code = mixing_code(m);
    return code ? code : "unknown";
}

std::optional<MixingRule> parse_mixing_rule(std::string_view code) {
    // The match is exact, upper case included: "MG" is found, "mg" gives nullopt. The table is the
    // one mixing_code reads, so a new rule needs one entry to work both ways.
    for (const auto& [rule, text] : detail::mixing_rules)
        if (code == text) return rule;
    return std::nullopt;
}

LibraryFailure::LibraryFailure(const char* routine, int code, const char* message)
    : std::runtime_error(std::string("failed in ") + routine + ": " + squeeze(message)),
      routine(routine),
      code(code) {}

// The earlier handler is kept and put back by the destructor, so objects that overlap must be
// destroyed in the reverse order of their construction; otherwise an outdated handler is restored.
ThrowingErrorHandler::ThrowingErrorHandler()
    : previous_(fourstream_set_error_handler(throw_failure)) {}

ThrowingErrorHandler::~ThrowingErrorHandler() { fourstream_set_error_handler(previous_); }

const char* to_string(Solver s) {
    switch (s) {
        case Solver::none:
            return "none";
        case Solver::non_scattering:
            return "non_scattering";
        case Solver::four_stream:
            return "four_stream";
    }
    return "unknown";
}

namespace detail {

// Needs at least two levels, as it reads c.levels[1] at once. It sizes the arrays itself, so they
// may arrive empty or left over from another column.
void fill_column_arrays(const Column& c, std::vector<float> (&hyd)[8], std::vector<float>& plev,
                        std::vector<float>& tlev, std::vector<float>& hlev,
                        std::vector<float>& zlev) {
    const std::size_t nlev = c.levels.size();
    const std::size_t n = nlev - 1;
    for (auto& h : hyd) h.resize(n);
    plev.resize(nlev);
    tlev.resize(nlev);
    hlev.resize(nlev);
    zlev.resize(nlev);
    // Index k of the library (top first) is level lv(k) of the column.
    const bool top_down = c.levels[1].pressure > c.levels[0].pressure;
    // With 5 levels given from the surface up, k = 0 reads level 4 and k = 4 reads level 0; a
    // column already top first is read as it stands.
    auto lv = [&](std::size_t k) -> const Level& { return c.levels[top_down ? k : nlev - 1 - k]; };
    for (std::size_t k = 0; k < nlev; ++k) {
        const Level& l = lv(k);
        plev[k] = l.pressure;
        tlev[k] = l.temperature;
        hlev[k] = l.vapour;
        zlev[k] = l.height;
    }
    // Hydrometeor descriptions of the reference companions: layer contents (g/m3; the mean of
    // the two levels unless given per layer), the layer temperature for the snow
    // distribution, rain intercept and graupel density.
    for (std::size_t i = 0; i < n; ++i) {
        const Level& a = lv(i);
        const Level& b = lv(i + 1);
        Contents m;
        if (c.layer_contents.empty()) {
            m.cloud_liquid = 0.5f * (a.contents.cloud_liquid + b.contents.cloud_liquid);
            m.snow = 0.5f * (a.contents.snow + b.contents.snow);
            m.rain = 0.5f * (a.contents.rain + b.contents.rain);
            m.graupel = 0.5f * (a.contents.graupel + b.contents.graupel);
            m.cloud_ice = 0.5f * (a.contents.cloud_ice + b.contents.cloud_ice);
        } else {
            // Layers reverse on their own count n, not on the level count: with 5 levels from the
            // surface up, i = 0 takes entry 3, the layer between levels 3 and 4.
            m = c.layer_contents[top_down ? i : n - 1 - i];
        }
        // The library tells the eight arrays apart by position alone, and this order is not the
        // one used in check_contents, so the slots must not be rearranged.
        hyd[0][i] = m.cloud_liquid;
        hyd[1][i] = m.snow;
        hyd[2][i] = m.rain;
        hyd[3][i] = m.graupel;
        hyd[4][i] = m.cloud_ice;
        hyd[5][i] = (a.temperature + b.temperature) * 0.5f;
        hyd[6][i] = c.layer_rain_n0.empty() ? c.rain_n0 : c.layer_rain_n0[top_down ? i : n - 1 - i];
        hyd[7][i] = c.graupel_density;
    }
}

}  // namespace detail
}  // namespace fourstream
