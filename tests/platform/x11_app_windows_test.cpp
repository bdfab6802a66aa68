// Whether the X11 backend of other programs' windows answers at all: only where the session's
// windows, the program's own among them, are on the X display.
#include "platform/linux/x11_app_windows.hpp"

#include <gtest/gtest.h>

#include <string_view>

namespace kelvaris::platform::x11 {
namespace {

TEST(X11AppWindows, AnswersOnlyWhereTheSessionsWindowsAreOnTheXDisplay) {
    struct Case {
        std::string_view display, wayland_display, gdk_backend;
        bool x11;
    };
    const Case cases[] = {
        {":0", "", "", true},
        {":0", "", "wayland", true},  // the toolkit would fail there; the X display is all there is
        {":0", "wayland-0", "", false},
        {":0", "wayland-0", "wayland,x11", false},
        {":0", "wayland-0", "*", false},
        {":0", "wayland-0", "x11", true},
        {":0", "wayland-0", "x11,wayland", true},
        {":0", "wayland-0", "x11wayland", false},
        {"", "", "x11", false},
        {"", "wayland-0", "", false},
    };
    for (const auto& [display, wayland_display, gdk_backend, x11] : cases) {
        EXPECT_EQ(session_is_x11(display, wayland_display, gdk_backend), x11)
            << "DISPLAY=" << display << " WAYLAND_DISPLAY=" << wayland_display
            << " GDK_BACKEND=" << gdk_backend;
    }
}

}  // namespace
}  // namespace kelvaris::platform::x11
