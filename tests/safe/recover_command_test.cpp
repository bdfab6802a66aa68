// The recovery command through the dispatcher: the picked kit it needs, forgets after a success
// and keeps after a refusal, and the reset setup it leaves for the wizard.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "protect/protect.hpp"
#include "safe_on_disk.hpp"

namespace kelvaris::safe {
namespace {

using commands::Json;

// The refusal expected when no kit is picked, whether it was never picked or forgotten by the
// Safe's lock.
constexpr std::string_view kPickKitFirst = "Pick your recovery kit file first.";

class SafeRecoverCommandTest : public SafeOnDiskTest {
  protected:
    void SetUp() override {
        SafeOnDiskTest::SetUp();
        // The Safe is written before the kit text is read. kit_ keeps that text so each pick and
        // comparison uses the same bytes.
        write_safe();
        kit_ = kit_text();
    }
    void pick() { core_->safe.picked_kit.set(crypto::SecretString(kit_)); }
    std::optional<std::string> picked() {
        auto text = core_->safe.picked_kit.get();
        if (!text) return std::nullopt;
        return std::string(text->view());
    }
    // The recovery code in the formatted form a user types; the "not a recovery code" case uses
    // the raw form.
    std::string display_code() const {
        return std::string(krvault::format_recovery_key(safe_.code.view()).view());
    }
    shell::Resolver::Answer recover(const std::string& code, const std::string& totp) {
        return call("safe_recover", {{"code", code}, {"totpCode", totp}});
    }
    // Whether a reset enrolment is waiting for the wizard. A refused recovery must leave none.
    bool pending_setup() {
        return with_inner([](core::SafeInner& inner) { return inner.pending.has_value(); });
    }

    std::string kit_;
};

TEST_F(SafeRecoverCommandTest, ARecoveryAnswersTheResetEnrolmentAndForgetsTheKit) {
    pick();
    const auto answer = recover(display_code(), totp_code());
    ASSERT_TRUE(answer) << answer.error();
    const Json& enrolment = *answer;
    EXPECT_EQ(enrolment["reset"], true);
    // oldEntry is the authenticator entry of the kit. The new entry differs and is named from the
    // pending enrolment's secret.
    EXPECT_EQ(enrolment["oldEntry"], entry_of_kit());
    EXPECT_NE(enrolment["entry"], entry_of_kit());
    EXPECT_EQ(enrolment["entry"], with_inner([](core::SafeInner& inner) {
                  return authenticator_entry_name(inner.pending->secret);
              }));
    EXPECT_FALSE(picked());
    // Success must leave the picked kit forgotten and no jobs registered.
    EXPECT_TRUE(core_->jobs.registry->empty());

    // The wizard shows the same entry again; a second recovery needs the kit picked again.
    const auto resumed = call("safe_setup_resume");
    ASSERT_TRUE(resumed) << resumed.error();
    EXPECT_EQ((*resumed)["secret"], enrolment["secret"]);
    EXPECT_EQ((*resumed)["entry"], enrolment["entry"]);
    // The kit is correct and the code is from a later step. The refusal that must come is the
    // missing kit, which the success above forgot.
    const auto again = recover(display_code(), totp_code(1));
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error(), kPickKitFirst);
}

TEST_F(SafeRecoverCommandTest, ARefusedRecoveryKeepsTheKitForAnotherTry) {
    pick();
    // A freshly generated, well-formed recovery code that does not belong to this kit.
    const std::string other(krvault::format_recovery_key(krvault::generate_recovery_key().view()).view());
    const struct {
        const char* name;
        std::string code;
        std::string totp;
        std::string error;
    } cases[] = {
        {"another recovery code", other, totp_code(), "That recovery code does not open this kit."},
        {"not a recovery code", "1234-5678", totp_code(), "That is not a 24-character recovery code."},
        {"a wrong authenticator code", display_code(), totp_code(5), "That authenticator code is not right."},
    };
    for (const auto& c : cases) {
        // The throttle is cleared before each case, so failures recorded by earlier cases do not
        // change the message this case expects.
        with_inner([](core::SafeInner& inner) { inner.throttle = core::Throttle{}; });
        const auto answer = recover(c.code, c.totp);
        ASSERT_FALSE(answer) << c.name;
        EXPECT_EQ(answer.error(), c.error) << c.name;
        // After each refusal the picked kit is unchanged and no reset enrolment is pending.
        EXPECT_EQ(picked(), kit_) << c.name;
        EXPECT_FALSE(pending_setup()) << c.name;
    }
    with_inner([](core::SafeInner& inner) { inner.throttle = core::Throttle{}; });
    // After the refusals, the right code pair still succeeds and only then forgets the kit.
    const auto answer = recover(display_code(), totp_code());
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_FALSE(picked());
}

TEST_F(SafeRecoverCommandTest, WithoutAPickedKitNothingStarts) {
    const struct {
        const char* name;
        std::function<void()> arrange;
        std::string_view error;
    } cases[] = {
        {"never picked", [] {}, kPickKitFirst},
        // The Safe's lock forgets the kit picked before it.
        {"locked after the pick",
         [&] {
             pick();
             protect::lock_safe_now(*core_);
         },
         kPickKitFirst},
        {"session locked",
         [&] {
             pick();
             // The kit is picked but the session is locked. The expected refusal is "locked", not
             // the kit message.
             core_->unlock.unlocked = false;
         },
         "locked"},
    };
    for (const auto& c : cases) {
        // Unlocking and clearing the kit before each case undoes what an earlier arrange changed.
        core_->unlock.unlocked = true;
        core_->safe.picked_kit.set(std::nullopt);
        c.arrange();
        const auto answer = recover(display_code(), totp_code());
        ASSERT_FALSE(answer) << c.name;
        EXPECT_EQ(answer.error(), c.error) << c.name;
        EXPECT_FALSE(pending_setup()) << c.name;
        // None of these refusals is counted as a failure by the throttle.
        EXPECT_EQ(with_inner([](core::SafeInner& inner) { return inner.throttle.failures; }), 0u) << c.name;
    }
}

}  // namespace
}  // namespace kelvaris::safe
