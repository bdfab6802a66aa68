// What every platform::Clock must do. The environment gives:
//   std::shared_ptr<platform::Clock> clock();
//   void let_time_pass(std::chrono::milliseconds);
//       real time passes, or the fake is moved on; may be called from another thread
//   void stop_during_next_sleep(std::stop_source);
//       the stop is requested while the next sleep on the clock is under way
// No case asserts how long anything took: only order, and that a sleep is at least as long as
// asked. A clock that ignored a stop would make a case hang until the test's time limit.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "contract/contract.hpp"
#include "platform/clock.hpp"

namespace kelvaris::contract {

using namespace std::chrono_literals;

// Longer than any test run: a sleep of this length ends only by a stop.
inline constexpr std::chrono::milliseconds kForever = std::chrono::hours(24);

template <class Environment>
class ClockContract : public ContractTest<Environment> {};

TYPED_TEST_SUITE_P(ClockContract);

TYPED_TEST_P(ClockContract, NowIsMillisecondsSinceTheEpoch) {
    // 2020-01-01 and 2200-01-01: seconds or microseconds would fall outside.
    const std::uint64_t now = this->env_.clock()->now_ms();
    EXPECT_GE(now, 1'577'836'800'000u);
    EXPECT_LT(now, 7'258'118'400'000u);
}

TYPED_TEST_P(ClockContract, MonotonicCountsTheTimeThatPasses) {
    const auto clock = this->env_.clock();
    for (const auto passing : {1ms, 30ms}) {
        const auto before = clock->monotonic();
        this->env_.let_time_pass(passing);
        EXPECT_GE(clock->monotonic() - before, passing) << passing.count() << " ms";
    }
}

TYPED_TEST_P(ClockContract, MonotonicNeverGoesBackOnAnyThread) {
    const auto clock = this->env_.clock();
    std::atomic<bool> went_back = false;
    std::atomic<int> readers_done = 0;
    std::vector<std::thread> readers;
    for (int i = 0; i < 4; ++i) {
        readers.emplace_back([&] {
            auto last = clock->monotonic();
            for (int read = 0; read < 20000; ++read) {
                const auto now = clock->monotonic();
                if (now < last) went_back = true;
                last = now;
            }
            ++readers_done;
        });
    }
    // Time moves on while they read, by both of the ways a clock is moved.
    while (readers_done < 4) {
        this->env_.let_time_pass(1ms);
        EXPECT_TRUE(clock->sleep_for(1ms));
    }
    for (auto& reader : readers) reader.join();
    EXPECT_FALSE(went_back);
}

TYPED_TEST_P(ClockContract, ASleepWithoutAStopRunsItsWholeLength) {
    const auto clock = this->env_.clock();
    std::stop_source never_stopped;
    struct Case {
        std::chrono::milliseconds duration;
        std::chrono::milliseconds at_least;
    };
    // A duration already past, as a deadline minus now can be, is a sleep of none.
    const Case cases[] = {{0ms, 0ms}, {1ms, 1ms}, {20ms, 20ms}, {-5ms, 0ms}, {-kForever, 0ms}};
    for (const auto& [duration, at_least] : cases) {
        for (const std::stop_token& stop : {std::stop_token{}, never_stopped.get_token()}) {
            const auto before = clock->monotonic();
            EXPECT_TRUE(clock->sleep_for(duration, stop)) << duration.count() << " ms";
            EXPECT_GE(clock->monotonic() - before, at_least) << duration.count() << " ms";
        }
    }
}

TYPED_TEST_P(ClockContract, ASleepWhoseStopIsAlreadyRequestedReturnsFalse) {
    const auto clock = this->env_.clock();
    std::stop_source stopped;
    stopped.request_stop();
    for (const auto duration : {0ms, 1ms, kForever}) {
        EXPECT_FALSE(clock->sleep_for(duration, stopped.get_token())) << duration.count() << " ms";
    }
}

TYPED_TEST_P(ClockContract, AStopDuringASleepEndsItWithFalse) {
    const auto clock = this->env_.clock();
    std::stop_source stop;
    this->env_.stop_during_next_sleep(stop);
    EXPECT_FALSE(clock->sleep_for(kForever, stop.get_token()));
    // The clock is still usable, and the stop belonged to that sleep only.
    std::stop_source next;
    EXPECT_TRUE(clock->sleep_for(1ms, next.get_token()));
}

REGISTER_TYPED_TEST_SUITE_P(ClockContract, NowIsMillisecondsSinceTheEpoch, MonotonicCountsTheTimeThatPasses,
                            MonotonicNeverGoesBackOnAnyThread, ASleepWithoutAStopRunsItsWholeLength,
                            ASleepWhoseStopIsAlreadyRequestedReturnsFalse, AStopDuringASleepEndsItWithFalse);

}  // namespace kelvaris::contract
