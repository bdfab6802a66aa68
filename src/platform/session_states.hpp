// The two rules that turn what the system reports into wake events, kept apart from any bus or
// display so that they can be checked on their own: the display's power state, and the one
// "session locked" state that several reports make up together. Neither is thread-safe; each
// listener keeps its own and uses it on its own thread.
#pragma once

#include <cstdint>
#include <optional>

#include "platform/session_events.hpp"

namespace kelvaris::platform {

// The display's power state as reported: 0 off, 1 on, 2 dimmed (any other value is kept as it
// is and only ever compared). The first report since start gives nothing, as nothing is known
// before it; then 1 after 0 gives DisplayOn, 0 after anything else DisplayOff, and every other
// pair (dimming, dimmed back to on, repeats) nothing.
class DisplayState {
  public:
    std::optional<WakeEvent> report(std::uint8_t state);

  private:
    std::optional<std::uint8_t> last_;
};

// The reports that each hold the session locked while they say so.
enum class LockInput : std::uint8_t {
    lock_signal,        // the login manager's Lock, until its Unlock
    locked_hint,        // the session's LockedHint
    inactive,           // the session is not the active one (another user's or a console's is)
    freedesktop_saver,  // the screen saver under its freedesktop name said ActiveChanged(true)
    gnome_saver,        // the screen saver under its GNOME name said ActiveChanged(true)
};

// The session is locked while any input holds. Only changes of that one state are events:
// SessionLock when it becomes locked, SessionUnlock when it stops being locked.
class LockState {
  public:
    // What an input said when listening began: part of the state at start, so never an event.
    void begin(LockInput input, bool holds);
    // A later report of an input.
    std::optional<WakeEvent> change(LockInput input, bool holds);
    bool locked() const { return held_ != 0; }

  private:
    void set(LockInput input, bool holds);

    std::uint8_t held_ = 0;  // one bit per input
};

}  // namespace kelvaris::platform
