#include "platform/linux/x11_app_windows.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XRes.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <mutex>
#include <optional>
#include <set>
#include <utility>
#include <vector>

namespace kelvaris::platform::x11 {
namespace {

// Bounds on what is read from other programs' properties.
constexpr long kMaxListedWindows = 16384;
constexpr long kMaxStates = 64;
constexpr unsigned long kAllDesktops = 0xFFFFFFFF;

// Xlib has one error handler for the whole process, and an error nobody handles ends the
// process. GTK sets its own at start, which ignores errors on connections it did not open and
// hands its own to its error traps, and replaces whatever it finds while a trap is pushed and
// restores it after. Ours is set once and passes every error of a connection it does not own to
// the handler it replaced, so GTK's (or Xlib's) stays in charge of those. Errors on our own
// connections are dropped: every request made on them has a reply, and each caller checks that
// reply's status (a window destroyed meanwhile answers BadWindow and is passed over).
struct ErrorRouting {
    std::mutex mutex;
    std::vector<Display*> ours;
    XErrorHandler previous = nullptr;
};

ErrorRouting& routing() {
    static ErrorRouting instance;
    return instance;
}

int on_x_error(Display* display, XErrorEvent* error) {
    XErrorHandler previous = nullptr;
    {
        auto& route = routing();
        std::lock_guard lock(route.mutex);
        if (std::find(route.ours.begin(), route.ours.end(), display) != route.ours.end()) return 0;
        previous = route.previous;
    }
    return previous ? previous(display, error) : 0;
}

void own_errors_of(Display* display) {
    auto& route = routing();
    static std::once_flag installed;
    std::call_once(installed, [&route] {
        const XErrorHandler previous = ::XSetErrorHandler(on_x_error);
        std::lock_guard lock(route.mutex);
        route.previous = previous;
    });
    std::lock_guard lock(route.mutex);
    route.ours.push_back(display);
}

void disown_errors_of(Display* display) {
    auto& route = routing();
    std::lock_guard lock(route.mutex);
    route.ours.erase(std::remove(route.ours.begin(), route.ours.end(), display), route.ours.end());
}

// Up to `max_items` items of a property in format 32 and of the given type; empty when the
// property is absent, of another type or unreadable (the window is gone). Xlib gives format-32
// items as longs, whatever their width, with the sign of the 32 bits spread over the rest: each
// is cut back to its 32 bits, so that "every workspace" (0xFFFFFFFF) reads as itself.
std::vector<unsigned long> read_property(Display* display, Window window, Atom property, Atom type,
                                         long max_items) {
    Atom actual_type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    std::vector<unsigned long> items;
    if (::XGetWindowProperty(display, window, property, 0, max_items, False, type, &actual_type, &format,
                             &count, &after, &data) == Success &&
        data && actual_type == type && format == 32) {
        const auto* listed = reinterpret_cast<const unsigned long*>(data);
        const auto kept = std::min<unsigned long>(count, static_cast<unsigned long>(max_items));
        for (unsigned long i = 0; i < kept; ++i) items.push_back(listed[i] & 0xFFFFFFFFul);
    }
    if (data) ::XFree(data);
    return items;
}

std::optional<unsigned long> read_cardinal(Display* display, Window window, Atom property) {
    const auto items = read_property(display, window, property, XA_CARDINAL, 1);
    if (items.empty()) return std::nullopt;
    return items.front();
}

std::int32_t clamp32(std::int64_t value) {
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(value, std::numeric_limits<std::int32_t>::min(),
                                                              std::numeric_limits<std::int32_t>::max()));
}

// A connection of another program: its ids have these bits outside the mask.
struct Owner {
    XID base = 0;
    XID mask = 0;
};

enum Names : std::size_t {
    kClientList,
    kWmState,
    kWmStateHidden,
    kWmDesktop,
    kCurrentDesktop,
    kFrameExtents,
    kNameCount,
};

class X11AppWindows final : public AppWindows {
  public:
    ~X11AppWindows() override {
        std::lock_guard lock(mutex_);
        if (!display_) return;
        ::XCloseDisplay(display_);
        disown_errors_of(display_);
    }

    std::vector<AppWindowRect> windows_of(std::span<const std::uint32_t> pids) override {
        if (pids.empty()) return {};
        std::lock_guard lock(mutex_);
        Display* display = connection();
        if (!display) return {};
        const auto owners = owners_of(display, pids);
        if (owners.empty()) return {};

        const Window root = DefaultRootWindow(display);
        const auto current = read_cardinal(display, root, atoms_[kCurrentDesktop]);
        std::vector<AppWindowRect> found;
        for (const auto window :
             read_property(display, root, atoms_[kClientList], XA_WINDOW, kMaxListedWindows)) {
            const bool theirs = std::any_of(owners.begin(), owners.end(), [window](const Owner& owner) {
                return (window & ~owner.mask) == owner.base;
            });
            if (!theirs) continue;
            if (const auto rect = visible_frame(display, root, window, current)) found.push_back(*rect);
        }
        return found;
    }

