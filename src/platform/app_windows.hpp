// The top-level windows of other programs, so that a lock window can cover the monitor an
// application shows itself on.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace kelvaris::platform {

// A window's outer rectangle in physical pixels of the desktop.
struct AppWindowRect {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;

    bool operator==(const AppWindowRect&) const = default;
};

class AppWindows {
  public:
    virtual ~AppWindows() = default;
    // The windows of these processes that a user can see now, in the window manager's order:
    // mapped, not hidden (minimised), without an owner window, on the current workspace, and
    // not empty. Empty when there are none or the system does not tell (Wayland). Any thread
    // may call; it may block briefly on the display server.
    virtual std::vector<AppWindowRect> windows_of(std::span<const std::uint32_t> pids) = 0;
};

}  // namespace kelvaris::platform
