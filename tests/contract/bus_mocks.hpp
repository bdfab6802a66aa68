// The login manager and the screen savers that tests/contract/session_buses.sh mocks on private
// buses, driven as the cases need: through the mocks' own control interface, and through
// connections of the test's own that own no name (so what they send is forged). A call that
// fails fails the case.
#pragma once

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <initializer_list>
#include <memory>
#include <string>

namespace kelvaris::contract::bus_mocks {

inline constexpr const char* kMock = "org.freedesktop.DBus.Mock";
inline constexpr const char* kLogin = "org.freedesktop.login1";
inline constexpr const char* kLoginPath = "/org/freedesktop/login1";
inline constexpr const char* kManager = "org.freedesktop.login1.Manager";
inline constexpr const char* kSessionPath = "/org/freedesktop/login1/session/c1";
inline constexpr const char* kSession = "org.freedesktop.login1.Session";
inline constexpr const char* kProperties = "org.freedesktop.DBus.Properties";

// A screen saver's name, which is also its interface.
struct Saver {
    const char* name;
    const char* path;
};
inline constexpr Saver kFreedesktopSaver{"org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver"};
inline constexpr Saver kGnomeSaver{"org.gnome.ScreenSaver", "/org/gnome/ScreenSaver"};

enum class Bus { system, session };

struct VariantUnref {
    void operator()(GVariant* value) const { g_variant_unref(value); }
};
using Variant = std::unique_ptr<GVariant, VariantUnref>;

inline std::string address_of(Bus bus) {
    const char* address =
        std::getenv(bus == Bus::system ? "DBUS_SYSTEM_BUS_ADDRESS" : "DBUS_SESSION_BUS_ADDRESS");
    return address ? address : "";
}

inline GDBusConnection* open(Bus bus) {
    GError* error = nullptr;
    GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
        address_of(bus).c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    if (!connection) {
        ADD_FAILURE() << "the test's bus connection: " << error->message;
        g_error_free(error);
    }
    return connection;
}

// The test's own connection to the bus, for the whole run. It owns no name.
inline GDBusConnection* connection(Bus bus) {
    static GDBusConnection* const system = open(Bus::system);
    static GDBusConnection* const session = open(Bus::session);
    return bus == Bus::system ? system : session;
}

inline Variant call(Bus bus, const char* name, const char* path, const char* interface, const char* method,
                    GVariant* arguments, const GVariantType* answer = nullptr) {
    GError* error = nullptr;
    Variant reply(g_dbus_connection_call_sync(connection(bus), name, path, interface, method, arguments,
                                              answer, G_DBUS_CALL_FLAGS_NONE, 60000, nullptr, &error));
    if (!reply) {
        ADD_FAILURE() << name << " " << method << ": " << error->message;
        g_error_free(error);
    }
    return reply;
}

// The mock that owns `name` sends the signal from its object at `path`; it has sent it when this
// returns.
inline void mock_emits(Bus bus, const char* name, const char* path, const char* interface, const char* member,
                       const char* signature, std::initializer_list<GVariant*> arguments) {
    GVariantBuilder values;
    g_variant_builder_init(&values, G_VARIANT_TYPE("av"));
    for (GVariant* argument : arguments) g_variant_builder_add(&values, "v", argument);
    call(bus, name, path, kMock, "EmitSignal",
         g_variant_new("(sss@av)", interface, member, signature, g_variant_builder_end(&values)));
}

// The test's own connection sends the signal to everyone listening. Anything sent through it
// afterwards reaches the bus after it.
inline void forger_emits(Bus bus, const char* path, const char* interface, const char* member,
                         GVariant* parameters) {
    GError* error = nullptr;
    if (!g_dbus_connection_emit_signal(connection(bus), nullptr, path, interface, member, parameters,
                                       &error)) {
        ADD_FAILURE() << "forging " << member << ": " << error->message;
        g_error_free(error);
    }
}

inline void set_session_flag(const char* property, bool value) {
    GVariantBuilder changed;
    g_variant_builder_init(&changed, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&changed, "{sv}", property, g_variant_new_boolean(value));
    call(Bus::system, kLogin, kSessionPath, kMock, "UpdateProperties",
         g_variant_new("(s@a{sv})", kSession, g_variant_builder_end(&changed)));
}

// The sleep inhibitors the login manager lists for `who`.
inline int inhibitors_of(const char* who) {
    const Variant listed = call(Bus::system, kLogin, kLoginPath, kManager, "ListInhibitors", nullptr,
                                G_VARIANT_TYPE("(a(ssssuu))"));
    if (!listed) return -1;
    GVariantIter* entries = nullptr;
    g_variant_get(listed.get(), "(a(ssssuu))", &entries);
    const gchar* what = nullptr;
    const gchar* holder = nullptr;
    const gchar* mode = nullptr;
    int count = 0;
    while (g_variant_iter_loop(entries, "(&s&s&s&suu)", &what, &holder, nullptr, &mode, nullptr, nullptr)) {
        if (std::string(holder) == who) {
            EXPECT_STREQ(what, "sleep");
            EXPECT_STREQ(mode, "delay");
            ++count;
        }
    }
    g_variant_iter_free(entries);
    return count;
}

// How often the mocked screen saver was asked for `method`; ClearCalls starts again at none.
inline int calls_of(const Saver& saver, const char* method) {
    const Variant calls = call(Bus::session, saver.name, saver.path, kMock, "GetMethodCalls",
                               g_variant_new("(s)", method), G_VARIANT_TYPE("(a(tav))"));
    if (!calls) return -1;
    const Variant list(g_variant_get_child_value(calls.get(), 0));
    return static_cast<int>(g_variant_n_children(list.get()));
}

inline void clear_calls(const Saver& saver) {
    call(Bus::session, saver.name, saver.path, kMock, "ClearCalls", nullptr);
}

}  // namespace kelvaris::contract::bus_mocks
