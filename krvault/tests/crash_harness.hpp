// Crash points for tests: an operation runs in a child process that ends abruptly (_exit)
// right before its k-th step that changes something on disk.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <functional>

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

inline int crash_hook(DiskStep step, const char*) {
    if (!changes_disk(step)) return 0;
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

}  // namespace krvault::testing
