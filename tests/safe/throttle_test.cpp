// The attempt throttle on a fake clock: the back-off, the clamp, both clock guards, the charge
// and its refund, the two stored copies and the unlock attempt's lifetime.
#include "safe/throttle.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "base/codec.hpp"
#include "core/safe_throttle.hpp"
#include "support/fake_clock.hpp"
#include "support/fake_credential_store.hpp"
#include "support/temp_dir.hpp"

namespace kelvaris::safe {
namespace {

using core::Throttle;

// A fixed wall-clock time and a monotonic reading taken at the same moment, both in milliseconds;
// failures recorded at this pair leave the anchor equal to (kNow, kMono), so each test can move
// either clock on its own.
constexpr std::uint64_t kNow = 1'700'000'000'000;
constexpr std::uint64_t kMono = 5'000'000;
// kHour is the longest wait the throttle ever asks for; kDay moves a clock far enough that only
// the cap or the clamp can explain the result.
constexpr std::uint64_t kHour = 3'600'000;
constexpr std::uint64_t kDay = 24 * kHour;

// Records count failures all at the same instant, so the resulting lock depends on the count
// alone; a count of 0 gives a default throttle.
Throttle after_failures(std::uint32_t count, std::uint64_t now = kNow, std::uint64_t mono = kMono) {
    Throttle throttle;
    for (std::uint32_t i = 0; i < count; ++i) throttle_record_failure(throttle, now, mono);
    return throttle;
}

// The first two failures cost nothing; from the third the wait starts at 30,000 ms and doubles
// with each failure, e.g. 9 failures give 30,000 × 2^6 = 1,920,000 ms. The tenth would give
// 3,840,000 ms, so from there it is held at kHour.
TEST(Throttle, WaitAfterEachFailure) {
    const std::vector<std::pair<std::uint32_t, std::uint64_t>> waits{
        {1, 0},      {2, 0},      {3, 30000},   {4, 60000},  {5, 120000}, {6, 240000},
        {7, 480000}, {8, 960000}, {9, 1920000}, {10, kHour}, {11, kHour}, {40, kHour},
    };
    for (const auto& [failures, wait] : waits) {
        const Throttle throttle = after_failures(failures);
        EXPECT_EQ(throttle.failures, failures);
        EXPECT_EQ(throttle_remaining_ms(throttle, kNow, kMono), wait) << failures;
        // With no wait, locked_until_ms stays 0 rather than being set to now.
        EXPECT_EQ(throttle.locked_until_ms, wait == 0 ? 0 : kNow + wait) << failures;
        EXPECT_EQ(throttle.last_failure_ms, kNow);
        EXPECT_EQ(throttle.anchor, std::make_pair(kNow, kMono));
        // The wait runs down with both clocks.
        if (wait > 0) {
            // The wait ends exactly at locked_until_ms: one millisecond before it, 1 ms remains,
            // and at it, none.
            EXPECT_EQ(throttle_remaining_ms(throttle, kNow + wait - 1, kMono + wait - 1), 1U);
        }
        EXPECT_EQ(throttle_remaining_ms(throttle, kNow + wait, kMono + wait), 0U) << failures;
    }
}

// The count stops at the largest uint32_t instead of wrapping to 0, which would otherwise restart
// the back-off at no wait.
TEST(Throttle, CountSaturatesAndTheWaitStaysAnHour) {
    Throttle throttle;
    throttle.failures = std::numeric_limits<std::uint32_t>::max() - 1;
    for (int i = 0; i < 2; ++i) {
        throttle_record_failure(throttle, kNow, kMono);
        EXPECT_EQ(throttle.failures, std::numeric_limits<std::uint32_t>::max());
        EXPECT_EQ(throttle.locked_until_ms, kNow + kHour);
        EXPECT_EQ(throttle_remaining_ms(throttle, kNow, kMono), kHour);
    }
    // Near the end of time nothing wraps.
    const std::uint64_t end = std::numeric_limits<std::uint64_t>::max() - 10;
    // end + kHour would pass the largest uint64_t, so locked_until_ms stops there. The clamp then
    // leaves it, since it lies only 10 ms ahead, and those 10 ms are what remain.
    throttle_record_failure(throttle, end, kMono);
    EXPECT_EQ(throttle.locked_until_ms, std::numeric_limits<std::uint64_t>::max());
    throttle_clamp(throttle, end);
    EXPECT_EQ(throttle_remaining_ms(throttle, end, kMono), 10U);
}

// Any time stored more than an hour past now is pulled back: locked_until_ms to now + kHour and
// last_failure_ms to now. Exactly an hour ahead, past times and zero are kept, and the count never
// changes.
TEST(Throttle, ClampCutsWhatLiesMoreThanAnHourAhead) {
    struct Case {
        std::uint64_t locked, last, locked_after, last_after;
    };
    const std::vector<Case> cases{
        {kNow + 10 * kHour, kNow + 10 * kHour, kNow + kHour, kNow},  // the clock was ahead, then corrected
        {kNow + kHour, kNow + kHour, kNow + kHour, kNow + kHour},    // exactly an hour stays
        {kNow + kHour + 1, kNow + kHour + 1, kNow + kHour, kNow},
        {kNow - 1, kNow - kDay, kNow - 1, kNow - kDay},  // the past is left alone
        {0, 0, 0, 0},
    };
    for (const auto& c : cases) {
        Throttle throttle{12, c.locked, c.last, std::nullopt};
        throttle_clamp(throttle, kNow);
        EXPECT_EQ(throttle.locked_until_ms, c.locked_after);
        EXPECT_EQ(throttle.last_failure_ms, c.last_after);
        EXPECT_EQ(throttle.failures, 12U);
    }
    // After the clamp, a lock stored ten hours ahead leaves exactly an hour to wait.
    Throttle ahead{12, kNow + 10 * kHour, kNow + 10 * kHour, std::nullopt};
    throttle_clamp(ahead, kNow);
    EXPECT_EQ(throttle_remaining_ms(ahead, kNow, kMono), kHour);
}

// Only the wall clock goes back here, while the monotonic clock stays at the anchor. A set-back of
// up to 5,000 ms is tolerated. Beyond that, the time back to the last failure is added to any
// lock, e.g. three failures and ten seconds back give 30,000 + 10,000 = 40,000 ms. A day back with
// four failures would exceed the cap, so kHour remains.
TEST(Throttle, ClockSetBack) {
    struct Case {
        std::uint32_t failures;
        std::uint64_t back;
        std::uint64_t remaining;
    };
    const std::vector<Case> cases{
        {4, kDay, kHour},                      // a day + 60,000 ms, capped
        {1, 60000, 60000}, {1, 5000, 0},       // within the slack
        {1, 5001, 5001},   {3, 10000, 40000},  // ten seconds back and the 30-second lock
        {4, 10000, 70000},
    };
    for (const auto& c : cases) {
        const Throttle throttle = after_failures(c.failures);
        const std::uint64_t now = kNow - c.back;
        EXPECT_EQ(throttle_remaining_ms(throttle, now, kMono), c.remaining) << c.failures << " " << c.back;
        // The same after a restart (no anchor).
        Throttle restarted = throttle;
        restarted.anchor.reset();
        EXPECT_EQ(throttle_remaining_ms(restarted, now, 0), c.remaining) << c.failures << " " << c.back;
    }
    // Clamped first, as the callers do, a day back still waits the hour.
    Throttle clamped = after_failures(4);
    throttle_clamp(clamped, kNow - kDay);
    EXPECT_EQ(throttle_remaining_ms(clamped, kNow - kDay, kMono), kHour);
}

// Six failures give a 240,000 ms lock. A wall clock up to 120,000 ms ahead is believed. Further
// ahead, only the monotonic time since the anchor counts, e.g. an hour ahead with one real second
// gives 240,000 − 1,000 = 239,000 ms.
TEST(Throttle, ClockSetForwardWithinARun) {
    const Throttle throttle = after_failures(6);
    struct Case {
        std::uint64_t wall_ahead, mono_ahead, remaining;
    };
    const std::vector<Case> cases{
        {kHour, 0, 240000},     // an hour forward right after the 6th failure
        {kHour, 1000, 239000},  // and a second really passed
        {120000, 0, 120000},    // two minutes is within the slack: taken as passed
        {120001, 0, 240000},    // beyond it: monotonic time counts
        {kHour, 240000, 0},     // the lock really ran out
        {60000, 60000, 180000},
    };
    for (const auto& c : cases)
        EXPECT_EQ(throttle_remaining_ms(throttle, kNow + c.wall_ahead, kMono + c.mono_ahead), c.remaining)
            << c.wall_ahead << " " << c.mono_ahead;
    // After a restart there is no anchor, and the clock's word is taken.
    Throttle restarted = throttle;
    restarted.anchor.reset();
    EXPECT_EQ(throttle_remaining_ms(restarted, kNow + kHour, 0), 0U);
}

// A charge made during a lock returns the remaining ms (30,000 − 1,000 = 29,000) and leaves every
// field as it was.
TEST(Throttle, ChargeRefusesWhileLockedAndChangesNothing) {
    Throttle throttle = after_failures(3);
    const Throttle before = throttle;
    EXPECT_EQ(throttle_charge(throttle, kNow + 1000, kMono + 1000), 29000U);
    EXPECT_EQ(throttle, before);

    // Refused, the clamp still applies.
    Throttle ahead{5, kNow + 10 * kHour, kNow, std::nullopt};
    EXPECT_EQ(throttle_charge(ahead, kNow, kMono), kHour);
    EXPECT_EQ(ahead, (Throttle{5, kNow + kHour, kNow, std::nullopt}));

    // Once the wait is over, the charge counts a failure.
    EXPECT_EQ(throttle_charge(throttle, kNow + 30000, kMono + 30000), std::nullopt);
    EXPECT_EQ(throttle.failures, 4U);
    EXPECT_EQ(throttle.locked_until_ms, kNow + 30000 + 60000);
    EXPECT_EQ(throttle.anchor, std::make_pair(kNow + 30000, kMono + 30000));
}

// Each prior count has an expired lock an hour later; with 9 failures that lock was 1,920,000 ms.
// The charge therefore succeeds, and refunding against the snapshot restores it exactly.
TEST(Throttle, RefundRestoresTheLockOutUnlessAnotherFailureCame) {
    for (const std::uint32_t prior : {0U, 2U, 3U, 9U}) {
        Throttle throttle = after_failures(prior);
        const std::uint64_t now = kNow + kHour, mono = kMono + kHour;
        throttle_clamp(throttle, now);
        const Throttle snapshot = throttle;
        ASSERT_EQ(throttle_charge(throttle, now, mono), std::nullopt) << prior;
        refund_attempt(throttle, snapshot);
        EXPECT_EQ(throttle, snapshot) << prior;

        // A face or code failure recorded during the answer check stays.
        ASSERT_EQ(throttle_charge(throttle, now, mono), std::nullopt);
        // A failure recorded between charge and refund brings the count to prior + 2. The refund
        // then takes back only the charge's one and keeps the lock fields this failure set.
        throttle_record_failure(throttle, now + 500, mono + 500);
        const Throttle with_parallel = throttle;
        refund_attempt(throttle, snapshot);
        EXPECT_EQ(throttle.failures, prior + 1);
        EXPECT_EQ(throttle.locked_until_ms, with_parallel.locked_until_ms);
        EXPECT_EQ(throttle.last_failure_ms, with_parallel.last_failure_ms);
        EXPECT_EQ(throttle.anchor, with_parallel.anchor);
    }
    // Refunding a default throttle against a default snapshot leaves it default.
    Throttle zero;
    refund_attempt(zero, Throttle{});
    EXPECT_EQ(zero, Throttle{});
}

// An attempt is found for 300,000 ms after it was made, that moment included. The id must match
// exactly: a shorter, longer, upper-cased or empty id finds nothing. A wall clock set back finds
// it as if no time had passed.
TEST(Throttle, AttemptLivesFiveMinutes) {
    core::SafeInner inner;
    const std::string id = "sa-0123456789abcdef01234567";
    EXPECT_EQ(find_attempt(inner, id, kNow), nullptr);
    inner.attempt = core::UnlockAttempt{id, kNow, 0, false, false};
    struct Case {
        std::string id;
        std::uint64_t now;
        bool found;
    };
    const std::vector<Case> cases{
        {id, kNow, true},
        {id, kNow + 300000, true},
        {id, kNow + 300001, false},
        {id, kNow - kDay, true},  // a clock set back counts as no time passed
        {"sa-0123456789abcdef0123456", kNow, false},
        {id + "8", kNow, false},
        {"SA-0123456789ABCDEF01234567", kNow, false},
        {"", kNow, false},
    };
    // On a match the pointer is the stored attempt itself, not a copy.
    for (const auto& c : cases)
        EXPECT_EQ(find_attempt(inner, c.id, c.now), c.found ? &*inner.attempt : nullptr)
            << c.id << " " << c.now;
}

// Each test gets its own temporary folder, a fake clock at kNow and a fake keyring, all wired into
// a SafeState that starts with an empty throttle.
class ThrottleStore : public testing::TempDirTest {
  protected:
    std::shared_ptr<testing::FakeClock> clock_ = std::make_shared<testing::FakeClock>(kNow);
    std::shared_ptr<testing::FakeCredentialStore> keyring_ = std::make_shared<testing::FakeCredentialStore>();
    core::SafeState state_{dir_.path(), keyring_, clock_, Throttle{}};

