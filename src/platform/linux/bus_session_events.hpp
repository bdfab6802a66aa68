// Sleep, session and display events on a Linux desktop.
//
// The listener runs on its thread "kelvaris-wake" with a GLib main context of its own (never the
// toolkit's), and connections of its own to the system bus and the session bus:
// - Sleep: the login manager's PrepareForSleep(true) is Suspend, (false) Resume. While awake the
//   listener holds one "delay" sleep inhibitor; Suspend hands it over as the event's SleepHold
//   (the system sleeps once its last copy is gone); Resume takes a new one. A second
//   PrepareForSleep(true) hands over the same hold while a copy of it lives, never a second
//   inhibitor.
// - Session locked: one state, true while the login manager's session had Lock (until Unlock) or
//   has LockedHint, while the session is not Active, or while either screen saver
//   (org.freedesktop.ScreenSaver, org.gnome.ScreenSaver, on the session bus) last said
//   ActiveChanged(true). Its changes are SessionLock and SessionUnlock; its value at start is no
//   event. The session is $XDG_SESSION_ID's, else the one of this process. A screen saver that
//   leaves the bus no longer holds the session locked.
// - Display: the X display's DPMS power level, read once a second on a connection of the
//   listener's own: on, dimmed (standby, suspend) and off, as platform::DisplayState rules.
// A signal with another signature than its own, or whose sender is not the current owner of the
// name it speaks for, is ignored. The system bus must be reached for start to succeed; without the
// session bus, the login manager's session, the inhibitor or the display the listener runs on
// with what it has.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/session_events.hpp"

namespace kelvaris::platform::dbus {

// What the sleep inhibitor tells the system (who holds it, and why).
inline constexpr std::string_view kInhibitorWho = "Kelvaris";
inline constexpr std::string_view kInhibitorWhy = "Locking the computer before it sleeps";

struct EventsOptions {
    // Bus addresses; none: the process's own buses.
    std::optional<std::string> system_bus;
    std::optional<std::string> session_bus;
    // Off: no display events (and no X connection).
    bool poll_display = true;
    // How long each call to a service may take before it counts as failed.
    std::chrono::milliseconds call_timeout{5000};
};

std::shared_ptr<SessionEvents> make_session_events(EventsOptions options = {});

}  // namespace kelvaris::platform::dbus
