// The user's idle time on an X11 desktop, as the X server's screen-saver extension counts it:
// the time since the last input from any device.
//
// The backend asks over a connection of its own, opened on first use and kept; its calls are
// serialised on it, so any thread may call. Where the session's windows are not on an X display
// (a Wayland session, whose X server sees only its own clients' input), where the display cannot
// be opened, and where the server lacks the extension, every answer is none.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/idle.hpp"

namespace kelvaris::platform::x11 {

// None: the session's display (DISPLAY), decided with the process's DISPLAY, WAYLAND_DISPLAY and
// GDK_BACKEND on first use. A name: that X display, whatever the session is.
std::shared_ptr<Idle> make_idle(std::optional<std::string> display = std::nullopt);

}  // namespace kelvaris::platform::x11
