// What the rest of the program does to app lock: a verified app, wake, pause or quit challenge,
// "Close" on a lock window, the lock sequence, new settings, the status and the clean-up.
#include <gtest/gtest.h>

#include "applock/applock.hpp"
#include "applock/watcher.hpp"
#include "applock_fixture.hpp"
#include "core/settings.hpp"
#include "protect/protect.hpp"

namespace kelvaris::applock {
namespace {

using Action = testing::FakeProcesses::Action;
using Sent = testing::FakeProcesses::Sent;
using Labels = std::vector<std::string>;
using testing::kChat;
using testing::kMail;
using testing::kNotes;
using Type = core::ChallengeKind::Type;

class GrantsTest : public testing::AppLockTest {
  protected:
    GrantsTest() {
        // Three enabled rules, one per protected executable.
        set_rules({rule("app-chat", "Chat", kChat), rule("app-mail", "Mail", kMail),
                   rule("app-notes", "Notes", kNotes)});
    }
    std::string challenge_of(const std::string& rule_id) {
        for (const auto& challenge : app_challenges())
            if (challenge.kind.rule_id == rule_id) return challenge.id;
        // Empty when the rule has no app challenge.
        return {};
    }
    std::string open(Type type) {
        return core_->unlock.challenges.with([&](core::ChallengeMap& map) {
            // Opens the challenge straight in the map, without its window, so a grant can be
            // tested on its own.
            return core::open_challenge(map, core::ChallengeKind{type, {}, {}});
        });
    }
};

TEST_F(GrantsTest, AnAppGrantResumesThatAppAloneAndAllowsItForTheSession) {
    run(10, kChat);
    run(11, kChat);
    run(20, kMail);
    // The first tick suspends all three processes and opens one challenge and one window per
    // application.
    watch_tick(*core_);
    protect::grant_challenge(*core_, challenge_of("app-chat"));
    EXPECT_FALSE(fakes_.processes->suspended(10));
    EXPECT_FALSE(fakes_.processes->suspended(11));
    EXPECT_TRUE(fakes_.processes->suspended(20));
    EXPECT_EQ(windows(), Labels{"applock-app-mail"});
    EXPECT_TRUE(state().allowed.contains("app-chat"));
    EXPECT_EQ(suspended_file(), R"([{"pid":20,"start":1000}])");
    // Allowed: a new process of it runs on.
    run(12, kChat);
    watch_tick(*core_);
    EXPECT_FALSE(fakes_.processes->suspended(12));
}

TEST_F(GrantsTest, AWakeGrantLetsEveryFrozenAppGoAndAllowsWhatRuns) {
    run(10, kChat);
    run(20, kMail);
    run(30, kNotes);
    watch_tick(*core_);
    ASSERT_EQ(app_challenges().size(), 3u);
    // 30 ends before the grant, so only the applications still running, chat and mail, become
    // allowed.
    fakes_.processes->end(30);
    protect::grant_challenge(*core_, open(Type::wake));
    EXPECT_FALSE(fakes_.processes->suspended(10));
    EXPECT_FALSE(fakes_.processes->suspended(20));
    EXPECT_TRUE(windows().empty());
    EXPECT_TRUE(app_challenges().empty());
    EXPECT_EQ(state().allowed, (std::set<std::string>{"app-chat", "app-mail"}));
    EXPECT_EQ(suspended_file(), "[]");
}

TEST_F(GrantsTest, AWakeGrantWithNothingFrozenStillAllowsWhatRuns) {
    run(10, kChat);
    // Nothing is frozen, yet chat is running and becomes allowed, so the next tick leaves it
    // alone.
    protect::grant_challenge(*core_, open(Type::wake));
    EXPECT_EQ(state().allowed, (std::set<std::string>{"app-chat"}));
    watch_tick(*core_);
    EXPECT_FALSE(fakes_.processes->suspended(10));
}

TEST_F(GrantsTest, ClosingALockedAppEndsItsProcessesAndItsWindow) {
    run(10, kChat);
    run(11, kChat);
    watch_tick(*core_);
    // Cancelling from the app's lock window ends every process of that application, closes the
    // window and answers null.
    EXPECT_EQ(
        testing::invoke(handler_, "challenge_cancel", {{"id", challenge_of("app-chat")}}, "applock-app-chat")
            .value(),
        nullptr);
    EXPECT_FALSE(fakes_.processes->running(10));
    EXPECT_FALSE(fakes_.processes->running(11));
    EXPECT_TRUE(windows().empty());
    EXPECT_TRUE(app_challenges().empty());
    EXPECT_EQ(suspended_file(), "[]");
}

TEST_F(GrantsTest, AClosedProcessThatLingersIsNotStoppedAgain) {
    run(10, kChat);
    watch_tick(*core_);
    // Terminate fails, so 10 lingers. It is kept in closed_pids, and the next tick neither
    // suspends it again nor opens a new challenge or window.
    fakes_.processes->fail(Action::terminate, 10);
    (void)testing::invoke(handler_, "challenge_cancel", {{"id", challenge_of("app-chat")}},
                          "applock-app-chat");
    watch_tick(*core_);
    EXPECT_TRUE(windows().empty());
    EXPECT_TRUE(state().closed_pids.contains(10));
    EXPECT_TRUE(app_challenges().empty());
}

TEST_F(GrantsTest, PauseAndQuitAreConfirmedInTheirOwnWindows) {
    protect::ask_to_pause(*core_);
    protect::ask_to_quit(*core_);
    EXPECT_EQ(windows(), (Labels{"applock-pause", "applock-quit"}));

    std::string pause;
    for (const auto& [id, challenge] : core_->unlock.challenges.get())
        if (challenge.kind.type == Type::pause) pause = id;
    protect::grant_challenge(*core_, pause);
    // A pause grant pauses for 900000 ms (fifteen minutes) from now and closes only the pause
    // window.
    EXPECT_EQ(core_->protection.pause.get().paused_until, fakes_.clock->now_ms() + 900000);
    EXPECT_EQ(windows(), Labels{"applock-quit"});

    std::string quit;
    for (const auto& [id, challenge] : core_->unlock.challenges.get())
        if (challenge.kind.type == Type::quit) quit = id;
    // Cancelling the quit challenge from its window closes the window without quitting.
    EXPECT_EQ(testing::invoke(handler_, "challenge_cancel", {{"id", quit}}, "applock-quit").value(), nullptr);
    EXPECT_TRUE(windows().empty());
}

TEST_F(GrantsTest, AQuitGrantClosesItsWindowAndQuitsResumingEveryApp) {
    run(10, kChat);
    watch_tick(*core_);
    protect::ask_to_quit(*core_);
    std::string quit;
    for (const auto& [id, challenge] : core_->unlock.challenges.get())
        if (challenge.kind.type == Type::quit) quit = id;
    // The grant closes the quit window, starts stopping, resumes the frozen chat process and
    // empties the file.
    protect::grant_challenge(*core_, quit);
    EXPECT_FALSE(fakes_.shell->has_window("applock-quit"));
    EXPECT_TRUE(core_->jobs.stopping.load());
    EXPECT_FALSE(fakes_.processes->suspended(10));
    EXPECT_EQ(suspended_file(), "[]");
}

TEST_F(GrantsTest, AnExitThatIsNotAQuitLeavesAppsForTheNextStart) {
    run(10, kChat);
    watch_tick(*core_);
    // With this argument the clean-up leaves 10 suspended and keeps its record for the next
    // start's reconcile.
    protect::shutdown_cleanup(*core_, true);
    EXPECT_TRUE(fakes_.processes->suspended(10));
    EXPECT_EQ(suspended_file(), R"([{"pid":10,"start":1000}])");
}

TEST_F(GrantsTest, LockingEndsTheAllowancesAndStopsWhatRuns) {
    core_->applock.state.with([](core::AppLockData& state) { state.allowed.insert("app-chat"); });
    run(10, kChat);
    // Locking empties the allowances, so chat is suspended although it was allowed.
    EXPECT_EQ(testing::invoke(handler_, "lock_now", nullptr).value(), nullptr);
    EXPECT_TRUE(fakes_.processes->suspended(10));
    EXPECT_TRUE(state().allowed.empty());
    // Behind the covers the application waits for the lock screen's own check.
    EXPECT_EQ(windows(), (Labels{"cover-1-0", "cover-1-1"}));
}

TEST_F(GrantsTest, NewSettingsDropAllowancesAndWarningsOfRulesGoneOrOff) {
    core_->applock.state.with([](core::AppLockData& state) {
        state.allowed = {"app-chat", "app-mail", "app-notes"};
        state.warnings = {{5, {"app-chat", "Chat could not be locked"}},
                          {6, {"app-mail", "Mail could not be locked"}},
                          {7, {"app-notes", "Notes could not be locked"}}};
    });
    // Starts from the current settings: chat stays on, mail is switched off and notes is removed.
    auto settings = core_->setup.settings.read([](const core::Settings& s) { return s; });
    settings.apps = {rule("app-chat", "Chat", kChat), rule("app-mail", "Mail", kMail, false)};
    // The settings go through serialize_settings and JSON parsing, so the handler receives them as
    // JSON.
    const auto saved = testing::invoke(
        handler_, "set_settings", {{"settings", nlohmann::json::parse(core::serialize_settings(settings))}});
    ASSERT_TRUE(saved) << saved.error();
    // Only the rule still present and enabled keeps its allowance and its warning, and app_status
    // reports the same list.
    EXPECT_EQ(state().allowed, (std::set<std::string>{"app-chat"}));
    EXPECT_EQ(applock_warnings(*core_), std::vector<std::string>{"Chat could not be locked"});
    const auto status = testing::invoke(handler_, "app_status", nullptr);
    ASSERT_TRUE(status);
    EXPECT_EQ(status->at("appLockWarnings"), nlohmann::json::array({"Chat could not be locked"}));
}

}  // namespace
}  // namespace kelvaris::applock
