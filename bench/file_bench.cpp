// Throughput of locking and unlocking a 256 MiB file in place, with everything they do: the
// flush to disk, reading the result back to verify it, publishing and deleting the source
// (the file sits in the page cache; the flush goes to the real disk).
// Next to them: encrypt_stream alone over the same file, and the `age` tool encrypting the
// same file to an X25519 recipient (run as a subprocess, no flush). The "vs_age" counter is
// age's time divided by the operation's time: 1 or more means at least as fast as age.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "bench_util.hpp"
#include "krvault/file.hpp"
#include "krvault/format.hpp"
#include "krvault/io.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace krvault;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kFileSize = std::size_t{256} << 20;
constexpr int kAgeRuns = 3;

// Runs a program (no shell, its messages dropped) and waits for it; true when it exits with 0.
bool run_program(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int spawned = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    ::posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return false;
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid) return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The plain file, made once in a folder under /tmp and removed at exit, and age's key pair.
class Files : public kelvaris::bench::PlainFileDir {
  public:
    static Files& get() {
        static Files files;
        return files;
    }

    // Seconds that age takes to encrypt the plain file (mean of a few runs, measured once);
    // nothing when age is not installed.
    std::optional<double> age_seconds() {
        if (!age_measured_) {
            age_measured_ = true;
            double total = 0;
            for (int i = 0; i < kAgeRuns; ++i) {
                const auto took = run_age();
                if (!took) return std::nullopt;
                total += *took;
            }
            age_seconds_ = total / kAgeRuns;
        }
        return age_seconds_;
    }

    std::optional<double> run_age() {
        if (!recipient_) return std::nullopt;
        const fs::path out = output("plain.bin.age");
        std::error_code ignored;
        fs::remove(out, ignored);
        const auto start = Clock::now();
        if (!run_program({"age", "-r", *recipient_, "-o", out.string(), plain().string()}))
            return std::nullopt;
        return std::chrono::duration<double>(Clock::now() - start).count();
    }

  private:
    // Flushed, so that the operations' own flushes do not write it out.
    Files() : PlainFileDir(kFileSize, true) {
        const fs::path identity = output("age-identity.txt");
        if (run_program({"age-keygen", "-o", identity.string()})) {
            std::ifstream in(identity);
            const std::string marker = "# public key: ";
            for (std::string line; std::getline(in, line);)
                if (line.starts_with(marker)) recipient_ = line.substr(marker.size());
        }
    }

    std::optional<std::string> recipient_;
    bool age_measured_ = false;
    std::optional<double> age_seconds_;
};

// Reports throughput from the time of the measured parts and, where age ran, the ratio.
void report(benchmark::State& state, double seconds) {
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(kFileSize));
    const auto age = Files::get().age_seconds();
    if (age && seconds > 0)
        state.counters["vs_age"] = *age / (seconds / static_cast<double>(state.iterations()));
}

void BM_EncryptStreamAlone(benchmark::State& state) {
    Files& files = Files::get();
    const fs::path output = files.output("stream.krv");
    const FileInfo info{"plain.bin", kFileSize, 1700000000, 0, std::nullopt};
    double seconds = 0;
    for (auto _ : state) {
        std::error_code ignored;
        fs::remove(output, ignored);
        const auto start = Clock::now();
        auto source = File::open_read(files.plain());
        auto destination = File::create_new(output);
        if (!source || !destination) {
            state.SkipWithError("cannot open the files");
            break;
        }
        auto hash = encrypt_stream(files.key(), info, *source, files.plain(), *destination, output);
        if (!hash) {
            state.SkipWithError(hash.error().message().c_str());
            break;
        }
        const double took = std::chrono::duration<double>(Clock::now() - start).count();
        state.SetIterationTime(took);
        seconds += took;
    }
    report(state, seconds);
}

void BM_LockFile(benchmark::State& state) {
    Files& files = Files::get();
    double seconds = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        auto locked = lock_file(files.key(), files.plain(), files.locked());
        const double took = std::chrono::duration<double>(Clock::now() - start).count();
        if (!locked) {
            state.SkipWithError(locked.error().message().c_str());
            break;
        }
        state.SetIterationTime(took);
        seconds += took;
        if (!unlock_file(files.key(), files.locked())) {
            state.SkipWithError("unlock failed");
            break;
        }
    }
    report(state, seconds);
}

void BM_UnlockFile(benchmark::State& state) {
    Files& files = Files::get();
    double seconds = 0;
    for (auto _ : state) {
        if (!lock_file(files.key(), files.plain(), files.locked())) {
            state.SkipWithError("lock failed");
            break;
        }
        const auto start = Clock::now();
        auto unlocked = unlock_file(files.key(), files.locked());
        const double took = std::chrono::duration<double>(Clock::now() - start).count();
        if (!unlocked) {
            state.SkipWithError(unlocked.error().message().c_str());
            break;
        }
        state.SetIterationTime(took);
        seconds += took;
    }
    report(state, seconds);
}

void BM_AgeEncrypt(benchmark::State& state) {
    Files& files = Files::get();
    double seconds = 0;
    for (auto _ : state) {
        const auto took = files.run_age();
        if (!took) {
            state.SkipWithError("age is not installed (Debian package age)");
            break;
        }
        state.SetIterationTime(*took);
        seconds += *took;
    }
    report(state, seconds);
}

}  // namespace

BENCHMARK(BM_EncryptStreamAlone)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_LockFile)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_UnlockFile)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_AgeEncrypt)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
