// Watching how long the vault mutex is held: a thread that takes it again and again, as another
// command would, and keeps its longest wait.
#pragma once

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

#include "core/core.hpp"

namespace kelvaris::bench {

// Takes the vault mutex again and again, as another command would, keeping its longest wait.
class MutexProbe {
  public:
    explicit MutexProbe(core::Core& core) : core_(core) {
        thread_ = std::thread([this] { run(); });
        while (!running_.load()) std::this_thread::yield();
    }
    ~MutexProbe() {
        stop_ = true;
        thread_.join();
    }
    MutexProbe(const MutexProbe&) = delete;
    MutexProbe& operator=(const MutexProbe&) = delete;

    // The longest wait since the last call, in milliseconds.
    double take_longest() { return static_cast<double>(longest_ns_.exchange(0)) / 1e6; }

  private:
    using Clock = std::chrono::steady_clock;

    void run() {
        running_ = true;
        while (!stop_.load()) {
            const auto start = Clock::now();
            core_.vault.state.with(
                [](const core::VaultState& state) { benchmark::DoNotOptimize(state.busy.size()); });
            const auto waited =
                std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count();
            std::int64_t longest = longest_ns_.load();
            while (waited > longest && !longest_ns_.compare_exchange_weak(longest, waited)) {
            }
            // Leaves the mutex free most of the time, so what is watched is not slowed by the probe.
            const auto pause = Clock::now() + std::chrono::microseconds(20);
            while (Clock::now() < pause) {
            }
        }
    }

    core::Core& core_;
    std::atomic<bool> running_{false};
    std::atomic<bool> stop_{false};
    std::atomic<std::int64_t> longest_ns_{0};
    std::thread thread_;
};

}  // namespace kelvaris::bench
