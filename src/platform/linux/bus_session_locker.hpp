// Locks the desktop session through its screen locker on the session bus: Lock of
// org.freedesktop.ScreenSaver (/org/freedesktop/ScreenSaver), else of org.gnome.ScreenSaver
// (/org/gnome/ScreenSaver). Never the login manager's LockSession, which succeeds even when no
// locker runs to act on it. Each lock() opens a connection of its own and waits for each locker
// at most `call_timeout`; any thread may call.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "platform/session_locker.hpp"

namespace kelvaris::platform::dbus {

struct LockerOptions {
    std::optional<std::string> session_bus;  // an address; none: the process's session bus
    std::chrono::milliseconds call_timeout{3000};
};

std::shared_ptr<SessionLocker> make_session_locker(LockerOptions options = {});

}  // namespace kelvaris::platform::dbus
