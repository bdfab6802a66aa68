// The one-second rules: walking away, the Safe's auto-lock, the main window's activity, the end
// of a pause and the idle rules, one tick at a time on the fake clock.
#include "protect/ticker.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "applock/applock.hpp"
#include "protect/protect_fixture.hpp"

namespace kelvaris::protect {
namespace {

using std::chrono::milliseconds;

// Fixture for the ticker rules. Each test drives `tick_once` by hand through `tick()` and moves
// the fake clock itself, so no rule fires unless the test changes time or state.
class TickerTest : public ProtectTest {
  protected:
    // The session starts unlocked, and both the last grant and the last main-window activity are
    // set to "now". The idle rules therefore see zero elapsed time until a test moves the clock or
    // overwrites these fields. `sentinel_allowed` lets walk-away open its sentinel window.
    TickerTest() {
        core_->page.sentinel_allowed = true;
        core_->unlock.unlocked = true;
        core_->protection.last_grant_at = fakes_.clock->now_ms();
        core_->protection.last_main_activity_at = fakes_.clock->now_ms();
    }
    // The counter is advanced after `tick_once` returns. During a call, `state_.tick` therefore
    // holds the number of ticks already run: 0 on the first tick, 1 on the second, and so on.
    void tick() {
        tick_once(*core_, state_);
        ++state_.tick;
    }
    // Ticks until the next idle rule has run.
    void tick_to_idle_rule() {
        // The loop stops after the tick that `tick_once` saw with a count divisible by 5. From a
        // fresh fixture that is one tick: it sees 0, the count becomes 1, and (1-1)%5 is 0. From a
        // count of 1 it takes five ticks (seeing 1, 2, 3, 4 and 5), ending at 6.
        do {
            tick();
        } while ((state_.tick - 1) % 5 != 0);
    }
    // Turns walk-away on with the face method, so that "noFace" reports count, and with the given
    // number of seconds before locking.
    void watch_walk_away(std::uint32_t seconds) {
        core_->setup.settings.write([&](core::Settings& s) {
            s.walk_away = true;
            s.methods.face = true;
            s.walk_away_seconds = seconds;
        });
    }
    // Sends the "presence" command as if from the window labelled "sentinel" and requires a null
    // answer. Being an ASSERT in a void helper, a failure only leaves the helper, so the test
    // itself goes on.
    void report(bool face_seen) {
        ASSERT_EQ(
            testing::invoke(handler_, "presence", {{"state", face_seen ? "face" : "noFace"}}, "sentinel")
                .value(),
            nullptr);
    }
    // Gives the Safe an empty open session and backdates its last activity. A test can then say
    // how long the Safe has been unused without moving the clock.
    void open_safe(std::uint64_t last_activity) {
        core_->safe.inner.with([](core::SafeInner& inner) { inner.session.emplace(); });
        core_->safe.last_activity = last_activity;
    }
    // Reads through the inner state's `with` accessor. An open Safe is exactly one whose session
    // is present.
    bool safe_open() const {
        return core_->safe.inner.with([](const core::SafeInner& inner) { return inner.session.has_value(); });
    }

