// Crash points for tests: an operation runs in a child process that ends abruptly (_exit)
// right before its k-th step that changes something on disk.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <optional>
#include <string>

#include "krvault/io.hpp"

namespace krvault::testing {

inline constexpr int kCrashed = 77;

inline bool changes_disk(DiskStep step) {
    switch (step) {
        case DiskStep::stat:
        case DiskStep::open:
        case DiskStep::read:
            return false;
        default:
            return true;
    }
}

// State of the child process: it only ever runs one operation.
struct CrashState {
    int crash_at = 0;
    int steps = 0;
    bool hard_links = true;
};

inline CrashState& crash_state() {
    static CrashState state;
    return state;
}

inline int crash_hook(const DiskEvent& event) {
    const DiskStep step = event.step;
    if (event.after || !changes_disk(step)) return 0;
    CrashState& state = crash_state();
    if (++state.steps == state.crash_at) ::_exit(kCrashed);
    // A volume without hard links: publishing has to move the file.
    if (step == DiskStep::link && !state.hard_links) return EPERM;
    return 0;
}

// Runs `operation` in a child that ends before its k-th disk step. True when it crashed,
// false when it got through (successfully: a failure fails the test).
inline bool run_crashing_at(int k, bool hard_links, const std::function<bool()>& operation) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        crash_state() = CrashState{k, 0, hard_links};
        set_disk_hook(&crash_hook);
        ::_exit(operation() ? 0 : 1);
    }
    int status = 0;
    EXPECT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status));
    const int code = WEXITSTATUS(status);
    EXPECT_TRUE(code == 0 || code == kCrashed) << "the operation failed at crash point " << k;
    return code == kCrashed;
}

// Runs the operation for every crash point k = 1, 2, ... below `limit`: `prepare` sets up the
// starting state, the child ends before its k-th disk step, and `check(k, finished)` looks at
// what is left. Stops once the operation gets through or a check fails. Returns the last k
// (k - 1 crash points were taken, recorded as the test's "crash_points"), or nothing when
// `prepare` failed fatally.
inline std::optional<int> crash_at_every_point(int limit, bool hard_links,
                                               const std::function<void()>& prepare,
                                               const std::function<bool()>& operation,
                                               const std::function<void(int k, bool finished)>& check) {
    int k = 1;
    for (; k < limit; ++k) {
        prepare();
        if (::testing::Test::HasFatalFailure()) return std::nullopt;
        const bool crashed = run_crashing_at(k, hard_links, operation);
        check(k, !crashed);
        if (::testing::Test::HasFailure() || !crashed) break;
    }
    ::testing::Test::RecordProperty("crash_points", k - 1);
    return k;
}

// The cases every crash test runs: locking and unlocking, with and without hard links.
enum class Operation { lock, unlock };

struct CrashParams {
    Operation operation;
    bool hard_links;
};

// Test names carry the case's own name, not the bytes of the struct.
inline void PrintTo(const CrashParams& p, std::ostream* os) {
    *os << (p.operation == Operation::lock ? "lock" : "unlock")
        << (p.hard_links ? "" : " without hard links");
}

inline auto every_crash_case() {
    return ::testing::Values(CrashParams{Operation::lock, true}, CrashParams{Operation::unlock, true},
                             CrashParams{Operation::lock, false}, CrashParams{Operation::unlock, false});
}

inline std::string crash_case_name(const ::testing::TestParamInfo<CrashParams>& info) {
    return std::string(info.param.operation == Operation::lock ? "Lock" : "Unlock") +
           (info.param.hard_links ? "" : "WithoutHardLinks");
}

}  // namespace krvault::testing