    // The keyring holds the throttle as Base64 text, which is parsed with the same reader as the
    // file. A missing entry or text that will not decode gives no value.
    std::optional<Throttle> keyring_copy() const {
        const auto text = keyring_->get(core::kSafeThrottleEntry);
        if (!text) return std::nullopt;
        const auto bytes = codec::base64_decode(*text);
        if (!bytes) return std::nullopt;
        return core::read_safe_throttle({reinterpret_cast<const char*>(bytes->data()), bytes->size()});
    }
    // The error_code overload keeps exists from throwing, and a missing file gives no value.
    std::optional<Throttle> file_copy() const {
        std::error_code error;
        if (!std::filesystem::exists(dir_.path() / core::kSafeThrottleFile, error)) return std::nullopt;
        return core::read_safe_throttle(testing::read_file(dir_.path() / core::kSafeThrottleFile));
    }
};

// The fake monotonic clock starts at 1,000 ms and moves only with advance; setting the wall clock
// leaves it alone.
TEST_F(ThrottleStore, MonotonicMillisecondsComeFromTheClock) {
    const std::uint64_t start = monotonic_ms(state_);
    EXPECT_EQ(start, 1000U);  // the fake's monotonic clock starts at one second
    clock_->advance(std::chrono::milliseconds(1234));
    EXPECT_EQ(monotonic_ms(state_), start + 1234);
    clock_->set_now_ms(kNow + kDay);  // the wall clock alone
    EXPECT_EQ(monotonic_ms(state_), start + 1234);
}

// Both copies store the count and both times but no anchor, which the JSON text shows is not
// written.
TEST_F(ThrottleStore, SavesBothCopiesOfTheCurrentState) {
    state_.inner.with([](core::SafeInner& inner) { inner.throttle = after_failures(4); });
    save_safe_throttle(state_);
    const Throttle stored{4, kNow + 60000, kNow, std::nullopt};
    EXPECT_EQ(file_copy(), stored);
    EXPECT_EQ(keyring_copy(), stored);
    EXPECT_EQ(testing::read_file(dir_.path() / core::kSafeThrottleFile),
              R"({"failures":4,"lockedUntilMs":1700000060000,"lastFailureMs":1700000000000})");

    // A reset is saved over it.
    state_.inner.with([](core::SafeInner& inner) { inner.throttle = Throttle{}; });
    save_safe_throttle(state_);
    EXPECT_EQ(file_copy(), Throttle{});
    EXPECT_EQ(keyring_copy(), Throttle{});
}

// When the keyring refuses the write, the file copy is still saved and the keyring has no entry.
TEST_F(ThrottleStore, EachCopyIsWrittenWhenTheOtherFails) {
    state_.inner.with([](core::SafeInner& inner) { inner.throttle = after_failures(3); });
    keyring_->fail(testing::FakeCredentialStore::Op::write, core::kSafeThrottleEntry);
    save_safe_throttle(state_);
    EXPECT_EQ(file_copy()->failures, 3U);
    EXPECT_FALSE(keyring_copy().has_value());
    keyring_->succeed();

    // The file cannot be written (a folder holds its name): the keyring copy still goes.
    std::filesystem::remove(dir_.path() / core::kSafeThrottleFile);
    std::filesystem::create_directories(dir_.path() / core::kSafeThrottleFile / "in the way");
    state_.inner.with([](core::SafeInner& inner) { inner.throttle = after_failures(5); });
    save_safe_throttle(state_);
    EXPECT_EQ(keyring_copy()->failures, 5U);
    EXPECT_TRUE(std::filesystem::is_directory(dir_.path() / core::kSafeThrottleFile));
}

}  // namespace
}  // namespace kelvaris::safe
