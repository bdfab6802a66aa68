// The watcher's ticks and the freezing they lead to: what is frozen, released and forgotten,
// and which challenges and lock windows follow.
#include "applock/watcher.hpp"

#include <gtest/gtest.h>

#include "applock/actions.hpp"
#include "applock/applock.hpp"
#include "applock_fixture.hpp"
#include "core/pause.hpp"

namespace kelvaris::applock {
namespace {

using Action = testing::FakeProcesses::Action;
using Sent = testing::FakeProcesses::Sent;
using Labels = std::vector<std::string>;
using testing::kChat;
using testing::kMail;
using testing::kNotes;

// Each test starts with two enabled rules, chat and mail. tick runs a single pass of the watcher,
// so a test sees exactly the changes of that pass.
class WatcherTest : public testing::AppLockTest {
  protected:
    WatcherTest() { set_rules({rule("app-chat", "Chat", kChat), rule("app-mail", "Mail", kMail)}); }
    void tick() { watch_tick(*core_); }
};

// Only the process whose program a rule covers is stopped. The stop is written to the suspended
// file with the pid and its start, and one app challenge is opened for the rule. One lock window,
// labelled after the rule id, loads that challenge, stays above other windows and has no
// decorations.
TEST_F(WatcherTest, ANewProcessOfAProtectedAppIsStoppedAndCoveredByItsLockWindow) {
    run(10, kChat);
    run(11, "/usr/bin/other");
    tick();
    EXPECT_TRUE(fakes_.processes->suspended(10));
    EXPECT_FALSE(fakes_.processes->suspended(11));
    EXPECT_EQ(suspended_file(), R"([{"pid":10,"start":1000}])");
    const auto challenges = app_challenges();
    ASSERT_EQ(challenges.size(), 1u);
    EXPECT_EQ(challenges[0].kind, core::ChallengeKind::app("app-chat", "Chat"));
    EXPECT_EQ(windows(), Labels{"applock-app-chat"});
    const auto window = fakes_.shell->window("applock-app-chat");
    EXPECT_EQ(window->spec.url, "index.html?view=applock&challenge=" + challenges[0].id);
    EXPECT_TRUE(window->spec.always_on_top);
    EXPECT_FALSE(window->spec.decorations);

    // A second process of the app joins the same challenge and window.
    run(12, kChat);
    tick();
    EXPECT_TRUE(fakes_.processes->suspended(12));
    EXPECT_EQ(app_challenges(), challenges);
    EXPECT_EQ(windows(), Labels{"applock-app-chat"});
    // frozen_apps maps the rule id to every pid stopped for it.
    EXPECT_EQ((state().frozen_apps.at("app-chat")), (std::set<std::uint32_t>{10, 12}));
}

// The same pid is seen again with a new executable, so each pass looks at what a process runs now
// and not only at pids it has not seen before.
TEST_F(WatcherTest, AProcessThatRunsAProtectedProgramAfterItWasSeenIsStopped) {
    // A launcher script: the shell first, then, under the same id and start, the application.
    run(10, "/usr/bin/dash");
    tick();
    EXPECT_FALSE(fakes_.processes->suspended(10));
    run(10, kChat);
    tick();
    EXPECT_TRUE(fakes_.processes->suspended(10));
    EXPECT_EQ(windows(), Labels{"applock-app-chat"});
}

TEST_F(WatcherTest, NothingIsListedWithoutRulesOrFrozenApps) {
    set_rules({});
    tick();
    // With nothing to match and nothing to release, the pass skips the process listing altogether.
    EXPECT_EQ(fakes_.processes->listings(), 0);
}

TEST_F(WatcherTest, PausingOrSwitchingARuleOffResumesItsAppButRenamingDoesNot) {
    run(10, kChat);
    run(20, kMail);
    tick();
    ASSERT_TRUE(fakes_.processes->suspended(10));

    // Renaming chat keeps its process stopped and its window open; switching mail off releases pid
    // 20.
    set_rules({rule("app-chat", "Chat renamed", kChat), rule("app-mail", "Mail", kMail, false)});
    tick();
    EXPECT_TRUE(fakes_.processes->suspended(10));
    EXPECT_FALSE(fakes_.processes->suspended(20));
    EXPECT_EQ(windows(), Labels{"applock-app-chat"});

    // A pause lasting a minute past the fake clock's now releases every frozen process, closes the
    // windows, drops the challenges and empties the suspended file.
    core_->protection.pause.set({fakes_.clock->now_ms() + 60000});
    tick();
    EXPECT_FALSE(fakes_.processes->suspended(10));
    EXPECT_TRUE(windows().empty());
    EXPECT_TRUE(app_challenges().empty());
    EXPECT_EQ(suspended_file(), "[]");
    // Nothing new is stopped while paused.
    run(11, kChat);
    tick();
    EXPECT_FALSE(fakes_.processes->suspended(11));
}

TEST_F(WatcherTest, AnAppAllowedForTheSessionLocksAgainOnceItsLastProcessEnded) {
    // An app in allowed is let run, however many processes it starts.
    core_->applock.state.with([](core::AppLockData& state) { state.allowed.insert("app-chat"); });
    run(10, kChat);
    tick();
    run(11, kChat);
    tick();
    EXPECT_FALSE(fakes_.processes->suspended(10));
    EXPECT_FALSE(fakes_.processes->suspended(11));

    // Once no process of the allowed app is left, the next pass removes the allowance, so the next
    // launch is stopped.
    fakes_.processes->end(10);
    fakes_.processes->end(11);
    tick();
    EXPECT_FALSE(state().allowed.contains("app-chat"));
    run(12, kChat);
    tick();
    EXPECT_TRUE(fakes_.processes->suspended(12));
}

TEST_F(WatcherTest, WhenEveryFrozenProcessEndsItsWindowsCloseWithoutAResume) {
    run(10, kChat);
    tick();
    fakes_.processes->end(10);
    // Sent signals are cleared here so that the check below sees only this pass: a process that
    // has ended gets no resume, while its window and challenge still go.
    fakes_.processes->clear_sent();
    tick();
    EXPECT_TRUE(windows().empty());
    EXPECT_TRUE(app_challenges().empty());
    EXPECT_TRUE(state().frozen_apps.empty());
    EXPECT_TRUE(fakes_.processes->sent().empty());
}

TEST_F(WatcherTest, AProcessThatCannotBeStoppedIsReportedOnceAndNotTriedAgain) {
    run(10, kChat);
    run(11, kChat);
    // Both suspends fail. After two passes there is one warning event and one warning text for the
    // app, while state keeps one warning per process. Nothing is sent, written or opened.
    fakes_.processes->fail(Action::suspend, 10);
    fakes_.processes->fail(Action::suspend, 11);
    tick();
    tick();
    EXPECT_EQ(events_named("applock://warning"), 1);
    EXPECT_EQ(applock_warnings(*core_),
              std::vector<std::string>{"Chat could not be locked (it may run as another user)"});
    EXPECT_EQ(state().warnings.size(), 2u);
    EXPECT_TRUE(windows().empty());
    EXPECT_TRUE(app_challenges().empty());
    EXPECT_EQ(suspended_file(), "[]");
    EXPECT_TRUE(fakes_.processes->sent().empty());

    // The warnings last until the processes behind them end.
    fakes_.processes->end(10);
    fakes_.processes->end(11);
    tick();
    EXPECT_TRUE(applock_warnings(*core_).empty());
}

TEST_F(WatcherTest, AProcessClosedFromItsLockWindowIsNotStoppedAgainWhileItEnds) {
    run(10, kChat);
    // A pid in closed_pids is passed over while it ends, and is dropped from closed_pids once it
    // is gone.
    core_->applock.state.with([](core::AppLockData& state) { state.closed_pids.insert(10); });
    tick();
    EXPECT_FALSE(fakes_.processes->suspended(10));
    fakes_.processes->end(10);
    tick();
    EXPECT_TRUE(state().closed_pids.empty());
}

TEST_F(WatcherTest, AFailedListingReleasesAndForgetsNothing) {
    run(10, kChat);
    tick();
    core_->applock.state.with([](core::AppLockData& state) { state.allowed.insert("app-mail"); });
    // After the listing fails, the pass keeps every stopped process, window and allowance as they
    // were, and lock_apps with true stops nothing new.
    fakes_.processes->fail_listing("cannot open /proc");
    tick();
    EXPECT_TRUE(fakes_.processes->suspended(10));
    EXPECT_EQ(windows(), Labels{"applock-app-chat"});
    EXPECT_TRUE(state().allowed.contains("app-mail"));
    EXPECT_EQ(lock_apps(*core_, true), 0u);
}

TEST_F(WatcherTest, BehindTheLockScreenAppsAreStoppedWithoutWindowsOfTheirOwn) {
    core_->unlock.challenges.with([](core::ChallengeMap& map) {
        // An open wake challenge stands for the lock screen here: apps are still stopped, but get
        // no window or app challenge of their own.
        core::open_challenge(map, core::ChallengeKind{core::ChallengeKind::Type::wake, {}, {}});
    });
    run(10, kChat);
    tick();
    EXPECT_TRUE(fakes_.processes->suspended(10));
    EXPECT_TRUE(windows().empty());
    EXPECT_TRUE(app_challenges().empty());
}

TEST_F(WatcherTest, NothingChangesWhileAnUpdateInstalls) {
    // While an install is under way, the pass stops nothing.
    ASSERT_TRUE(core_->jobs.registry->begin_install());
    run(10, kChat);
    tick();
    EXPECT_FALSE(fakes_.processes->suspended(10));
}

TEST_F(WatcherTest, LockingAllAppsEndsTheSessionAllowances) {
    core_->applock.state.with([](core::AppLockData& state) { state.allowed.insert("app-chat"); });
    run(10, kChat);
    run(20, kMail);
    // With false, lock_apps only ends the allowances and stops nothing. With true it also stops
    // every running process of an enabled rule and returns how many it stopped, here 2, opening
    // one window per app.
    EXPECT_EQ(lock_apps(*core_, false), 0u);
    EXPECT_TRUE(state().allowed.empty());
    EXPECT_FALSE(fakes_.processes->suspended(10));
    EXPECT_EQ(lock_apps(*core_, true), 2u);
    EXPECT_TRUE(fakes_.processes->suspended(10));
    EXPECT_TRUE(fakes_.processes->suspended(20));
    EXPECT_EQ(windows(), (Labels{"applock-app-chat", "applock-app-mail"}));
    // Already held: not stopped twice.
    fakes_.processes->clear_sent();
    // The count is 0 because nothing new was stopped.
    EXPECT_EQ(lock_apps(*core_, true), 0u);
    EXPECT_TRUE(fakes_.processes->sent().empty());
}

TEST_F(WatcherTest, NothingIsStoppedOnceQuittingBegan) {
    run(10, kChat);
    // Once the quit flag is set, lock_apps freezes nothing and opens no window.
    core_->jobs.stopping = true;
    lock_apps(*core_, true);
    EXPECT_FALSE(fakes_.processes->suspended(10));
    EXPECT_TRUE(state().frozen_apps.empty());
    EXPECT_TRUE(windows().empty());
}

TEST_F(WatcherTest, AProcessThatEndsBeforeItIsStoppedIsForgotten) {
    // Pid 10 is marked frozen but was never started, so the freeze finds no process and removes it
    // from frozen_apps and from the frozen table instead of opening a window.
    core_->applock.state.with([](core::AppLockData& state) { state.frozen_apps["app-chat"] = {10}; });
    apply_applock_actions(*core_, {Freeze{"app-chat", "Chat", 10}});
    EXPECT_TRUE(state().frozen_apps.empty());
    EXPECT_TRUE(windows().empty());
    EXPECT_TRUE(core_->applock.frozen.table.get().pids.empty());
}

// The fingerprint changes with a rule's switch, path, id, order or count, but not with its name.
TEST(RulesFingerprintTest, CoversIdPathAndSwitchButNotTheName) {
    const std::vector<core::AppRule> rules{{"a", "A", "/x", true}, {"b", "B", "/y", true}};
    auto changed = rules;
    changed[0].name = "renamed";
    EXPECT_EQ(rules_fingerprint(rules), rules_fingerprint(changed));
    for (auto edit : std::vector<std::function<void(std::vector<core::AppRule>&)>>{
             [](auto& r) { r[0].enabled = false; }, [](auto& r) { r[1].path = "/z"; },
             [](auto& r) { r[1].id = "c"; }, [](auto& r) { std::swap(r[0], r[1]); },
             [](auto& r) { r.pop_back(); },
             [](auto& r) {
                 // Ids "a" and "b" become "ab" and "", which join to the same text, so the
                 // fingerprint must keep the boundary between ids to tell the two lists apart.
                 r[0].id = "ab";
                 r[1].id = "";
             }}) {
        auto other = rules;
        edit(other);
        EXPECT_NE(rules_fingerprint(rules), rules_fingerprint(other));
    }
}

}  // namespace
}  // namespace kelvaris::applock
