// The answer check that opens the Safe: the order of its refusals, the throttle's charge and
// refund, a lock during the derivation, and the session it installs.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>

#include "core/safe_throttle.hpp"
#include "safe/contexts.hpp"
#include "safe/open.hpp"
#include "safe/safe.hpp"
#include "safe/safe_fixture.hpp"
#include "safe/status.hpp"
#include "safe/unlock_hook.hpp"
#include "support/fake_core.hpp"

namespace kelvaris {
namespace {

using Op = testing::FakeCredentialStore::Op;

// Public: the table's arrangements act on the test.
class UnlockSafeTest : public testing::TempDirTest {
  public:
    // Each test starts with a Safe already made in the temporary folder from the standard answers,
    // index_ and the cheap KDF, so the tests only arrange the attempt and the throttle before
    // unlocking.
    UnlockSafeTest() {
        made_ = testing::make_test_safe(safe(), testing::safe_answers(), {index_, testing::kCheapKdf, {}});
    }
    // Clears the post-derivation hook so that a lambda capturing one test's locals by reference is
    // never called after that test's frame is gone.
    ~UnlockSafeTest() override { safe::set_unlock_test_hook_after_derivation({}); }

    core::SafeState& safe() { return core_->safe; }
    std::uint64_t now() { return fakes_.clock->now_ms(); }
    // Marks the face and code levels for id_ at the fake clock's current time; passing false for
    // either leaves that level unpassed, which is how the out-of-order refusal is reached.
    void pass_levels(bool face_ok = true, bool code_ok = true) {
        testing::pass_safe_levels(safe(), id_, now(), face_ok, code_ok);
    }
    // Every call uses the fixture's attempt id, so an attempt made under any other id is not
    // found.
    safe::VerifyResult unlock(const safe::SafeSecrets& secrets, bool capture = false) {
        return safe::unlock_safe(*core_, id_, secrets, capture);
    }
    // Returns a copy taken through inner.with, so a snapshot taken before an unlock keeps its
    // values while unlock_safe changes the live throttle.
    core::Throttle throttle() {
        return safe().inner.with([](const core::SafeInner& inner) { return inner.throttle; });
    }
    std::optional<core::UnlockAttempt> attempt() {
        return safe().inner.with([](const core::SafeInner& inner) { return inner.attempt; });
    }
    // Builds the expected result of a refusal: only reason and message are set, and every other
    // field keeps its default, so a whole-result comparison also expects those defaults.
    static safe::VerifyResult refusal(std::string reason, std::optional<std::string> message = std::nullopt) {
        safe::VerifyResult result;
        result.reason = std::move(reason);
        result.message = std::move(message);
        return result;
    }

