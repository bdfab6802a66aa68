// Sleep, the desktop session and the display: what each event records and locks.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "protect/protect_fixture.hpp"

namespace kelvaris::protect {
namespace {

using platform::WakeEvent;

// Every test starts with an unlocked session.
class WakeTest : public ProtectTest {
  protected:
    WakeTest() { core_->unlock.unlocked = true; }
};

// Table of wake events. Suspend, SessionLock and DisplayOff end the session without covers; each
// sets one flag. Resume always ends the session, and covers appear only with `lock_on_wake` on and
// no pause. SessionUnlock and DisplayOn keep the session, and DisplayOn shows covers only when not
// paused.
TEST_F(WakeTest, EachEventLocksOnTheWayOutAndCoversOnTheWayBack) {
    struct Case {
        WakeEvent event;
        bool lock_on_wake;
        bool paused;
        bool ends_session;
        bool covers;
        core::SessionFlags flags;
    };
    const Case cases[] = {
        {WakeEvent::Suspend, true, false, true, false, {true, false}},
        {WakeEvent::Resume, true, false, true, true, {false, false}},
        {WakeEvent::Resume, false, false, true, false, {false, false}},
        {WakeEvent::Resume, true, true, true, false, {false, false}},
        {WakeEvent::SessionLock, true, false, true, false, {false, true}},
        // Back in the desktop session: the covers ask, but the unlocked session is not ended.
        {WakeEvent::SessionUnlock, true, false, false, true, {false, false}},
        {WakeEvent::DisplayOff, true, false, true, false, {true, false}},
        {WakeEvent::DisplayOn, true, false, false, true, {false, false}},
        {WakeEvent::DisplayOn, true, true, false, false, {false, false}},
    };
    // Windows, challenges, the unlocked state, flags, the pause (60 s ahead when paused) and
    // `lock_on_wake` are all reset per case. Each event is therefore judged on its own.
    for (const Case& c : cases) {
        // The message names the event, `lockOnWake` and `paused`, so a failing row can be found in
        // the table.
        const auto what = ::testing::Message() << "event " << static_cast<int>(c.event) << " lockOnWake "
                                               << c.lock_on_wake << " paused " << c.paused;
        close_all_windows();
        core_->unlock.challenges.set({});
        core_->unlock.unlocked = true;
        core_->protection.session_flags.set({});
        core_->protection.pause.set(
            {c.paused ? std::optional(fakes_.clock->now_ms() + 60000) : std::optional<std::uint64_t>()});
        core_->setup.settings.write([&](core::Settings& s) { s.lock_on_wake = c.lock_on_wake; });

        handle_wake_event(*core_, c.event);
        EXPECT_EQ(!core_->unlock.unlocked, c.ends_session) << what;
        EXPECT_EQ(!cover_labels().empty(), c.covers) << what;
        EXPECT_EQ(core_->protection.session_flags.get(), c.flags) << what;
    }
}

TEST_F(WakeTest, BeforeSetupEventsOnlyRecordTheMachinesState) {
    core_->setup.setup_meta.set(std::nullopt);
    handle_wake_event(*core_, WakeEvent::Resume);
    handle_wake_event(*core_, WakeEvent::SessionLock);
    EXPECT_TRUE(core_->unlock.unlocked);
    EXPECT_TRUE(labels().empty());
    EXPECT_EQ(core_->protection.session_flags.get(), (core::SessionFlags{false, true}));
    EXPECT_TRUE(payloads_of("session://changed").empty());
}

// Suspend already ended the session. Granting the wake challenge afterwards clears both flags left
// by Suspend and SessionLock.
TEST_F(WakeTest, AGrantOfTheCoversClearsTheAwayStates) {
    handle_wake_event(*core_, WakeEvent::Suspend);
    handle_wake_event(*core_, WakeEvent::Resume);
    handle_wake_event(*core_, WakeEvent::SessionLock);
    grant_challenge(*core_, wake_challenge());
    EXPECT_EQ(core_->protection.session_flags.get(), core::SessionFlags{});
    // The covers show the lock screen; only the main window's own check unlocks the session.
    EXPECT_FALSE(core_->unlock.unlocked);
}

}  // namespace
}  // namespace kelvaris::protect
