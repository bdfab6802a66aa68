// A clock that only moves when told to, or when someone sleeps on it: a sleep returns at once
// and moves both clocks forward by its length (a negative length is a sleep of none).
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "platform/clock.hpp"

namespace kelvaris::testing {

class FakeClock final : public platform::Clock {
  public:
    explicit FakeClock(std::uint64_t now_ms = 1'700'000'000'000) : wall_ms_(now_ms) {}

    std::uint64_t now_ms() override { return wall_ms_.load(); }
    std::chrono::nanoseconds monotonic() override { return std::chrono::nanoseconds(mono_ns_.load()); }

    bool sleep_for(std::chrono::milliseconds duration, std::stop_token stop) override {
        if (stop.stop_requested()) return false;
        std::function<void()> hook;
        {
            std::lock_guard lock(mutex_);
            sleeps_.push_back(duration);
            hook = on_sleep_;
        }
        advance(std::max(duration, std::chrono::milliseconds(0)));
        if (hook) hook();
        return !stop.stop_requested();
    }

    void advance(std::chrono::milliseconds by) {
        wall_ms_ += static_cast<std::uint64_t>(by.count());
        mono_ns_ += std::chrono::duration_cast<std::chrono::nanoseconds>(by).count();
    }
    void set_now_ms(std::uint64_t ms) { wall_ms_ = ms; }

    // Runs after every sleep, on the sleeping thread.
    void on_sleep(std::function<void()> hook) {
        std::lock_guard lock(mutex_);
        on_sleep_ = std::move(hook);
    }
    std::vector<std::chrono::milliseconds> sleeps() const {
        std::lock_guard lock(mutex_);
        return sleeps_;
    }

  private:
    std::atomic<std::uint64_t> wall_ms_;
    std::atomic<std::int64_t> mono_ns_{1'000'000'000};
    mutable std::mutex mutex_;
    std::vector<std::chrono::milliseconds> sleeps_;
    std::function<void()> on_sleep_;
};

}  // namespace kelvaris::testing
