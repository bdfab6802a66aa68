// The process listing that app lock's watcher makes several times a second, on the real /proc
// with 500 sleeping children of the benchmark's own besides the machine's processes (collected
// when it ends). Beside it, what the listing cannot do without: the bare folder listing, and
// reading every process's executable link (a process that runs another program shows only
// there); and what reading every stat too, as a listing that trusted nothing it read before
// would, costs.
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/linux/proc_processes.hpp"

extern char** environ;

namespace {

using namespace kelvaris;

constexpr int kChildren = 500;

class Children {
  public:
    static Children& get() {
        static Children children;
        return children;
    }
    Children(const Children&) = delete;
    Children& operator=(const Children&) = delete;
    ~Children() {
        for (const pid_t child : pids_) ::kill(child, SIGKILL);
        for (const pid_t child : pids_) ::waitpid(child, nullptr, 0);
    }
    const std::vector<std::uint32_t>& first_ten() const { return first_ten_; }

  private:
    Children() {
        char name[] = "sleep";
        char forever[] = "100000";
        char* argv[] = {name, forever, nullptr};
        for (int i = 0; i < kChildren; ++i) {
            pid_t pid = 0;
            if (::posix_spawn(&pid, "/usr/bin/sleep", nullptr, nullptr, argv, environ) != 0) std::abort();
            pids_.push_back(pid);
            if (first_ten_.size() < 10) first_ten_.push_back(static_cast<std::uint32_t>(pid));
        }
    }

    std::vector<pid_t> pids_;
    std::vector<std::uint32_t> first_ten_;
};

// Calls `each(dir_fd, name)` for every process folder of /proc; the number of them.
template <class Each>
int for_each_process(Each each) {
    DIR* const dir = ::opendir("/proc");
    if (dir == nullptr) std::abort();
    int count = 0;
    while (const dirent* item = ::readdir(dir)) {
        if (item->d_name[0] < '1' || item->d_name[0] > '9') continue;
        each(::dirfd(dir), item->d_name);
        ++count;
    }
    ::closedir(dir);
    return count;
}

void read_small(int dir, const std::string& relative) {
    const int fd = ::openat(dir, relative.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    char buffer[4096];
    benchmark::DoNotOptimize(::read(fd, buffer, sizeof buffer));
    ::close(fd);
}

void count_processes(benchmark::State& state, int processes) {
    state.counters["processes"] = processes;
    state.counters["per_process"] =
        benchmark::Counter(static_cast<double>(processes),
                           benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// Steady state: every process was seen by an earlier listing, so only the executable links are
// read (and the stats of the few processes that are ending).
void ListSteady(benchmark::State& state) {
    Children::get();
    const auto processes = platform::make_proc_processes();
    if (!processes->list()) state.SkipWithError("cannot list");
    std::size_t listed = 0;
    for (auto _ : state) {
        auto entries = processes->list();
        if (!entries) state.SkipWithError(entries.error().c_str());
        listed = entries->size();
        benchmark::DoNotOptimize(entries);
    }
    count_processes(state, static_cast<int>(listed));
}
BENCHMARK(ListSteady)->Unit(benchmark::kMicrosecond);

// The first listing of a backend: every stat is read too, twice.
void ListFirst(benchmark::State& state) {
    Children::get();
    std::size_t listed = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto processes = platform::make_proc_processes();
        state.ResumeTiming();
        auto entries = processes->list();
        if (!entries) state.SkipWithError(entries.error().c_str());
        listed = entries->size();
        benchmark::DoNotOptimize(entries);
    }
    count_processes(state, static_cast<int>(listed));
}
BENCHMARK(ListFirst)->Unit(benchmark::kMicrosecond);

void BareFolderListing(benchmark::State& state) {
    Children::get();
    int processes = 0;
    for (auto _ : state)
        processes = for_each_process([](int, const char* name) { benchmark::DoNotOptimize(name); });
    count_processes(state, processes);
}
BENCHMARK(BareFolderListing)->Unit(benchmark::kMicrosecond);

void ReadEveryExecutableLink(benchmark::State& state) {
    Children::get();
    int processes = 0;
    for (auto _ : state) {
        processes = for_each_process([](int dir, const char* name) {
            char link[4096];
            benchmark::DoNotOptimize(
                ::readlinkat(dir, (std::string(name) + "/exe").c_str(), link, sizeof link));
        });
    }
    count_processes(state, processes);
}
BENCHMARK(ReadEveryExecutableLink)->Unit(benchmark::kMicrosecond);

void ReadEveryStat(benchmark::State& state) {
    Children::get();
    int processes = 0;
    for (auto _ : state)
        processes =
            for_each_process([](int dir, const char* name) { read_small(dir, std::string(name) + "/stat"); });
    count_processes(state, processes);
}
BENCHMARK(ReadEveryStat)->Unit(benchmark::kMicrosecond);

void ReadEveryStatAndExecutableLink(benchmark::State& state) {
    Children::get();
    int processes = 0;
    for (auto _ : state) {
        processes = for_each_process([](int dir, const char* name) {
            read_small(dir, std::string(name) + "/stat");
            char link[4096];
            benchmark::DoNotOptimize(
                ::readlinkat(dir, (std::string(name) + "/exe").c_str(), link, sizeof link));
        });
    }
    count_processes(state, processes);
}
BENCHMARK(ReadEveryStatAndExecutableLink)->Unit(benchmark::kMicrosecond);

// What releasing a batch of frozen processes asks first.
void StartTimesOfTen(benchmark::State& state) {
    const auto& pids = Children::get().first_ten();
    const auto processes = platform::make_proc_processes();
    for (auto _ : state) benchmark::DoNotOptimize(processes->start_times(pids));
}
BENCHMARK(StartTimesOfTen)->Unit(benchmark::kMicrosecond);

}  // namespace
