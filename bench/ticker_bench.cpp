// Protection's one-second ticker at rest: the session unlocked, walk-away off (no sentinel), no
// lock screen, the Safe closed, 10 app rules, on Core over the fakes of the tests. Each round is
// five ticks, so that it includes one run of the idle rules; the counters give the CPU time (of
// the calling thread) per tick, median and 95th percentile, in milliseconds. Goal: at most 1 ms a
// tick (0.1 % of a core). The system's idle time is the fake's here: on X11 its query is one round
// trip to the X server, every fifth tick.
#include <benchmark/benchmark.h>
#include <time.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/meta.hpp"
#include "protect/ticker.hpp"
#include "support/fake_core.hpp"

namespace {

using namespace kelvaris;

double thread_cpu_seconds() {
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

void TickerTickAtRest(benchmark::State& state) {
    kelvaris::testing::TempDir dir;
    kelvaris::testing::FakeServices fakes;
    fakes.monitors->set(
        {shell::Monitor{0, 0, 1920, 1080, 1.0, true}, shell::Monitor{1920, 0, 1920, 1080, 1.0, false}});
    auto core = kelvaris::testing::make_fake_core(fakes, dir);
    core->setup.setup_meta.set(core::Meta{1, 1, std::nullopt, 0});
    core->unlock.unlocked = true;
    core->page.sentinel_allowed = true;
    core->setup.settings.write([](core::Settings& settings) {
        settings.walk_away = false;
        for (int i = 0; i < 10; ++i) {
            const std::string n = std::to_string(i);
            settings.apps.push_back({"app-" + n, "App " + n, "/opt/app" + n + "/app" + n, true});
        }
    });
    protect::TickerState ticker;
    std::vector<double> per_tick;
    for (auto _ : state) {
        const double start = thread_cpu_seconds();
        for (int i = 0; i < 5; ++i) {
            core->protection.last_main_activity_at = fakes.clock->now_ms();
            protect::tick_once(*core, ticker);
            ++ticker.tick;
        }
        per_tick.push_back((thread_cpu_seconds() - start) / 5);
    }
    std::sort(per_tick.begin(), per_tick.end());
    if (!per_tick.empty()) {
        const auto at = [&](double share) {
            const auto rank = static_cast<std::size_t>(share * static_cast<double>(per_tick.size()));
            return per_tick[std::min(rank, per_tick.size() - 1)] * 1000;
        };
        state.counters["p50_ms"] = at(0.5);
        state.counters["p95_ms"] = at(0.95);
    }
}
BENCHMARK(TickerTickAtRest)->Iterations(2000);

}  // namespace
