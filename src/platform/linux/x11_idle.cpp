/*
 * Reports the user's idle time from the X screen-saver extension. It does this over one X
 * connection that is opened the first time it is needed and then kept. idle_seconds takes the
 * mutex and then asks connection(), which opens the display only on its first call. A display name
 * given to make_idle skips the session check. Without a name, the process environment decides
 * whether X is used at all.
 */
#include "platform/linux/x11_idle.hpp"

#include <X11/Xlib.h>
#include <X11/extensions/scrnsaver.h>

#include <cstdlib>
#include <mutex>
#include <string_view>
#include <utility>

#include "platform/linux/x11_app_windows.hpp"

namespace kelvaris::platform::x11 {
namespace {

class X11Idle final : public Idle {
  public:
    explicit X11Idle(std::optional<std::string> display) : name_(std::move(display)) {}
    // Only a connection that opened and had the extension is held, so only that one is closed.
    ~X11Idle() override {
        if (display_) ::XCloseDisplay(display_);
    }
    X11Idle(const X11Idle&) = delete;
    X11Idle& operator=(const X11Idle&) = delete;

    std::optional<std::uint64_t> idle_seconds() override {
        // The lock covers both the one-time open and each query, because Xlib calls on one Display
        // must not overlap.
        std::lock_guard lock(mutex_);
        Display* display = connection();
        if (!display) return std::nullopt;
        XScreenSaverInfo info{};
        if (!::XScreenSaverQueryInfo(display, DefaultRootWindow(display), &info)) return std::nullopt;
        // The integer division truncates, so 2999 ms of idle time reports 2 seconds.
        return std::uint64_t{info.idle} / 1000;  // milliseconds
    }

  private:
    // Opens the connection on first use; null when there is none to be had. A display that
    // fails once is not tried again.
    Display* connection() {
        // tried_ is set before anything can fail, so a null display_ stays the answer for the
        // backend's whole life.
        if (tried_) return display_;
        tried_ = true;
        if (!name_) {
            const auto variable = [](const char* name) {
                const char* value = std::getenv(name);
                return std::string_view(value ? value : "");
            };
            if (!session_is_x11(variable("DISPLAY"), variable("WAYLAND_DISPLAY"), variable("GDK_BACKEND")))
                return nullptr;
        }
        // A null name lets Xlib fall back to the DISPLAY variable.
        Display* display = ::XOpenDisplay(name_ ? name_->c_str() : nullptr);
        if (!display) return nullptr;
        int event_base = 0;
        int error_base = 0;
        // When the extension is missing, the connection is closed at once and display_ stays null,
        // so every later query answers none.
        if (!::XScreenSaverQueryExtension(display, &event_base, &error_base)) {
            ::XCloseDisplay(display);
            return nullptr;
        }
        display_ = display;
        return display_;
    }

    const std::optional<std::string> name_;
    std::mutex mutex_;
    bool tried_ = false;
    Display* display_ = nullptr;
};

}  // namespace

std::shared_ptr<Idle> make_idle(std::optional<std::string> display) {
    return std::make_shared<X11Idle>(std::move(display));
}

}  // namespace kelvaris::platform::x11
