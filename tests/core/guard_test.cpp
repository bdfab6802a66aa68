// The attempt guard's arithmetic: waits, the clamp of unjustified locks, saturation, and the
// stored form.
#include "core/guard.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace kelvaris::core {
namespace {

// A fixed clock in milliseconds, so every expected lock end is an exact sum; kDay is 86,400,000
// ms.
constexpr std::uint64_t kNow = 1'700'000'000'000;
// The largest count and time values, used to check that counting and lock ends saturate instead of
// wrapping.
constexpr std::uint32_t kMaxFailures = std::numeric_limits<std::uint32_t>::max();
constexpr std::uint64_t kMaxTime = std::numeric_limits<std::uint64_t>::max();
constexpr std::uint64_t kDay = 86'400'000;
constexpr std::uint64_t kYear = 365 * kDay;

// Failures 1 to 4 cost nothing. The fifth waits 30000 ms and each further failure doubles the
// wait: 6 → 60000, 9 → 480000. At 10 the doubling would give 960000, so every count from 10 on is
// capped at 900000.
TEST(LockoutWait, FourFreeThenDoublingFromHalfAMinuteToAQuarterHour) {
    const struct {
        std::uint32_t failures;
        std::uint64_t wait;
    } cases[] = {
        {0, 0},        {1, 0},
        {4, 0},        {5, 30000},
        {6, 60000},    {7, 120000},
        {8, 240000},   {9, 480000},
        {10, 900000},  {11, 900000},
        {21, 900000},  {22, 900000},
        {100, 900000}, {kMaxFailures, 900000},
    };
    for (const auto& c : cases) EXPECT_EQ(lockout_wait_ms(c.failures), c.wait) << c.failures;
}

// charge_attempt first clamps a lock that lies beyond now plus the wait the current count allows.
// It then either refuses, leaving the guard alone and returning retry_ms = lock end − now, or
// counts the attempt and sets the lock end to now + lockout_wait_ms(new count). For example, {7,
// now + day} is clamped to now + 120000 and refused with 120000. When the new wait is 0, the lock
// end is 0.
TEST(ChargeAttempt, ChargesRefusesAndClamps) {
    const struct Case {
        const char* what;
        Guard before;
        std::uint64_t now;
        Charge charge;
        Guard after;
    } cases[] = {
        {"first attempt", {0, 0}, kNow, {false, 0}, {1, 0}},
        {"fourth is still free", {3, 0}, kNow, {false, 0}, {4, 0}},
        {"fifth locks for 30 s", {4, 0}, kNow, {false, 0}, {5, kNow + 30000}},
        {"sixth within the wait is refused, not counted",
         {5, kNow + 30000},
         kNow + 1000,
         {true, 29000},
         {5, kNow + 30000}},
        {"sixth after the wait locks for a minute",
         {5, kNow + 30000},
         kNow + 30000,
         {false, 0},
         {6, kNow + 90000}},
        {"tenth reaches the ceiling", {9, 0}, kNow, {false, 0}, {10, kNow + 900000}},
        {"eleventh stays at the ceiling", {10, 0}, kNow, {false, 0}, {11, kNow + 900000}},
        {"a year-ahead lock with no failures is dropped and the attempt is the first",
         {0, kNow + kYear},
         kNow,
         {false, 0},
         {1, 0}},
        {"a day-ahead lock after seven failures is cut to two minutes",
         {7, kNow + kDay},
         kNow,
         {true, 120000},
         {7, kNow + 120000}},
        {"a clock set back an hour: the old lock is cut to what the count allows",
         {5, kNow + 30000},
         kNow - 3'600'000,
         {true, 30000},
         {5, kNow - 3'600'000 + 30000}},
        {"the count saturates", {kMaxFailures, 0}, kNow, {false, 0}, {kMaxFailures, kNow + 900000}},
        {"a lock at the end of time refuses",
         {kMaxFailures, kMaxTime},
         kMaxTime - 5,
         {true, 5},
         {kMaxFailures, kMaxTime}},
        {"the lock's end saturates", {6, 0}, kMaxTime - 10, {false, 0}, {7, kMaxTime}},
        {"a clock before 1970 reads 0", {4, 0}, 0, {false, 0}, {5, 30000}},
    };
    // Each case works on a copy of the guard, so the check covers both the returned Charge and the
    // guard it leaves behind.
    for (const Case& c : cases) {
        Guard guard = c.before;
        const Charge charge = charge_attempt(guard, c.now);
        EXPECT_EQ(charge.refused, c.charge.refused) << c.what;
        EXPECT_EQ(charge.retry_ms, c.charge.retry_ms) << c.what;
        EXPECT_EQ(guard, c.after) << c.what;
    }
}

// Clamps the same way charge_attempt does but never counts. An unjustified lock becomes now, as
// with {2, now + year} → {2, now}, rather than 0.
TEST(RemainingWait, ClampsWithoutCountingAnything) {
    const struct Case {
        const char* what;
        Guard before;
        std::uint64_t wait;
        Guard after;
    } cases[] = {
        {"no lock", {3, 0}, 0, {3, 0}},
        {"a running lock", {5, kNow + 12345}, 12345, {5, kNow + 12345}},
        {"a lock that has ended", {5, kNow - 1}, 0, {5, kNow - 1}},
        {"an unjustified lock is dropped", {2, kNow + kYear}, 0, {2, kNow}},
        {"a lock beyond the ceiling is cut", {12, kNow + kDay}, 900000, {12, kNow + 900000}},
    };
    for (const Case& c : cases) {
        Guard guard = c.before;
        EXPECT_EQ(remaining_wait(guard, kNow), c.wait) << c.what;
        EXPECT_EQ(guard, c.after) << c.what;
    }
}

// Takes one failure off, never going below 0, and recomputes the lock from now. {7, …} becomes {6,
// now + 60000}, and {5, …} becomes {4, 0} because four failures are free.
TEST(GiveBackAttempt, TakesOneOffAndRecomputesTheLock) {
    const struct Case {
        Guard before;
        Guard after;
    } cases[] = {
        {{0, 0}, {0, 0}},
        {{1, 0}, {0, 0}},
        {{5, kNow + 30000}, {4, 0}},
        {{7, kNow + 120000}, {6, kNow + 60000}},
        {{kMaxFailures, kNow}, {kMaxFailures - 1, kNow + 900000}},
    };
    for (const Case& c : cases) {
        Guard guard = c.before;
        give_back_attempt(guard, kNow);
        EXPECT_EQ(guard, c.after) << c.before.failures;
    }
}

// The written form is compact JSON with failures before lockedUntilMs. The largest values show
// that the full 32-bit and 64-bit ranges are written as plain integers and read back exactly.
TEST(WriteGuard, CompactKeysInOrderAndReadBack) {
    const struct Case {
        Guard guard;
        const char* text;
    } cases[] = {
        {{0, 0}, R"({"failures":0,"lockedUntilMs":0})"},
        {{2, 0}, R"({"failures":2,"lockedUntilMs":0})"},
        {{kMaxFailures, kMaxTime}, R"({"failures":4294967295,"lockedUntilMs":18446744073709551615})"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(write_guard(c.guard), c.text);
        EXPECT_EQ(read_guard(write_guard(c.guard)), c.guard);
    }
}

}  // namespace
}  // namespace kelvaris::core
