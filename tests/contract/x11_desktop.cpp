/*
 * Reads facts about the desktop from the X server over GDK's own Xlib display: the window
 * manager's stacking list, EWMH and Motif properties of a window, the screen size and a window's
 * area in root coordinates. Each property read goes through XGetWindowProperty and keeps data only
 * when it has the asked-for type and format 32, giving an empty list otherwise. Only window_area
 * traps X errors, since it may be asked about a window of another program that has gone.
 */
#include "contract/x11_desktop.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <gdk/gdkx.h>

namespace kelvaris::contract {

std::vector<std::uint64_t> stacking_order() {
    Display* display = gdk_x11_get_default_xdisplay();
    const Atom stacking = ::XInternAtom(display, "_NET_CLIENT_LIST_STACKING", False);
    Atom type = 0;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    std::vector<std::uint64_t> windows;
    // Asks for up to 4096 items from the start without deleting the property; a longer list is cut
    // there.
    if (::XGetWindowProperty(display, DefaultRootWindow(display), stacking, 0, 4096, False, XA_WINDOW, &type,
                             &format, &count, &after, &data) == Success &&
        data && type == XA_WINDOW && format == 32) {
        // Format 32 comes as longs, whatever their width.
        const auto* listed = reinterpret_cast<const unsigned long*>(data);
        windows.assign(listed, listed + count);
    }
    if (data) ::XFree(data);
    return windows;
}

namespace {

// The items of a format-32 property of this type (up to 64); empty when it is absent.
std::vector<unsigned long> property_items(std::uint64_t window, const char* property, Atom wanted_type) {
    Display* display = gdk_x11_get_default_xdisplay();
    const Atom name = ::XInternAtom(display, property, False);
    Atom type = 0;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    std::vector<unsigned long> items;
    if (::XGetWindowProperty(display, static_cast<Window>(window), name, 0, 64, False, wanted_type, &type,
                             &format, &count, &after, &data) == Success &&
        data && type == wanted_type && format == 32) {
        // Format 32 comes as longs, whatever their width, with the sign of 32 bits spread over
        // the rest.
        const auto* listed = reinterpret_cast<const unsigned long*>(data);
        // Masking keeps the low 32 bits, so 0xFFFFFFFF, which a 64-bit long may carry
        // sign-extended, still compares equal to 0xFFFFFFFF.
        for (unsigned long i = 0; i < count; ++i) items.push_back(listed[i] & 0xFFFFFFFFul);
    }
    if (data) ::XFree(data);
    return items;
}

bool lists_atom(std::uint64_t window, const char* property, const char* atom) {
    const Atom wanted = ::XInternAtom(gdk_x11_get_default_xdisplay(), atom, False);
    for (const unsigned long item : property_items(window, property, XA_ATOM)) {
        if (item == wanted) return true;
    }
    return false;
}

}  // namespace

bool has_window_manager_state(std::uint64_t window, const char* state) {
    return lists_atom(window, "_NET_WM_STATE", state);
}

bool on_all_desktops(std::uint64_t window) {
    const auto desktop = property_items(window, "_NET_WM_DESKTOP", XA_CARDINAL);
    // True only for a single cardinal equal to 0xFFFFFFFF; no property, or any other desktop
    // number, gives false.
    return desktop.size() == 1 && desktop[0] == 0xFFFFFFFF;
}

bool asks_to_offer_minimise(std::uint64_t window) {
    // flags, functions, decorations, input mode, status
    const Atom hints = ::XInternAtom(gdk_x11_get_default_xdisplay(), "_MOTIF_WM_HINTS", False);
    const auto items = property_items(window, "_MOTIF_WM_HINTS", hints);
    constexpr unsigned long kFunctionsGiven = 1;
    constexpr unsigned long kAllBut = 1;  // the other functions are those left out
    constexpr unsigned long kMinimise = 8;
    // Without at least two items or the functions flag, the hints say nothing of functions, so
    // minimising counts as offered. Functions 9 (1|8) mean all but minimise, giving false; 8 alone
    // lists it, giving true.
    if (items.size() < 2 || (items[0] & kFunctionsGiven) == 0) return true;
    const bool listed = (items[1] & kMinimise) != 0;
    return (items[1] & kAllBut) ? !listed : listed;
}

ScreenSize screen_size() {
    Display* display = gdk_x11_get_default_xdisplay();
    const int screen = DefaultScreen(display);
    return {DisplayWidth(display, screen), DisplayHeight(display, screen)};
}

std::optional<WindowArea> window_area(std::uint64_t window) {
    GdkDisplay* gdk_display = gdk_display_get_default();
    Display* display = gdk_x11_get_default_xdisplay();
    // A window of another program may be gone at any moment: its error is caught, not fatal.
    gdk_x11_display_error_trap_push(gdk_display);
    XWindowAttributes attributes{};
    int x = 0;
    int y = 0;
    Window child = None;
    // Translating the window's origin (0, 0) into the root gives its root position; it is skipped
    // when the attributes cannot be read.
    const bool known = ::XGetWindowAttributes(display, static_cast<Window>(window), &attributes) &&
                       ::XTranslateCoordinates(display, static_cast<Window>(window),
                                               DefaultRootWindow(display), 0, 0, &x, &y, &child);
    // Either an X error caught by the trap or a failed call means there is no such window.
    if (gdk_x11_display_error_trap_pop(gdk_display) != 0 || !known) return std::nullopt;
    return WindowArea{x, y, attributes.width, attributes.height};
}

std::uint64_t xid_of(GdkWindow* window) {
    return gdk_x11_window_get_xid(window);
}

}  // namespace kelvaris::contract
