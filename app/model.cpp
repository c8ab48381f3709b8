/*
 * Expands every column into its rows of channels and views, then computes them on several threads.
 * Two serial passes size and label the rows, so each column owns one contiguous block. Workers
 * draw column indices from a shared counter and write only to their own blocks, which is why the
 * rows need no lock. An optional reporter thread polls a second counter and is joined after the
 * workers.
 */
#include "model.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <limits>
#include <stdexcept>
#include <thread>

namespace fsapp {

std::vector<Row> run(const std::vector<Column>& columns, const Plan& plan, unsigned threads,
                     const std::function<void(std::size_t, std::size_t)>& progress) {
    // Per column: its channels and views, and where its rows start (rows: column, then view,
    // then channel, the order of simulate_robust's results).
    struct Work {
        std::vector<Channel> channels;
        std::vector<View> views;
        std::size_t first = 0;
    };
    std::vector<Work> work(columns.size());
    std::size_t total = 0;
    for (std::size_t k = 0; k < columns.size(); ++k) {
        const Column& c = columns[k];
        Work& w = work[k];
        w.channels = !plan.channels.empty() ? plan.channels
                     : !c.channels.empty()  ? c.channels
                                            : default_channels();
        w.views = plan.views;
        if (w.views.empty()) {
            // The loop below runs zero times for a column without angles, so the default angle is
            // never mixed with the column's own.
            if (c.angles.empty()) w.views.push_back(view_at(default_angle));
            for (double a : c.angles) w.views.push_back(view_at(a));
        }
        // With ten channels, a one-angle column followed by a two-angle one start at rows 0 and
        // 10, and the total is 30.
        w.first = total;
        total += w.channels.size() * w.views.size();
    }

    std::vector<Row> rows(total);
    for (std::size_t k = 0; k < columns.size(); ++k) {
        const Work& w = work[k];
        std::size_t at = w.first;
        for (const View& v : w.views)
            for (const Channel& ch : w.channels) {
                rows[at].column = k;
                rows[at].channel = ch;
                rows[at].view = v;
                ++at;
            }
    }

    // next counts columns handed out, while done counts finished rows so that it compares with
    // total.
    std::atomic<std::size_t> next{0}, done{0};
    const fourstream::ThrowingErrorHandler handler;
    auto worker = [&] {
        fourstream::Workspace ws;  // this thread's arrays, grown to its largest column
        std::vector<fourstream::Result> out;
        std::vector<fourstream::ChannelFailure> failures;
        // fetch_add returns the old value, so no two threads get the same column. Each thread
        // overshoots once before it stops: three columns on two threads leave next at 5.
        for (std::size_t k; (k = next.fetch_add(1)) < columns.size();) {
            const Work& w = work[k];
            const std::size_t n = w.channels.size() * w.views.size();
            out.assign(n, fourstream::Result{});
            failures.clear();
            std::string refused;
            // The prefix follows the progress through the try block: a refusal before or in
            // validate() blames the column, a later one the channel or view.
            const char* what = "invalid column: ";
            try {
                const fourstream::Column c = fourstream::io::to_frontend(columns[k]);
                fourstream::validate(c);
                what = "invalid input: ";  // a channel or view the front end refuses
                fourstream::simulate_robust(c, w.channels, w.views, ws, out, failures);
            } catch (const std::invalid_argument& e) {
                refused = what + std::string(e.what());
            }
            for (std::size_t i = 0; i < n; ++i) {
                Row& r = rows[w.first + i];
                r.result = out[i];
                if (!refused.empty()) {
                    const float nan = std::numeric_limits<float>::quiet_NaN();
                    r.result = fourstream::Result{nan, nan, nan, nan, fourstream::Solver::none};
                    r.failure = refused;
                }
            }
            // The failure's indices count within this column: with ten channels, view 1 and
            // channel 3 land at first + 13.
            for (const auto& f : failures)
                rows[w.first + f.view * w.channels.size() + f.channel].failure = f.message;
            done.fetch_add(n);
        }
    };

    if (threads == 0) threads = std::max(1u, std::thread::hardware_concurrency());
    // No more threads than columns, but at least one even when there are no columns.
    threads = static_cast<unsigned>(
        std::min<std::size_t>(threads, std::max<std::size_t>(columns.size(), 1)));
    std::atomic<bool> finished{false};
    std::thread reporter;
    if (progress) {
        reporter = std::thread([&] {
            while (!finished.load()) {
                progress(done.load(), total);
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
        });
    }
    std::vector<std::thread> pool;
    // Starts at 1 because the calling thread works too.
    for (unsigned k = 1; k < threads; ++k) pool.emplace_back(worker);
    worker();
    for (auto& t : pool) t.join();
    // Set only after the workers have joined. The reporter is then joined before the final call,
    // so progress is never entered by two threads at once.
    finished.store(true);
    if (reporter.joinable()) reporter.join();
    if (progress) progress(total, total);
    return rows;
}

}  // namespace fsapp
