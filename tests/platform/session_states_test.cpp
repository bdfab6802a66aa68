// The rules that turn the display's power reports and the session's lock reports into wake
// events: which reports become an event, and which (the first, repeats, dimming, a second reason
// to be locked) must not.
#include "platform/session_states.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "support/wake_event_names.hpp"

namespace kelvaris::platform {
namespace {

using Events = std::vector<std::optional<WakeEvent>>;
// Each slot of an Events vector is the optional that one report or change returned, and kNothing
// marks a report that gives no event, so a whole run compares element by element.
constexpr std::nullopt_t kNothing = std::nullopt;

// The case labels show which report is which: "on, dimmed, off, on" is {1, 2, 0, 1}. An off event
// follows any move to off from a known state that is not off, dimmed included. An on event follows
// only a move from off to on. Per "an unknown state is not on", in {0, 7, 0, 1} the 7 gives
// nothing, 7 to 0 gives DisplayOff, and 0 to 1 gives DisplayOn.
TEST(DisplayStateRule, OnlyOffAndBackOnAfterAKnownStateAreEvents) {
    struct Case {
        const char* what;
        std::vector<std::uint8_t> reports;
        Events expected;
    };
    const Case cases[] = {
        {"on, dimmed, off, on",
         {1, 2, 0, 1},
         {kNothing, kNothing, WakeEvent::DisplayOff, WakeEvent::DisplayOn}},
        {"the first report is never an event", {0}, {kNothing}},
        {"off first, then on", {0, 1}, {kNothing, WakeEvent::DisplayOn}},
        {"on first, then off", {1, 0}, {kNothing, WakeEvent::DisplayOff}},
        {"dimmed straight to off", {2, 0}, {kNothing, WakeEvent::DisplayOff}},
        {"dimmed back to on is no event", {1, 2, 1}, {kNothing, kNothing, kNothing}},
        {"off to dimmed is no event, nor dimmed to on",
         {1, 0, 2, 1},
         {kNothing, WakeEvent::DisplayOff, kNothing, kNothing}},
        {"repeats are no event",
         {1, 1, 0, 0, 1, 1},
         {kNothing, kNothing, WakeEvent::DisplayOff, kNothing, WakeEvent::DisplayOn, kNothing}},
        {"an unknown state is not on",
         {0, 7, 0, 1},
         {kNothing, kNothing, WakeEvent::DisplayOff, WakeEvent::DisplayOn}},
    };
    // A fresh DisplayState for each case keeps earlier reports from carrying over, and each case's
    // first report only sets the known state, never an event.
    for (const auto& [what, reports, expected] : cases) {
        DisplayState display;
        Events got;
        for (const std::uint8_t state : reports) got.push_back(display.report(state));
        EXPECT_EQ(got, expected) << what;
    }
}

// One input for a LockState. When at_start is true the step goes to begin, which records the state
// found when listening began; otherwise it goes to change.
struct Step {
    bool at_start;  // part of the state when listening began
    LockInput input;
    // Whether this input now says the session is locked.
    bool holds;
};

// Each of the five inputs is kept on its own, and the session is locked while any of them holds.
// Only a move between "none holds" and "some hold" is an event. For example, holding gnome_saver,
// then lock_signal, then locked_hint gives one SessionLock. Releasing them in the same order gives
// nothing until locked_hint, the last, goes, and that gives SessionUnlock. Releasing an input that
// never held changes nothing.
TEST(LockStateRule, OnlyChangesOfTheOneLockedStateAreEvents) {
    using enum LockInput;
    struct Case {
        const char* what;
        std::vector<Step> steps;
        Events expected;  // one per step
    };
    const Case cases[] = {
        {"each input alone locks and unlocks",
         {{false, lock_signal, true},
          {false, lock_signal, false},
          {false, locked_hint, true},
          {false, locked_hint, false},
          {false, inactive, true},
          {false, inactive, false},
          {false, freedesktop_saver, true},
          {false, freedesktop_saver, false},
          {false, gnome_saver, true},
          {false, gnome_saver, false}},
         {WakeEvent::SessionLock, WakeEvent::SessionUnlock, WakeEvent::SessionLock, WakeEvent::SessionUnlock,
          WakeEvent::SessionLock, WakeEvent::SessionUnlock, WakeEvent::SessionLock, WakeEvent::SessionUnlock,
          WakeEvent::SessionLock, WakeEvent::SessionUnlock}},
        {"a second reason to be locked is no second lock, and the session unlocks with the last",
         {{false, gnome_saver, true},
          {false, lock_signal, true},
          {false, locked_hint, true},
          {false, gnome_saver, false},
          {false, lock_signal, false},
          {false, locked_hint, false}},
         {WakeEvent::SessionLock, kNothing, kNothing, kNothing, kNothing, WakeEvent::SessionUnlock}},
        {"repeats are no event",
         {{false, locked_hint, true},
          {false, locked_hint, true},
          {false, locked_hint, false},
          {false, locked_hint, false}},
         {WakeEvent::SessionLock, kNothing, WakeEvent::SessionUnlock, kNothing}},
        {"an unlock of an input that never held is no event", {{false, lock_signal, false}}, {kNothing}},
        {"locked at start: the start is no event, its end is",
         {{true, locked_hint, true},
          {false, lock_signal, true},
          {false, locked_hint, false},
          {false, lock_signal, false}},
         {kNothing, kNothing, kNothing, WakeEvent::SessionUnlock}},
        {"inactive at start, then active",
         {{true, inactive, true}, {false, inactive, false}},
         {kNothing, WakeEvent::SessionUnlock}},
        {"unlocked at start",
         {{true, locked_hint, false}, {true, inactive, false}, {false, inactive, true}},
         {kNothing, kNothing, WakeEvent::SessionLock}},
        {"the two screen saver names are two inputs",
         {{false, freedesktop_saver, true},
          {false, gnome_saver, true},
          {false, freedesktop_saver, false},
          {false, gnome_saver, false}},
         {WakeEvent::SessionLock, kNothing, kNothing, WakeEvent::SessionUnlock}},
    };
    // begin returns no event, so kNothing is pushed to keep one entry per step. An input held at
    // start still counts toward being locked: in "locked at start" the unlock waits until both
    // locked_hint and lock_signal are released.
    for (const auto& [what, steps, expected] : cases) {
        LockState state;
        Events got;
        for (const Step& step : steps) {
            if (step.at_start) {
                state.begin(step.input, step.holds);
                got.push_back(kNothing);
            } else {
                got.push_back(state.change(step.input, step.holds));
            }
        }
        EXPECT_EQ(got, expected) << what;
    }
}

}  // namespace
}  // namespace kelvaris::platform
