// What a window manager and the X server say about the desktop, for the shell's contract: the
// stacking of the managed windows and the size of the screen. Kept apart because the X headers'
// macros clash with GoogleTest's.
#pragma once

#include <gdk/gdk.h>

#include <cstdint>
#include <optional>
#include <vector>

namespace kelvaris::contract {

// The managed windows from the bottom to the top, as the window manager lists them
// (_NET_CLIENT_LIST_STACKING); empty without a window manager.
std::vector<std::uint64_t> stacking_order();

struct ScreenSize {
    int width = 0;
    int height = 0;
};

ScreenSize screen_size();

// Whether the window manager keeps the state (such as "_NET_WM_STATE_ABOVE") on the window.
bool has_window_manager_state(std::uint64_t window, const char* state);

// Whether the window manager puts the window on every workspace (_NET_WM_DESKTOP 0xFFFFFFFF).
bool on_all_desktops(std::uint64_t window);

// Whether the window asks the window manager to offer minimising it: the functions of its
// _MOTIF_WM_HINTS, which some window managers (openbox) leave out of what they offer for minimising.
bool asks_to_offer_minimise(std::uint64_t window);

struct WindowArea {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

// The window's own area, inside any frame, in root coordinates; none when there is no such window.
std::optional<WindowArea> window_area(std::uint64_t window);

// The X window of a realised toplevel.
std::uint64_t xid_of(GdkWindow* window);

}  // namespace kelvaris::contract