  private:
    // Opens the connection on first use; null when there is none to be had.
    Display* connection() {
        if (tried_) return display_;
        tried_ = true;
        const auto variable = [](const char* name) {
            const char* value = std::getenv(name);
            return std::string_view(value ? value : "");
        };
        if (!session_is_x11(variable("DISPLAY"), variable("WAYLAND_DISPLAY"), variable("GDK_BACKEND")))
            return nullptr;
        Display* display = ::XOpenDisplay(nullptr);
        if (!display) return nullptr;
        own_errors_of(display);
        int event_base = 0;
        int error_base = 0;
        int major = 0;
        int minor = 0;
        // Client ids (the owner's pid) came with version 1.2.
        const bool has_ids = ::XResQueryExtension(display, &event_base, &error_base) &&
                             ::XResQueryVersion(display, &major, &minor) &&
                             (major > 1 || (major == 1 && minor >= 2));
        std::array<char*, kNameCount> names{
            const_cast<char*>("_NET_CLIENT_LIST"),     const_cast<char*>("_NET_WM_STATE"),
            const_cast<char*>("_NET_WM_STATE_HIDDEN"), const_cast<char*>("_NET_WM_DESKTOP"),
            const_cast<char*>("_NET_CURRENT_DESKTOP"), const_cast<char*>("_NET_FRAME_EXTENTS"),
        };
        if (!has_ids || !::XInternAtoms(display, names.data(), kNameCount, False, atoms_.data())) {
            ::XCloseDisplay(display);
            disown_errors_of(display);
            return nullptr;
        }
        display_ = display;
        return display_;
    }

    // The connections whose process is one of these, as the X server knows them.
    static std::vector<Owner> owners_of(Display* display, std::span<const std::uint32_t> pids) {
        const std::set<std::uint32_t> wanted(pids.begin(), pids.end());
        std::set<XID> bases;
        XResClientIdSpec every{0, XRES_CLIENT_ID_PID_MASK};
        long count = 0;
        XResClientIdValue* ids = nullptr;
        if (::XResQueryClientIds(display, 1, &every, &count, &ids) == Success) {
            for (long i = 0; i < count; ++i) {
                const pid_t pid = ::XResGetClientPid(&ids[i]);
                if (pid > 0 && wanted.contains(static_cast<std::uint32_t>(pid)))
                    bases.insert(ids[i].spec.client);
            }
        }
        if (ids) ::XResClientIdsDestroy(count, ids);
        if (bases.empty()) return {};

        std::vector<Owner> owners;
        int clients = 0;
        XResClient* listed = nullptr;
        // Unlike the query of client ids, this one answers true on success.
        if (::XResQueryClients(display, &clients, &listed)) {
            for (int i = 0; i < clients; ++i) {
                if (bases.contains(listed[i].resource_base))
                    owners.push_back({listed[i].resource_base, listed[i].resource_mask});
            }
        }
        if (listed) ::XFree(listed);
        return owners;
    }

    // The window's frame on the desktop when a user can see the window now: mapped, not hidden,
    // not owned by another window, on the current workspace (or on all), and not empty.
    std::optional<AppWindowRect> visible_frame(Display* display, Window root, Window window,
                                               std::optional<unsigned long> current) {
        XWindowAttributes attributes{};
        if (!::XGetWindowAttributes(display, window, &attributes) || attributes.map_state != IsViewable)
            return std::nullopt;
        const auto states = read_property(display, window, atoms_[kWmState], XA_ATOM, kMaxStates);
        if (std::find(states.begin(), states.end(), atoms_[kWmStateHidden]) != states.end())
            return std::nullopt;
        const auto owner = read_property(display, window, XA_WM_TRANSIENT_FOR, XA_WINDOW, 1);
        if (!owner.empty() && owner.front() != None) return std::nullopt;
        if (current) {
            const auto desktop = read_cardinal(display, window, atoms_[kWmDesktop]);
            if (desktop && *desktop != kAllDesktops && *current != kAllDesktops && *desktop != *current)
                return std::nullopt;
        }

        int x = 0;
        int y = 0;
        Window child = None;
        if (!::XTranslateCoordinates(display, window, root, 0, 0, &x, &y, &child)) return std::nullopt;
        const std::int64_t border = attributes.border_width;
        std::int64_t left = std::int64_t{x} - border;
        std::int64_t top = std::int64_t{y} - border;
        std::int64_t width = std::int64_t{attributes.width} + 2 * border;
        std::int64_t height = std::int64_t{attributes.height} + 2 * border;
        // The window manager's frame around it: left, right, top, bottom.
        const auto extents = read_property(display, window, atoms_[kFrameExtents], XA_CARDINAL, 4);
        if (extents.size() == 4) {
            const auto extent = [&](std::size_t i) {
                return static_cast<std::int64_t>(std::min<unsigned long>(extents[i], 0xFFFF));
            };
            left -= extent(0);
            top -= extent(2);
            width += extent(0) + extent(1);
            height += extent(2) + extent(3);
        }
        if (width <= 0 || height <= 0) return std::nullopt;
        return AppWindowRect{clamp32(left), clamp32(top), clamp32(width), clamp32(height)};
    }

    std::mutex mutex_;
    bool tried_ = false;
    Display* display_ = nullptr;
    std::array<Atom, kNameCount> atoms_{};
};

}  // namespace

bool session_is_x11(std::string_view display, std::string_view wayland_display,
                    std::string_view gdk_backend) {
    if (display.empty()) return false;
    if (gdk_backend.substr(0, gdk_backend.find(',')) == "x11") return true;
    return wayland_display.empty();
}

std::shared_ptr<AppWindows> make_app_windows() {
    return std::make_shared<X11AppWindows>();
}

}  // namespace kelvaris::platform::x11
