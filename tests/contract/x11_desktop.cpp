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

bool has_window_manager_state(std::uint64_t window, const char* state) {
    Display* display = gdk_x11_get_default_xdisplay();
    const Atom states = ::XInternAtom(display, "_NET_WM_STATE", False);
    const Atom wanted = ::XInternAtom(display, state, False);
    Atom type = 0;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    bool found = false;
    if (::XGetWindowProperty(display, static_cast<Window>(window), states, 0, 64, False, XA_ATOM, &type,
                             &format, &count, &after, &data) == Success &&
        data && type == XA_ATOM && format == 32) {
        const auto* listed = reinterpret_cast<const unsigned long*>(data);
        for (unsigned long i = 0; i < count; ++i) found = found || listed[i] == wanted;
    }
    if (data) ::XFree(data);
    return found;
}

ScreenSize screen_size() {
    Display* display = gdk_x11_get_default_xdisplay();
    const int screen = DefaultScreen(display);
    return {DisplayWidth(display, screen), DisplayHeight(display, screen)};
}

std::uint64_t xid_of(GdkWindow* window) {
    return gdk_x11_window_get_xid(window);
}

}  // namespace kelvaris::contract