    // Declared before core_ because make_fake_core reads these fakes while core_ is initialised;
    // moving it below would hand make_fake_core unbuilt services.
    testing::FakeServices fakes_;
    std::shared_ptr<core::Core> core_ = testing::make_fake_core(fakes_, dir_);
    core::Index index_ = testing::safe_index(3, 2);
    testing::MadeSafe made_;
    // A fresh attempt id per test, used by pass_levels and unlock alike.
    std::string id_ = testing::new_safe_attempt_id();
};

// Every case here is refused before the key derivation, so none may charge the throttle, write the
// throttle entry to the credential store or open the Safe.
TEST_F(UnlockSafeTest, RefusalsBeforeTheDerivationCostNothing) {
    struct Case {
        const char* name;
        std::function<void(UnlockSafeTest&)> arrange;
        safe::SafeSecrets secrets;
        safe::VerifyResult expected;
        bool levels_kept;  // the attempt keeps its face and code levels
    };
    const auto answers = testing::safe_answers();
    // The cases show the order of the checks: an empty password is refused even with both levels
    // passed and leaves them passed, while the later refusals clear the levels of an attempt they
    // find.
    const Case cases[] = {
        {"an empty password", [](UnlockSafeTest& t) { t.pass_levels(); }, testing::safe_answers(""),
         refusal("invalid", "Enter your password."), true},
        {"no attempt", [](UnlockSafeTest&) {}, answers, refusal("noAttempt"), false},
        {"an attempt past its five minutes",
         [](UnlockSafeTest& t) { testing::pass_safe_levels(t.safe(), t.id_, t.now() - 300001); }, answers,
         refusal("noAttempt"), true},
        {"another attempt's id",
         [](UnlockSafeTest& t) {
             // Passes the levels under a newly made id, so an attempt exists but is not the one
             // unlock looks up.
             testing::pass_safe_levels(t.safe(), testing::new_safe_attempt_id(), t.now());
         },
         answers, refusal("noAttempt"), true},
        {"the face but no code", [](UnlockSafeTest& t) { t.pass_levels(true, false); }, answers,
         refusal("outOfOrder"), false},
        {"safe.json deleted",
         [](UnlockSafeTest& t) {
             // Deleting the header after the levels pass lets the check reach the header read and
             // fail there.
             t.pass_levels();
             std::filesystem::remove(t.safe().folder / safe::kHeaderFile);
         },
         answers, refusal("invalid"), false},
        {"another computer's device key",
         [](UnlockSafeTest& t) {
             // A device key generated in a separate store is copied over the real entry, so a key
             // is present but is not the one the Safe was made with; it is refused like having no
             // key at all.
             t.pass_levels();
             testing::FakeCredentialStore elsewhere;
             (void)safe::get_or_create_device_key(elsewhere);
             t.fakes_.credentials->put(safe::kDeviceKeyEntry, *elsewhere.get(safe::kDeviceKeyEntry));
         },
         answers, refusal("notThisComputer"), false},
        {"no device key",
         [](UnlockSafeTest& t) {
             t.pass_levels();
             (void)t.fakes_.credentials->remove(safe::kDeviceKeyEntry);
         },
         answers, refusal("notThisComputer"), false},
        {"a locked keyring",
         [](UnlockSafeTest& t) {
             t.pass_levels();
             // A read failure on the device key entry reports the store's own text behind
             // "Keychain: " instead of notThisComputer.
             t.fakes_.credentials->fail(Op::read, safe::kDeviceKeyEntry, "the collection is locked");
         },
         answers, refusal("invalid", "Keychain: the collection is locked"), false},
    };
    // Each case resets the shared state: the attempt is dropped, injected credential failures are
    // lifted before the Safe is rebuilt, and the rebuild restores a header or device key the
    // previous case removed or replaced.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        safe().inner.with([](core::SafeInner& inner) { inner.attempt.reset(); });
        fakes_.credentials->succeed();
        made_ = testing::make_test_safe(safe(), testing::safe_answers(), {index_, testing::kCheapKdf, {}});
        c.arrange(*this);
        // Snapshot of the attempt before the unlock, used below to tell which levels each refusal
        // kept.
        const auto before = attempt();

        auto result = unlock(c.secrets, true);

        // The header reader's message ends with text that depends on the failure, so only its
        // prefix is checked and the message is then cleared to let the whole-result comparison use
        // refusal("invalid").
        if (std::string_view(c.name) == "safe.json deleted") {
            ASSERT_TRUE(result.message);
            EXPECT_TRUE(result.message->starts_with("The Safe's data could not be read: safe.json: "))
                << *result.message;
            result.message.reset();
        }
        EXPECT_EQ(result, c.expected);
        EXPECT_EQ(throttle(), core::Throttle{});
        EXPECT_FALSE(fakes_.credentials->wrote(core::kSafeThrottleEntry));
        EXPECT_FALSE(safe::safe_is_open(*core_));
        const auto after = attempt();
        // No refusal here creates or removes an attempt; for example the stale attempt stays,
        // still holding its levels.
        ASSERT_EQ(after.has_value(), before.has_value());
        if (after) {
            // A level survives only where the case keeps levels and it was set before; with face
            // but no code, face_ok goes from true to false.
            EXPECT_EQ(after->face_ok, c.levels_kept && before->face_ok);
            EXPECT_EQ(after->code_ok, c.levels_kept && before->code_ok);
        }
    }
}

TEST_F(UnlockSafeTest, TheThirdWrongAnswersWaitThirtySecondsAndRightAnswersAreThenRefused) {
    auto wrong = testing::safe_answers();
    wrong.toys = {19, 11, 4};  // the right toys in another order
    // The first two failures return no wait and the third returns 30000 ms, with the fake clock
    // standing still across the loop.
    for (std::uint64_t expected_wait : {0u, 0u, 30000u}) {
        pass_levels();
        const auto result = unlock(wrong, true);
        EXPECT_EQ(result.reason, "wrongAnswers");
        EXPECT_EQ(result.message, "One or more answers are wrong.");
        EXPECT_TRUE(result.capture_intruder);
        EXPECT_EQ(result.retry_after_ms, expected_wait);
        // The attempt stays with its id, restarted, its levels to pass again.
        const auto now_attempt = attempt();
        ASSERT_TRUE(now_attempt);
        EXPECT_EQ(now_attempt->id, id_);
        EXPECT_FALSE(now_attempt->face_ok || now_attempt->code_ok);
        EXPECT_EQ(now_attempt->photo_requests, 1u);  // pass_levels starts each with none
    }
    // The throttle file matches: three failures, now() + 30000 as its second field and now() as
    // the last failure, so a restart would see the same wait.
    EXPECT_EQ(throttle().failures, 3u);
    EXPECT_EQ(core::read_safe_throttle(testing::read_file(safe().folder / core::kSafeThrottleFile)),
              std::optional(core::Throttle{3, now() + 30000, now(), {}}));

    // Right answers now: refused before any derivation.
    bool derived = false;
    // The hook runs only after a derivation, so derived staying false proves the lockout is
    // decided before any key is derived.
    safe::set_unlock_test_hook_after_derivation([&] { derived = true; });
    pass_levels();
    const auto refused = unlock(testing::safe_answers());
    EXPECT_EQ(refused.reason, "lockedOut");
    // Still the full 30000 ms because the fake clock has not moved since the third failure.
    EXPECT_EQ(refused.retry_after_ms, 30000u);
    EXPECT_FALSE(refused.capture_intruder);
    EXPECT_FALSE(derived);
    // A lockout refusal is not itself counted as a failure.
    EXPECT_EQ(throttle().failures, 3u);
    EXPECT_FALSE(safe::safe_is_open(*core_));
}

TEST_F(UnlockSafeTest, ALockDuringTheDerivationEndsWithNoAttemptAndGivesTheChargeBack) {
    // One earlier failure, to see the refund restore it exactly.
    safe().inner.with([&](core::SafeInner& inner) {
        inner.throttle.failures = 1;
        inner.throttle.last_failure_ms = now() - 5000;
    });
    const core::Throttle before = throttle();
    core::Throttle during;
    // The hook runs after the derivation and before its result is used: it records the charged
    // throttle and closes the Safe, which drops the attempt the unlock is about to consume.
    safe::set_unlock_test_hook_after_derivation([&] {
        during = throttle();
        (void)safe::close_safe(*core_);
    });
    pass_levels();

    const auto result = unlock(testing::safe_answers());

    // With the attempt gone after the derivation, the unlock reports noAttempt rather than
    // opening.
    EXPECT_EQ(result, refusal("noAttempt"));
    EXPECT_EQ(during.failures, 2u);  // charged while the derivation ran
    // The refund puts back the exact prior state, including last_failure_ms of now() - 5000, not
    // merely the failure count.
    EXPECT_EQ(throttle(), before);
    EXPECT_FALSE(safe::safe_is_open(*core_));
    // The file agrees with the restored state: one failure, 0 in the second field and the earlier
    // last failure time.
    EXPECT_EQ(core::read_safe_throttle(testing::read_file(safe().folder / core::kSafeThrottleFile)),
              std::optional(core::Throttle{1, 0, now() - 5000, {}}));
}

// The charge must reach the throttle file before the derivation runs, so a crash during the slow
// derivation still leaves the failure counted; the hook reads the file mid-derivation and must see
// one failure even though this unlock then succeeds.
TEST_F(UnlockSafeTest, TheChargeIsSavedBeforeTheDerivationStarts) {
    std::optional<core::Throttle> saved;
    safe::set_unlock_test_hook_after_derivation([&] {
        saved = core::read_safe_throttle(testing::read_file(safe().folder / core::kSafeThrottleFile));
    });
    pass_levels();
    ASSERT_TRUE(unlock(testing::safe_answers()).ok);
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->failures, 1u);
}

