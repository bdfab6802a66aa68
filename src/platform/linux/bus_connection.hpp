// What the D-Bus backends of the session's events and of its locker share: private connections
// to a message bus that never wait longer than asked, GLib's references held in C++ owners, and
// short error texts. Everything here runs on the calling thread and uses its thread-default main
// context.
#pragma once

#include <gio/gio.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "base/expected.hpp"

namespace kelvaris::platform::dbus {

struct ObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
template <class T>
using Ref = std::unique_ptr<T, ObjectUnref>;

struct VariantUnref {
    void operator()(GVariant* value) const { g_variant_unref(value); }
};
using Variant = std::unique_ptr<GVariant, VariantUnref>;

enum class Bus { system, session };

// The bus's name in error texts: "the system bus", "the session bus".
const char* bus_name(Bus bus);

// The address of the bus: `given` when there is one, else the process's own (its environment).
Expected<std::string, std::string> bus_address(Bus bus, const std::optional<std::string>& given);

// The error's message without D-Bus's remote error name, at most a few hundred bytes (it may come
// from another program); frees the error.
std::string take_error(GError* error);

// A connection of its own to the bus at `address`, not the process's shared one: closing it
// touches nothing else, and the bus going away does not end the process. Gives up after `within`,
// or as soon as `stop` (optional) is cancelled. Iterates the thread-default main context while
// it waits, so the caller must have nothing of its own on that context yet.
Expected<Ref<GDBusConnection>, std::string> open_connection(Bus bus, const std::string& address,
                                                            std::chrono::milliseconds within,
                                                            GCancellable* stop = nullptr);

// Closes the connection and lets go of it, then runs what its closing left on the
// thread-default main context, which must be the one that was thread-default when it opened.
void close_connection(Ref<GDBusConnection> connection);

// A main context of its own for the calling thread while it lives, for code that runs on a
// thread whose context it must not run (the caller's). Runs what was left on it at the end.
class OwnContext {
  public:
    OwnContext();
    ~OwnContext();
    OwnContext(const OwnContext&) = delete;
    OwnContext& operator=(const OwnContext&) = delete;
    GMainContext* get() const { return context_; }

  private:
    GMainContext* context_;
};

// Runs every source that is ready on the context, without waiting.
void run_pending(GMainContext* context);

}  // namespace kelvaris::platform::dbus
