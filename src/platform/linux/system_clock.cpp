/*
 * A Clock backed by the system: wall time in milliseconds since the epoch, a monotonic reading
 * from the boot-time clock, and sleeps that a stop request cuts short.
 */
#include "platform/linux/system_clock.hpp"

#include <time.h>

#include <condition_variable>
#include <mutex>

namespace kelvaris::platform {
namespace {

class SystemClock final : public Clock {
  public:
    std::uint64_t now_ms() override {
        const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
        // A wall clock set before the epoch reads as 0 instead of wrapping the unsigned value.
        return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
    }

    std::chrono::nanoseconds monotonic() override {
        timespec now{};
        ::clock_gettime(CLOCK_BOOTTIME, &now);
        return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
    }

    bool sleep_for(std::chrono::milliseconds duration, std::stop_token stop) override {
        std::mutex mutex;
        std::condition_variable_any woken;
        std::unique_lock lock(mutex);
        woken.wait_for(lock, stop, duration, [] { return false; });
        // True when the whole duration passed; false when a stop request ended the wait.
        return !stop.stop_requested();
    }
};

}  // namespace

std::shared_ptr<Clock> system_clock() {
    static const auto clock = std::make_shared<SystemClock>();
    return clock;
}

}  // namespace kelvaris::platform