TEST_F(UnlockSafeTest, RightAnswersOpenTheSafeWithAFreshSessionAndResetTheThrottle) {
    // Two earlier failures and a dropped notice are seeded so the opening can be seen to clear
    // both.
    safe().inner.with([&](core::SafeInner& inner) {
        inner.throttle.failures = 2;
        inner.throttle.last_failure_ms = now() - 1000;
        inner.dropped = core::DroppedNotice{"Safe ABCD", false};
    });
    // Advancing the clock 7 ms before the unlock means last_activity equal to now() can only be a
    // value written after the advance.
    fakes_.clock->advance(std::chrono::milliseconds(7));
    pass_levels();
    // The generation is read before the unlock, and the new session must carry this same value.
    const std::uint64_t generation = safe::safe_generation(safe());

    const auto result = unlock(testing::safe_answers(), true);

    // A success compares equal to a default VerifyResult with only ok set, so no reason, message,
    // wait or capture comes with it.
    safe::VerifyResult opened;
    opened.ok = true;
    EXPECT_EQ(result, opened);
    EXPECT_EQ(throttle(), core::Throttle{});
    EXPECT_EQ(core::read_safe_throttle(testing::read_file(safe().folder / core::kSafeThrottleFile)),
              std::optional(core::Throttle{}));
    EXPECT_EQ(safe().last_activity.load(), now());
    safe().inner.with([&](const core::SafeInner& inner) {
        EXPECT_FALSE(inner.attempt);
        EXPECT_FALSE(inner.dropped);
        ASSERT_TRUE(inner.session);
        const auto& token = inner.session->token;
        // The token is 48 characters, every one a lowercase hex digit.
        EXPECT_EQ(token.size(), 48u);
        EXPECT_TRUE(std::all_of(token.begin(), token.end(),
                                [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }));
        // The session holds the Safe key that setup made, unwrapped from the answers.
        EXPECT_TRUE(std::ranges::equal(inner.session->key.span(), made_.safe_key.span()));
        EXPECT_EQ(inner.session->generation, generation);
        EXPECT_EQ(inner.session->index, index_);
    });

    // A second opening replaces the session with a new token.
    const std::string first_token(safe().inner.with(
        [](const core::SafeInner& inner) { return std::string(inner.session->token.view()); }));
    // The first opening removed the attempt, so the levels must be passed again before a second
    // unlock is accepted.
    pass_levels();
    ASSERT_TRUE(unlock(testing::safe_answers()).ok);
    EXPECT_NE(first_token, safe().inner.with([](const core::SafeInner& inner) {
        return std::string(inner.session->token.view());
    }));
}

