// The Secret Service keyring as any other program of the user reaches it, for tests that run
// on a private session bus with a keyring (tests/contract/session_keyring.sh).
#pragma once

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace kelvaris::testing {

// The keyring as any other program of the user reaches it: plain D-Bus calls on the session
// bus, secrets sent unencrypted (which the service allows).
class OtherProgram {
  public:
    OtherProgram() {
        GError* error = nullptr;
        bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
        if (!bus_) ADD_FAILURE() << "no session bus: " << error->message;
        if (error) g_error_free(error);
    }
    ~OtherProgram() {
        if (bus_) g_object_unref(bus_);
    }
    OtherProgram(const OtherProgram&) = delete;
    OtherProgram& operator=(const OtherProgram&) = delete;

    std::string default_collection() {
        GVariant* reply = call(kServicePath, "org.freedesktop.Secret.Service", "ReadAlias",
                               g_variant_new("(s)", "default"), "(o)");
        std::string path = reply ? string_at(reply, 0) : "";
        if (reply) g_variant_unref(reply);
        return path;
    }

    // Stores an item the way this program's backend names its entries.
    void store(const std::string& app_id, const std::string& entry, std::string_view secret,
               const char* content_type) {
        const std::string session = open_session();
        ASSERT_FALSE(session.empty());

        GVariantBuilder attributes;
        g_variant_builder_init(&attributes, G_VARIANT_TYPE("a{ss}"));
        g_variant_builder_add(&attributes, "{ss}", "xdg:schema", app_id.c_str());
        g_variant_builder_add(&attributes, "{ss}", "service", app_id.c_str());
        g_variant_builder_add(&attributes, "{ss}", "entry", entry.c_str());
        GVariantBuilder properties;
        g_variant_builder_init(&properties, G_VARIANT_TYPE("a{sv}"));
        g_variant_builder_add(&properties, "{sv}", "org.freedesktop.Secret.Item.Label",
                              g_variant_new_string(entry.c_str()));
        g_variant_builder_add(&properties, "{sv}", "org.freedesktop.Secret.Item.Attributes",
                              g_variant_builder_end(&attributes));
        GVariant* value = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, secret.data(), secret.size(), 1);
        GVariant* parameters = g_variant_new("(a{sv}(o@ay@ays)b)", &properties, session.c_str(),
                                             g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, "", 0, 1), value,
                                             content_type, TRUE);
        GVariant* created = call(default_collection().c_str(), "org.freedesktop.Secret.Collection",
                                 "CreateItem", parameters, "(oo)");
        ASSERT_NE(created, nullptr);
        EXPECT_EQ(string_at(created, 1), "/") << "creating the item asked for a prompt";
        g_variant_unref(created);
    }

    // The service's own Lock method, as a screen locker or a keyring manager calls it.
    void lock(const std::string& collection) {
        const char* paths[] = {collection.c_str()};
        GVariant* reply = call(kServicePath, "org.freedesktop.Secret.Service", "Lock",
                               g_variant_new("(@ao)", g_variant_new_objv(paths, 1)), "(aoo)");
        ASSERT_NE(reply, nullptr);
        g_variant_unref(reply);
    }

    // Unlocks the collection with the password the keyring was started with, as the login does:
    // GNOME Keyring's own interface, which asks no prompter.
    void unlock(const std::string& collection, std::string_view password) {
        const std::string session = open_session();
        ASSERT_FALSE(session.empty());
        GVariant* secret = g_variant_new(
            "(o@ay@ays)", session.c_str(), g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, "", 0, 1),
            g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, password.data(), password.size(), 1),
            "text/plain");
        GVariant* reply =
            call(kServicePath, "org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface",
                 "UnlockWithMasterPassword", g_variant_new("(o@(oayays))", collection.c_str(), secret), "()");
        ASSERT_NE(reply, nullptr);
        g_variant_unref(reply);
    }

    bool locked(const std::string& collection) {
        GVariant* reply = call(collection.c_str(), "org.freedesktop.DBus.Properties", "Get",
                               g_variant_new("(ss)", "org.freedesktop.Secret.Collection", "Locked"), "(v)");
        if (!reply) return false;
        GVariant* boxed = nullptr;
        g_variant_get(reply, "(v)", &boxed);
        const bool value = g_variant_get_boolean(boxed);
        g_variant_unref(boxed);
        g_variant_unref(reply);
        return value;
    }

  private:
    // A session whose secrets cross the bus unencrypted, which the service allows.
    std::string open_session() {
        GVariant* opened = call(kServicePath, "org.freedesktop.Secret.Service", "OpenSession",
                                g_variant_new("(sv)", "plain", g_variant_new_string("")), "(vo)");
        if (!opened) return {};
        std::string session = string_at(opened, 1);
        g_variant_unref(opened);
        return session;
    }

    static constexpr const char* kSecrets = "org.freedesktop.secrets";
    static constexpr const char* kServicePath = "/org/freedesktop/secrets";

    static std::string string_at(GVariant* tuple, gsize index) {
        GVariant* child = g_variant_get_child_value(tuple, index);
        std::string text = g_variant_get_string(child, nullptr);
        g_variant_unref(child);
        return text;
    }

    GVariant* call(const char* path, const char* interface, const char* method, GVariant* parameters,
                   const char* reply_type) {
        if (!bus_) return nullptr;
        GError* error = nullptr;
        GVariant* reply = g_dbus_connection_call_sync(bus_, kSecrets, path, interface, method, parameters,
                                                      G_VARIANT_TYPE(reply_type), G_DBUS_CALL_FLAGS_NONE, -1,
                                                      nullptr, &error);
        if (!reply) {
            ADD_FAILURE() << method << ": " << error->message;
            g_error_free(error);
        }
        return reply;
    }

    GDBusConnection* bus_ = nullptr;
};

}  // namespace kelvaris::testing
