// App lock's watcher on the real /proc, with 500 sleeping children of the benchmark's own (a copy
// of `sleep`) besides the machine's processes, and Core otherwise on the fakes of the tests (its
// lock windows open on the fake shell).
//
// WatcherTickIdle: one tick with 10 rules, none of them running, as the watcher makes it every
// 400 ms while nothing needs locking: the tick's CPU time (of the calling thread), median and 95th
// percentile in the counters. Goal: at most 2 ms. BareProcListing is the floor beside it: /proc's
// folder listed, nothing read.
//
// ExecToStopped: the watcher running on its thread with the system's clock and a rule for another
// copy of `sleep`; each round starts that program after a random wait (so that it starts at any
// point between two ticks), and times from the start until /proc shows it stopped; then ends it.
// Median and 95th percentile in the counters. Goal: 95th percentile at most 500 ms.
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "applock/identity.hpp"
#include "applock/watcher.hpp"
#include "core/meta.hpp"
#include "platform/linux/proc_processes.hpp"
#include "platform/linux/system_clock.hpp"
#include "support/fake_core.hpp"

extern char** environ;

namespace {

using namespace kelvaris;
namespace fakes = kelvaris::testing;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kChildren = 500;
constexpr int kRules = 10;

double thread_cpu_seconds() {
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// The median and 95th percentile of the samples, in `unit` (seconds per unit) as counters.
void report(benchmark::State& state, std::vector<double> samples, double unit, const char* suffix) {
    if (samples.empty()) return;
    std::sort(samples.begin(), samples.end());
    const auto at = [&](double share) {
        const auto rank = static_cast<std::size_t>(share * static_cast<double>(samples.size()) + 0.999999);
        return samples[std::clamp<std::size_t>(rank, 1, samples.size()) - 1] / unit;
    };
    state.counters[std::string("p50_") + suffix] = at(0.5);
    state.counters[std::string("p95_") + suffix] = at(0.95);
    state.counters[std::string("max_") + suffix] = samples.back() / unit;
}

pid_t spawn(const fs::path& program) {
    std::string name = program.filename().string();
    char forever[] = "100000";
    char* argv[] = {name.data(), forever, nullptr};
    pid_t pid = 0;
    if (::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ) != 0) std::abort();
    return pid;
}

// The children, the copies of `sleep` and Core, made once for both benchmarks; the children are
// ended and collected when the benchmark ends.
class Machine {
  public:
    static Machine& get() {
        static Machine machine;
        return machine;
    }
    Machine(const Machine&) = delete;
    Machine& operator=(const Machine&) = delete;
    ~Machine() {
        for (const pid_t child : children_) ::kill(child, SIGKILL);
        for (const pid_t child : children_) ::waitpid(child, nullptr, 0);
    }

    core::Core& core() { return *core_; }
    const fs::path& protected_program() const { return protected_; }
    void set_rules(std::vector<core::AppRule> rules) {
        core_->setup.settings.write([&](core::Settings& settings) { settings.apps = std::move(rules); });
    }
    // Rules for programs that do not run.
    static std::vector<core::AppRule> absent_rules() {
        std::vector<core::AppRule> rules;
        for (int i = 0; i < kRules; ++i) {
            const std::string path = "/opt/none/app" + std::to_string(i) + "/app" + std::to_string(i);
            rules.push_back({applock::app_rule_id(path), "App " + std::to_string(i), path, true});
        }
        return rules;
    }

  private:
    Machine() {
        const fs::path sleeper = dir_ / "sleeper";
        fs::copy_file("/usr/bin/sleep", sleeper);
        fs::copy_file("/usr/bin/sleep", dir_ / "protected-app");
        protected_ = fs::canonical(dir_ / "protected-app");
        for (int i = 0; i < kChildren; ++i) children_.push_back(spawn(sleeper));

        auto services = fakes_.services();
        services.clock = platform::system_clock();
        services.processes = platform::make_proc_processes();
        auto core = core::Core::create(services, fakes::fake_core_config(dir_));
        if (!core) std::abort();
        core_ = std::move(*core);
        core_->join_startup_threads();
        core_->setup.setup_meta.set(core::Meta{1, 1, std::nullopt, 0});
        core_->unlock.unlocked = true;
        fakes_.monitors->set({shell::Monitor{0, 0, 1920, 1080, 1.0, true}});
    }