    // Kept across ticks within one test, so values such as `was_paused` and the tick count carry
    // from one tick to the next.
    TickerState state_;
};

// The first tick, with walk-away on, opens the sentinel window; that is what allows the later
// presence reports.
TEST_F(TickerTest, WalkingAwayLocksTheSessionAndTheDesktop) {
    watch_walk_away(10);
    tick();
    ASSERT_TRUE(fakes_.shell->has_window("sentinel"));
    // Ten rounds report "noFace" at 0 through 9 seconds after the first report. Each tick sees
    // less than the 10 s threshold, so the session must stay unlocked.
    for (int second = 0; second < 10; ++second) {
        report(false);
        tick();
        EXPECT_TRUE(core_->unlock.unlocked) << second;
        fakes_.clock->advance(milliseconds(1000));
    }
    // This report comes 10 s after the first "noFace". The threshold is reached, so this tick ends
    // the session and locks the desktop exactly once.
    report(false);
    tick();
    EXPECT_FALSE(core_->unlock.unlocked);
    EXPECT_EQ(fakes_.session_locker->locks(), 1);
    EXPECT_TRUE(core_->protection.session_flags.get().os_session_locked);
    // Not wanted while the desktop is locked: the sentinel closes.
    EXPECT_FALSE(fakes_.shell->has_window("sentinel"));
    // Ending the session also resets the presence record to its default.
    EXPECT_EQ(core_->protection.presence.get(), core::PresenceState{});
}

// The desktop lock fails, yet the session still ends. `os_session_locked` stays false because the
// desktop was never actually locked.
TEST_F(TickerTest, AWalkAwayThatCannotLockTheDesktopStillEndsTheSession) {
    watch_walk_away(10);
    fakes_.session_locker->fail("no screen locker answers");
    tick();
    // Eleven reports span 0 to 10 s with no tick in between; a single tick afterwards is enough.
    // The decision rests on the reported presence and the clock, not on how many ticks passed
    // while the user was away.
    for (int second = 0; second <= 10; ++second) {
        report(false);
        if (second < 10) fakes_.clock->advance(milliseconds(1000));
    }
    tick();
    EXPECT_FALSE(core_->unlock.unlocked);
    EXPECT_FALSE(core_->protection.session_flags.get().os_session_locked);
}

// Only one "noFace" report arrives, then the clock jumps 12 s. A stale report must not count as 12
// s of absence, so nothing is locked.
TEST_F(TickerTest, ASentinelThatStoppedReportingLocksNothing) {
    watch_walk_away(10);
    tick();
    report(false);
    fakes_.clock->advance(milliseconds(12000));  // the last report is now 12 s old
    tick();
    EXPECT_TRUE(core_->unlock.unlocked);
    EXPECT_EQ(fakes_.session_locker->locks(), 0);
}

// Table of the Safe's auto-lock. A plain 120 s of disuse locks. An open Safe file dialog prevents
// that at 120 s but not at 600 s. A system idle time of 120 s locks even though the Safe was used
// 1 s ago and a dialog is open.
TEST_F(TickerTest, TheSafeLocksAfterItsQuietTime) {
    struct Case {
        const char* what;
        std::uint64_t unused_ms;
        std::uint32_t dialogs;
        std::uint64_t system_idle;
        bool locks;
    };
    const Case cases[] = {
        {"used a moment ago", 1000, 0, 0, false},
        {"unused for two minutes", 120000, 0, 0, true},
        {"a Safe file dialog is open", 120000, 1, 0, false},
        {"a Safe file dialog is open for ten minutes", 600000, 1, 0, true},
        {"the computer idle for two minutes", 1000, 1, 120, true},
    };
    // Each case opens a fresh session, so a lock in an earlier case cannot make a later case look
    // locked. The clock never moves, so each case's "unused" span is measured from the same now.
    for (const Case& c : cases) {
        open_safe(fakes_.clock->now_ms() - c.unused_ms);
        core_->safe.open_dialogs = c.dialogs;
        // `system_idle` is in seconds, as the case names show: 120 is "two minutes".
        fakes_.idle->set(c.system_idle);
        tick();
        EXPECT_EQ(!safe_open(), c.locks) << c.what;
    }
}

TEST_F(TickerTest, TheSafeLocksWhenTheMainWindowIsMinimisedOrHidden) {
    shell::WindowSpec main;
    main.label = "main";
    ASSERT_TRUE(fakes_.shell->create_window(main));
    open_safe(fakes_.clock->now_ms());
    tick();
    EXPECT_TRUE(safe_open());
    auto state = fakes_.shell->window("main")->state;
    state.minimized = true;
    fakes_.shell->set_state("main", state);
    tick();
    EXPECT_FALSE(safe_open());
    EXPECT_EQ(payloads_of("safe://locked").size(), 1u);
}

// The 42 ms step makes "now" differ from the value the constructor stored. The equality therefore
// proves that this tick refreshed the activity time because the main window is focused.
TEST_F(TickerTest, UsingTheMainWindowKeepsTheSessionAlive) {
    core_->page.main_focused = true;
    fakes_.clock->advance(milliseconds(42));
    tick();
    EXPECT_EQ(core_->protection.last_main_activity_at.load(), fakes_.clock->now_ms());
}

// The pause ends at now + 1000 ms. After exactly 1000 ms the pause counts as over: the tick clears
// `was_paused` and empties `paused_until`.
TEST_F(TickerTest, APauseThatRunsOutIsNoticedOnTheNextTick) {
    core_->protection.pause.set({fakes_.clock->now_ms() + 1000});
    tick();
    EXPECT_TRUE(state_.was_paused);
    fakes_.clock->advance(milliseconds(1000));
    tick();
    EXPECT_FALSE(state_.was_paused);
    EXPECT_FALSE(core_->protection.pause.get().paused_until);
}

// Table of the idle rules with a five-minute limit. An unlocked session idle for five minutes
// without a grant ends and freezes the locked "chat" process. A grant a minute ago prevents both.
// A locked session freezes only when that application was allowed. Main-window disuse for five
// minutes ends the session even when the system is busy or its idle time is unknown, but then
// nothing is frozen.
TEST_F(TickerTest, TheIdleRules) {
    struct Case {
        const char* what;
        std::optional<std::uint64_t> system_idle;  // seconds
        std::uint64_t since_grant_ms;
        std::uint64_t since_main_ms;
        bool unlocked;
        bool allowed_app;
        bool ends_session;
        bool freezes;
    };
    const Case cases[] = {
        {"idle five minutes, no grant since", 300, 300000, 300000, true, false, true, true},
        {"idle five minutes, a grant a minute ago", 300, 60000, 60000, true, false, false, false},
        {"locked, but an application allowed", 300, 300000, 300000, false, true, false, true},
        {"locked, nothing allowed", 300, 300000, 300000, false, false, false, false},
        // Working in another program, the main window untouched for five minutes: it expires.
        {"busy elsewhere", 3, 300000, 300000, true, false, true, false},
        {"busy elsewhere, main used", 3, 300000, 299000, true, false, false, false},
        {"idle unknown", std::nullopt, 300000, 300000, true, false, true, false},
    };
    // The first case ends pid 10 and adds pid 11. Each later case ends the previous case's process
    // and adds the next pid.
    std::uint32_t pid = 10;
    for (const Case& c : cases) {
        // A process of its own each time, so that what an earlier case froze does not count.
        fakes_.processes->end(pid);
        fakes_.processes->add(++pid, "chat", "/usr/bin/chat");
        // Five minutes is 300000 ms, the span the cases set for their "since" fields. The app
        // entry's path matches the fake process's path, which is how the process becomes the one
        // that can be frozen.
        core_->setup.settings.write([](core::Settings& s) {
            s.idle_minutes = 5;
            s.apps = {{"app-chat", "Chat", "/usr/bin/chat", true}};
        });
        // The allowed set is cleared each case, so only the case's own `allowed_app` flag decides.
        core_->applock.state.with([&](core::AppLockData& data) {
            data.allowed.clear();
            if (c.allowed_app) data.allowed.insert("app-chat");
        });
        core_->unlock.unlocked = c.unlocked;
        const std::uint64_t now = fakes_.clock->now_ms();
        core_->protection.last_grant_at = now - c.since_grant_ms;
        core_->protection.last_main_activity_at = now - c.since_main_ms;
        fakes_.idle->set(c.system_idle);
        // The state before the ticks is kept separately, because the ticks may change
        // `unlock.unlocked`.
        const bool was_unlocked = c.unlocked;
        tick_to_idle_rule();
        // `ends_session` counts only a change from unlocked to locked. A case that starts locked
        // can never satisfy it.
        EXPECT_EQ(was_unlocked && !core_->unlock.unlocked, c.ends_session) << c.what;
        EXPECT_EQ(fakes_.processes->suspended(pid), c.freezes) << c.what;
        // Resumes whatever was frozen, so the next case starts with nothing suspended.
        applock::resume_all_frozen(*core_);
    }
}

// Two guards, each checked with a huge system idle time and grant and activity at time 0. An
// `idle_minutes` of 0 turns the rule off, and missing setup metadata turns it off even with
// `idle_minutes` at 5.
TEST_F(TickerTest, NoIdleRuleBeforeSetupOrWithIdleOff) {
    fakes_.idle->set(100000);
    core_->protection.last_grant_at = 0;
    core_->protection.last_main_activity_at = 0;
    core_->setup.settings.write([](core::Settings& s) { s.idle_minutes = 0; });
    tick_to_idle_rule();
    EXPECT_TRUE(core_->unlock.unlocked);
    core_->setup.settings.write([](core::Settings& s) { s.idle_minutes = 5; });
    core_->setup.setup_meta.set(std::nullopt);
    tick_to_idle_rule();
    EXPECT_TRUE(core_->unlock.unlocked);
}

// `stopping` is set before the ticker starts; the test only shows that `run_ticker` returns.
TEST_F(TickerTest, TheTickerEndsWhenTheProgramStops) {
    core_->jobs.stopping = true;
    run_ticker(*core_, {});  // returns after its first sleep
    SUCCEED();
}

}  // namespace
}  // namespace kelvaris::protect