// A wrong answer restarts the attempt with its levels cleared, so a second unlock without passing
// them again is out of order and is not counted as another failure.
TEST_F(UnlockSafeTest, ASecondRunForTheSameAttemptIsOutOfOrder) {
    pass_levels();
    auto wrong = testing::safe_answers();
    wrong.answer = crypto::SecretString("Grey Whale");
    EXPECT_EQ(unlock(wrong).reason, "wrongAnswers");
    EXPECT_EQ(unlock(testing::safe_answers()), refusal("outOfOrder"));
    EXPECT_EQ(throttle().failures, 1u);
}

// A salt that is not base64 is refused as invalid with the header reader's message, and the
// throttle shows no failure afterwards.
TEST_F(UnlockSafeTest, AHeaderWhoseSaltDoesNotDecodeIsInvalidAndRefunded) {
    core::Header header = made_.header;
    header.salt = "not base64!";
    ASSERT_TRUE(safe::write_safe_header(safe().folder, header));
    pass_levels();

    const auto result = unlock(testing::safe_answers());

    // Refused by the header's reader or by the unwrapping, never charged.
    EXPECT_EQ(result.reason, "invalid");
    ASSERT_TRUE(result.message);
    EXPECT_TRUE(result.message->starts_with("The Safe's data could not be read: safe.json: "))
        << *result.message;
    EXPECT_EQ(throttle().failures, 0u);
}

}  // namespace
}  // namespace kelvaris
