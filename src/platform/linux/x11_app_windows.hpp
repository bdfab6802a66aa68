// Other programs' windows on an X11 desktop: the window manager's list of managed windows
// (_NET_CLIENT_LIST), each window's owner as the X server knows it (the X-Resource extension's
// client ids give the pid of the connection that made the window, which a program cannot misstate
// as it can _NET_WM_PID), and the window's frame on the desktop.
//
// The backend reads through a connection of its own, opened on first use and kept; its calls are
// serialised on it, so any thread may call. Where the session's windows are not on an X display
// (a Wayland session), where the display cannot be opened or lacks the extension, and where no
// window manager lists its windows, every answer is empty.
#pragma once

#include <memory>
#include <string_view>

#include "platform/app_windows.hpp"

namespace kelvaris::platform::x11 {

// Whether the session's windows are on the X display: one is named, and the toolkit does not take
// Wayland (it does when WAYLAND_DISPLAY is set, unless GDK_BACKEND names x11 first). Under Wayland
// the X display shows only the programs that run through its X server, so it cannot answer.
bool session_is_x11(std::string_view display, std::string_view wayland_display, std::string_view gdk_backend);

// Decides with the process's DISPLAY, WAYLAND_DISPLAY and GDK_BACKEND on first use.
std::shared_ptr<AppWindows> make_app_windows();

}  // namespace kelvaris::platform::x11
