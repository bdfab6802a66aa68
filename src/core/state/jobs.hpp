// Core's part for the program's work and its end: the job registry, the stopping flag, and the
// start-up sweep's completion.
//
// Locks: the registry has one mutex of its own (see core/jobs.hpp); the flags are atomics. The
// registry and the sweep flag are shared, so that a job or a thread can outlive the call that
// started it.
#pragma once

#include <atomic>
#include <memory>

#include "core/jobs.hpp"

namespace kelvaris::core {

struct JobsState {
    const std::shared_ptr<JobRegistry> registry = std::make_shared<JobRegistry>();
    // The program is ending: background threads stop and windows may close.
    std::atomic<bool> stopping{false};
    // Set once the start-up sweep of temporary files has finished; shared with that thread.
    const std::shared_ptr<std::atomic<bool>> temp_sweep_done = std::make_shared<std::atomic<bool>>(false);
};

}  // namespace kelvaris::core
