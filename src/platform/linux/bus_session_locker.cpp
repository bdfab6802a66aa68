/*
 * Locks the session by calling Lock on each known screen locker in turn, over a session-bus
 * connection that lock() opens and closes itself. The first locker that replies ends the loop.
 * Each failure's message is collected, so the error returned when none replies names every locker
 * and its reason. The connection is opened while an OwnContext lives, so work stays off the
 * caller's GLib main context.
 */
#include "platform/linux/bus_session_locker.hpp"

#include <gio/gio.h>

#include <algorithm>
#include <cstdint>
#include <utility>

#include "platform/linux/bus_connection.hpp"

namespace kelvaris::platform::dbus {
namespace {

struct Locker {
    const char* name;  // also its interface
    const char* path;
};

constexpr Locker kLockers[] = {
    {"org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver"},
    {"org.gnome.ScreenSaver", "/org/gnome/ScreenSaver"},
};

class BusSessionLocker final : public SessionLocker {
  public:
    explicit BusSessionLocker(LockerOptions options) : options_(std::move(options)) {}

    Expected<void, std::string> lock() override {
        auto address = bus_address(Bus::session, options_.session_bus);
        if (!address) return unexpected("no screen locker: " + address.error());
        // The caller's main context is not ours to run.
        const OwnContext context;
        auto connection = open_connection(Bus::session, *address, options_.call_timeout);
        if (!connection) return unexpected("no screen locker: " + connection.error());
        std::string refusals;
        bool locked = false;
        for (const Locker& locker : kLockers) {
            GError* error = nullptr;
            // GDBus takes the timeout as an int in milliseconds, where -1 means its default, so
            // the value is clamped to 1..G_MAXINT; a configured 0 ms becomes 1 ms rather than the
            // default.
            GVariant* reply = g_dbus_connection_call_sync(
                connection->get(), locker.name, locker.path, locker.name, "Lock", nullptr, nullptr,
                G_DBUS_CALL_FLAGS_NONE,
                static_cast<int>(std::clamp<std::int64_t>(options_.call_timeout.count(), 1, G_MAXINT)),
                nullptr, &error);
            if (reply) {
                g_variant_unref(reply);
                locked = true;
                break;
            }
            // Reasons are joined with "; ", for example "org.freedesktop.ScreenSaver: <reason>;
            // org.gnome.ScreenSaver: <reason>".
            refusals += std::string(refusals.empty() ? "" : "; ") + locker.name + ": " + take_error(error);
        }
        // Closed on both outcomes, once the loop has ended.
        close_connection(std::move(*connection));
        if (!locked) return unexpected("no screen locker took the request (" + refusals + ")");
        return {};
    }

  private:
    const LockerOptions options_;
};

}  // namespace

std::shared_ptr<SessionLocker> make_session_locker(LockerOptions options) {
    return std::make_shared<BusSessionLocker>(std::move(options));
}

}  // namespace kelvaris::platform::dbus
