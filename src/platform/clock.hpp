// Time as the program's logic sees it. Every reading of the clock and every sleep goes through
// this interface, so tests run on a fake clock and never sleep for real.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <stop_token>

namespace kelvaris::platform {

class Clock {
  public:
    virtual ~Clock() = default;
    // The wall clock in milliseconds since the Unix epoch; 0 when it reads earlier than 1970.
    virtual std::uint64_t now_ms() = 0;
    // A clock that never goes back and keeps counting while the computer sleeps; for deadlines.
    virtual std::chrono::nanoseconds monotonic() = 0;
    // Sleeps for the duration; returns false early when a stop is requested.
    virtual bool sleep_for(std::chrono::milliseconds duration, std::stop_token stop = {}) = 0;
};

}  // namespace kelvaris::platform