    fakes::TempDir dir_;
    fakes::FakeServices fakes_;
    std::shared_ptr<core::Core> core_;
    fs::path protected_;
    std::vector<pid_t> children_;
};

void WatcherTickIdle(benchmark::State& state) {
    auto& machine = Machine::get();
    machine.set_rules(Machine::absent_rules());
    // The first listings read every process's stat; the watcher's later ones do not.
    for (int i = 0; i < 5; ++i) applock::watch_tick(machine.core());
    std::vector<double> ticks;
    for (auto _ : state) {
        const double before = thread_cpu_seconds();
        applock::watch_tick(machine.core());
        const double spent = thread_cpu_seconds() - before;
        state.SetIterationTime(spent);
        ticks.push_back(spent);
    }
    report(state, std::move(ticks), 1e-3, "ms");
    const auto listed = machine.core().services.processes->list();
    state.counters["processes"] = listed ? static_cast<double>(listed->size()) : 0.0;
}
BENCHMARK(WatcherTickIdle)->UseManualTime()->Iterations(500)->Unit(benchmark::kMillisecond);

void BareProcListing(benchmark::State& state) {
    Machine::get();
    std::vector<double> listings;
    int processes = 0;
    for (auto _ : state) {
        const double before = thread_cpu_seconds();
        DIR* const dir = ::opendir("/proc");
        if (dir == nullptr) std::abort();
        processes = 0;
        while (const dirent* item = ::readdir(dir))
            processes += item->d_name[0] >= '1' && item->d_name[0] <= '9';
        ::closedir(dir);
        const double spent = thread_cpu_seconds() - before;
        state.SetIterationTime(spent);
        listings.push_back(spent);
    }
    report(state, std::move(listings), 1e-3, "ms");
    state.counters["processes"] = processes;
}
BENCHMARK(BareProcListing)->UseManualTime()->Iterations(500)->Unit(benchmark::kMillisecond);

// The parts of the tick: the backend's listing as the watcher makes it, and reading every
// executable link (which that listing does), timed as the tick is.
void ProcListingSteady(benchmark::State& state) {
    Machine::get();
    const auto processes = platform::make_proc_processes();
    for (int i = 0; i < 5; ++i) benchmark::DoNotOptimize(processes->list());
    std::vector<double> listings;
    for (auto _ : state) {
        const double before = thread_cpu_seconds();
        benchmark::DoNotOptimize(processes->list());
        const double spent = thread_cpu_seconds() - before;
        state.SetIterationTime(spent);
        listings.push_back(spent);
    }
    report(state, std::move(listings), 1e-3, "ms");
}
BENCHMARK(ProcListingSteady)->UseManualTime()->Iterations(500)->Unit(benchmark::kMillisecond);

void EveryExecutableLink(benchmark::State& state) {
    Machine::get();
    std::vector<double> listings;
    for (auto _ : state) {
        const double before = thread_cpu_seconds();
        DIR* const dir = ::opendir("/proc");
        if (dir == nullptr) std::abort();
        while (const dirent* item = ::readdir(dir)) {
            if (item->d_name[0] < '1' || item->d_name[0] > '9') continue;
            char path[sizeof item->d_name + 8];
            char link[4096];
            std::snprintf(path, sizeof path, "%s/exe", item->d_name);
            benchmark::DoNotOptimize(::readlinkat(::dirfd(dir), path, link, sizeof link));
        }
        ::closedir(dir);
        const double spent = thread_cpu_seconds() - before;
        state.SetIterationTime(spent);
        listings.push_back(spent);
    }
    report(state, std::move(listings), 1e-3, "ms");
}
BENCHMARK(EveryExecutableLink)->UseManualTime()->Iterations(500)->Unit(benchmark::kMillisecond);

// The state letter of /proc/PID/stat (after the last ")"), or 0 when it cannot be read.
char state_of(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(in, line);
    const auto close = line.rfind(')');
    return close == std::string::npos || close + 2 >= line.size() ? 0 : line[close + 2];
}

void ExecToStopped(benchmark::State& state) {
    auto& machine = Machine::get();
    const auto& program = machine.protected_program();
    auto rules = Machine::absent_rules();
    rules.push_back({applock::app_rule_id(program.string()), "Protected", program.string(), true});
    machine.set_rules(std::move(rules));
    std::jthread watcher([&](std::stop_token stop) { applock::run_applock_watcher(machine.core(), stop); });

    std::mt19937 random(7);
    std::uniform_int_distribution<int> wait_ms(0, 400);
    std::vector<double> latencies;
    int missed = 0;
    for (auto _ : state) {
        std::this_thread::sleep_for(std::chrono::milliseconds(wait_ms(random)));
        const auto started = Clock::now();
        const pid_t pid = spawn(program);
        const auto deadline = started + std::chrono::seconds(10);
        bool stopped = false;
        while (!(stopped = state_of(pid) == 'T') && Clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        const std::chrono::duration<double> took = Clock::now() - started;
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        state.SetIterationTime(took.count());
        if (stopped)
            latencies.push_back(took.count());
        else
            ++missed;
    }
    watcher.request_stop();
    watcher.join();
    machine.set_rules({});
    report(state, std::move(latencies), 1e-3, "ms");
    state.counters["not_stopped_in_10s"] = missed;
}
BENCHMARK(ExecToStopped)->UseManualTime()->Iterations(40)->Unit(benchmark::kMillisecond);

}  // namespace
