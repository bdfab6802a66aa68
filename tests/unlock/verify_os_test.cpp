// The OS check's command, verify_os, through the program's command table on fakes: its answers,
// what it prompts, what it grants and the prompt's flag.
#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "protect/protect.hpp"
#include "support/eventually.hpp"
#include "unlock/unlock.hpp"
#include "unlock_fixture.hpp"

namespace kelvaris::unlock {
namespace {

using commands::Json;
using Type = core::ChallengeKind::Type;

// A set-up computer whose session is locked, with the vault key in memory and the OS check
// switched on and offered; the main window is in front of the user.
void offer_os_check(UnlockTest& test) {
    // The fake's `available` must be set before detect_os_verifier runs, because the probe reads
    // it then and stores the result on the core.
    test.set_key_in_memory(test.key_);
    test.fakes_.os_verification->available = true;
    detect_os_verifier(*test.core_);
    test.show_main();
}

class VerifyOsTest : public UnlockTest {
  protected:
    // Fixture tests start with the check offered. Table cases call offer_os_check themselves,
    // since their base fixture does not.
    VerifyOsTest() { offer_os_check(*this); }

    // Defaults to the main window. The lock-window tests pass their own label, which the
    // dispatcher checks against the command's allowed windows.
    Json verify(const std::string& id, std::string window = "main") {
        return json_of(call("verify_os", {{"id", id}}, std::move(window)));
    }
    // The number of prompts the fake has been asked to show, whatever their outcome.
    std::size_t prompts() { return fakes_.os_verification->prompts.size(); }
};

// One row of the table. `arrange` runs after the challenge is opened and just before verify_os.
// `prompted` says whether the fake should have been asked to show a prompt.
struct Outcome {
    std::string name;
    std::function<void(core::Core&, testing::FakeServices&)> arrange;
    Json answer;
    bool prompted;
};

// Lets gtest print a failing case by its name instead of by its bytes.
std::ostream& operator<<(std::ostream& out, const Outcome& outcome) {
    return out << outcome.name;
}

using VerifyOsOutcomes = UnlockCaseTest<Outcome>;

// A guard with failures and a lock time, so a guard left as it was can be told apart from a
// cleared one.
const core::Guard kGuardBefore{3, 123456};

TEST_P(VerifyOsOutcomes, AnswersAsTheSystemAndTheSettingsSay) {
    const Outcome& outcome = GetParam();
    offer_os_check(*this);
    core_->unlock.attempt_guard.set(kGuardBefore);
    const std::string id = open(core::ChallengeKind{Type::main, "", ""});
    // Arranging after the challenge is opened means settings, availability and the key are changed
    // as they stand when the call is made.
    outcome.arrange(*core_, fakes_);

    EXPECT_EQ(json_of(call("verify_os", {{"id", id}})), outcome.answer);
    // Each prompt is recorded as a pair of the asking window's label and the text shown.
    EXPECT_EQ(fakes_.os_verification->prompts.size(), outcome.prompted ? 1u : 0u);
    if (outcome.prompted) {
        EXPECT_EQ(fakes_.os_verification->prompts.front(),
                  (std::pair<std::string, std::string>{"main", "Unlock Kelvaris"}));
    }
    // A grant consumes the challenge and unlocks the session. Every other answer leaves both as
    // they were.
    const bool granted = outcome.answer == kGranted;
    EXPECT_EQ(challenge(id).has_value(), !granted);
    EXPECT_EQ(core_->unlock.unlocked.load(), granted);
    // The OS check never counts against the guard; only a grant clears it.
    EXPECT_EQ(core_->unlock.attempt_guard.get(), granted ? core::Guard{} : kGuardBefore);
    // Whatever the outcome, the prompt flag is down once the call has returned.
    EXPECT_FALSE(core_->unlock.os_prompt_open.load());
}

INSTANTIATE_TEST_SUITE_P(
    VerifyOs, VerifyOsOutcomes,
    ::testing::Values(
        Outcome{"verified", [](auto&, auto&) {}, kGranted, true},
        Outcome{"refusedOrCancelled", [](auto&, auto& fakes) { fakes.os_verification->verified = false; },
                result(false, "osFailed"), true},
        Outcome{"noAnswer",
                [](auto&, auto& fakes) { fakes.os_verification->fail("no authentication agent answered"); },
                result(false, "osUnavailable"), true},
        Outcome{"switchedOff",
                [](core::Core& core, auto&) {
                    // This row switches the method off in the settings only. The OS check stays
                    // offered by the system and was detected at set-up.
                    core.setup.settings.write([](core::Settings& settings) { settings.methods.os = false; });
                },
                result(false, "osUnavailable"), false},
        Outcome{"notOfferedBySystem",
                [](core::Core& core, auto& fakes) {
                    // The probe must run again, because verify_os reads what the last probe
                    // stored, not the fake's flag.
                    fakes.os_verification->available = false;
                    detect_os_verifier(core);
                },
                result(false, "osUnavailable"), false},
        Outcome{"noVaultKey", [](core::Core& core, auto&) { core.unlock.vault_key.set(std::nullopt); },
                result(false, "osUnavailable"), false},
        Outcome{"mainWindowNotShown", [](core::Core& core, auto&) { core.page.main_focused.store(false); },
                result(false, "notShown"), false}),
    CaseName{});

TEST_F(VerifyOsTest, AnUnknownChallengeIsNotPrompted) {
    // Covers a well-formed id that was never opened, an empty id, and a path-like text. None of
    // them reaches the prompt.
    for (const char* id : {"ch-000000000000000000000000", "", "../main"}) {
        EXPECT_EQ(verify(id), result(false, "unknownChallenge")) << id;
    }
    EXPECT_EQ(prompts(), 0u);
}

// The quit challenge is answered from the app-lock window. Holding prompts blocks the call inside
// the prompt on another thread. `eventually` waits until the fake has one prompt open, and only
// then is the flag checked while it is up.
TEST_F(VerifyOsTest, TheFlagIsUpExactlyWhileThePromptIsOpen) {
    const std::string id = open(core::ChallengeKind{Type::quit, "", ""});
    fakes_.os_verification->verified = false;
    fakes_.os_verification->hold_prompts();
    EXPECT_FALSE(core_->unlock.os_prompt_open.load());

    auto answer = std::async(std::launch::async, [&] { return verify(id, "applock-quit"); });
    ASSERT_TRUE(testing::eventually([&] { return fakes_.os_verification->open_prompts() == 1; }));
    EXPECT_TRUE(core_->unlock.os_prompt_open.load());
    // Releasing lets the refused prompt finish, since `verified` is false. get() then waits for
    // the answer, after which the flag must be down.
    fakes_.os_verification->release_prompts();
    EXPECT_EQ(answer.get(), result(false, "osFailed"));
    EXPECT_FALSE(core_->unlock.os_prompt_open.load());
}

// The challenge is granted elsewhere while the prompt is held open. When the prompt is released,
// verify_os still answers granted instead of unknownChallenge.
TEST_F(VerifyOsTest, AChallengeGrantedMeanwhileByAnotherWindowStillAnswersVerified) {
    const std::string id = open(core::ChallengeKind{Type::wake, "", ""});
    shell::WindowSpec cover;
    cover.label = "cover-1-0";
    ASSERT_TRUE(fakes_.shell->create_window(cover));
    fakes_.os_verification->hold_prompts();
    auto answer = std::async(std::launch::async, [&] { return verify(id, "cover-1-0"); });
    ASSERT_TRUE(testing::eventually([&] { return fakes_.os_verification->open_prompts() == 1; }));
    protect::grant_challenge(*core_, id);
    ASSERT_FALSE(challenge(id));
    fakes_.os_verification->release_prompts();
    EXPECT_EQ(answer.get(), kGranted);
    // Its challenge is over: the cover is not put back on top.
    EXPECT_FALSE(fakes_.shell->window("cover-1-0")->spec.always_on_top);
}

// Each case lowers the window first, so any raise seen afterwards comes from verify_os. Only lock
// windows are raised again, and a verified cover is raised too.
TEST_F(VerifyOsTest, ALockWindowStillInUseIsPutBackOnTopAfterThePrompt) {
    struct Case {
        const char* what;
        const char* window;
        bool verified;
        bool raised;
    };
    const Case cases[] = {
        {"a cover, refused: its challenge goes on", "cover-1-0", false, true},
        {"an app-lock window, refused", "applock-quit", false, true},
        {"a cover, verified: on top until the grant ends it", "cover-1-0", true, true},
        {"the main window is no lock window", "main", false, false},
    };
    for (const auto& c : cases) {
        const std::string id = open(core::ChallengeKind{Type::wake, "", ""});
        shell::WindowSpec spec;
        spec.label = c.window;
        (void)fakes_.shell->create_window(spec);
        (void)fakes_.shell->set_always_on_top(c.window, false);
        fakes_.os_verification->verified = c.verified;

        EXPECT_EQ(verify(id, c.window), c.verified ? kGranted : result(false, "osFailed")) << c.what;
        EXPECT_EQ(fakes_.shell->window(c.window)->spec.always_on_top, c.raised) << c.what;
    }
}

// The refusals come from the dispatcher before verify_os runs, so the challenge stays open for the
// cover's call. That cover label was never created as a window, yet it is still allowed and
// granted.
TEST_F(VerifyOsTest, OnlyTheLockScreensWindowsMayAsk) {
    const std::string id = open(core::ChallengeKind{Type::main, "", ""});
    for (const char* window : {"sentinel", "update"}) {
        EXPECT_EQ(verify(id, window),
                  Json("error: command verify_os is not allowed from window " + std::string(window)));
    }
    EXPECT_EQ(verify(id, "cover-2-1"), kGranted);
}

}  // namespace
}  // namespace kelvaris::unlock
