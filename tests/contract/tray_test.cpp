// The tray contract on the fake, and on the status-notifier item read as a host reads it: over
// the session bus (the Session cases run under session_contract.sh, with a bus and a display).
#include <gio/gio.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <optional>
#include <string>

#include "contract/gtk_session.hpp"
#include "contract/tray_contract.hpp"
#include "support/fake_tray.hpp"

namespace kelvaris::contract {

// Runs the contract directly against testing::FakeTray: what a host reads is the fake's own record
// of what it shows, turned into ShownTray, and choosing goes straight to the fake by id.
class FakeTrayEnvironment {
  public:
    shell::Tray& tray() { return tray_; }
    std::string tray_id() const { return "contract-tray"; }
    std::optional<ShownTray> shown() {
        // A fake that shows nothing yet gives nullopt, which the contract needs before create.
        const auto shown = tray_.shown();
        if (!shown) return std::nullopt;
        ShownTray out{shown->tooltip, shown->icon, {}};
        for (const auto& item : shown->menu) {
            // A separator keeps no text, matching the contract's empty-text separator.
            out.items.push_back(item.separator ? ShownItem{"", true, true}
                                               : ShownItem{item.text, item.enabled, false});
        }
        return out;
    }
    void choose(std::string_view text) {
        const auto shown = tray_.shown();
        if (!shown) return;
        for (const auto& item : shown->menu) {
            // Each non-separator item with that text is chosen by its id, so two items sharing a
            // text are both chosen.
            if (!item.separator && item.text == text) tray_.choose(item.id);
        }
    }
    void click_icon() { tray_.click(); }
    // Nothing to run here, so eventually just rechecks its condition until it holds or times out.
    void settle() {}
    // Runs the work on a new thread and joins it, blocking the caller until it has run.
    void elsewhere(const std::function<void()>& work) { std::thread(work).join(); }

  private:
    testing::FakeTray tray_;
};

// A host's view of the item: its properties and its menu, read over a connection of its own.
class SessionTrayEnvironment {
  public:
    // session_ is declared before tray_, so it already exists when its runner is handed to
    // make_tray; the id comes from a counter shared by the whole process.
    SessionTrayEnvironment() : tray_(shell::gtk::make_tray(session_.runner())), id_(next_id()) {
        GError* error = nullptr;
        // The item is exported on the program's shared connection; the host's is another.
        // Kept for the case's length: let go of, the shared connection would close, and the item
        // would come on a new one under another name.
        shared_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
        if (!shared_) fail("no session bus", error);
        // The unique name of the program's connection, which every call from the host side is
        // addressed to.
        owner_ = g_dbus_connection_get_unique_name(shared_);
        gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
        if (!address) fail("no session bus address", error);
        // A second connection from the same address, so the host's calls travel over the bus to
        // the program's connection instead of staying on one connection.
        host_ = g_dbus_connection_new_for_address_sync(
            address,
            GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                 G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &error);
        g_free(address);
        if (!host_) fail("cannot connect to the session bus", error);
        item_path_ = "/org/ayatana/NotificationItem/" + id_;
        // The prefix "/org/ayatana/NotificationItem/" is 30 characters, so only the id part is
        // touched: kelvaris-contract-3 becomes kelvaris_contract_3, since an object path allows no
        // '-'.
        std::replace(item_path_.begin() + 30, item_path_.end(), '-', '_');
    }
    // The tray is released while both connections are still held; only then are the connections
    // let go.
    ~SessionTrayEnvironment() {
        tray_.reset();
        if (host_) g_object_unref(host_);
        if (shared_) g_object_unref(shared_);
    }
    SessionTrayEnvironment(const SessionTrayEnvironment&) = delete;
    SessionTrayEnvironment& operator=(const SessionTrayEnvironment&) = delete;

    shell::Tray& tray() { return *tray_; }
    std::string tray_id() const { return id_; }

    // The read runs on another thread while the main loop keeps running; nullopt when either the
    // properties or the layout cannot be read, as before the item exists.
    std::optional<ShownTray> shown() {
        std::optional<ShownTray> read;
        session_.elsewhere([&] {
            const auto layout = read_item();
            if (!layout) return;
            read = layout->shown;
        });
        return read;
    }
    void choose(std::string_view text) {
        session_.elsewhere([&] {
            const auto layout = read_item();
            if (!layout) return;
            // Sends a dbusmenu clicked Event, with an int32 0 as its data, for every visible item
            // whose label matches; the reply, or its absence, is dropped.
            for (const auto& [id, label] : layout->ids) {
                if (label == text) {
                    drop(call(layout->menu_path, "com.canonical.dbusmenu", "Event",
                              g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), 0u)));
                }
            }
        });
    }
    // SecondaryActivate at (0, 0) is how a host reports a middle click on the icon.
    void click_icon() {
        session_.elsewhere([&] {
            drop(call(item_path_, "org.kde.StatusNotifierItem", "SecondaryActivate",
                      g_variant_new("(ii)", 0, 0)));
        });
    }
    void settle() { session_.settle(); }
    void elsewhere(const std::function<void()>& work) { session_.elsewhere(work); }

  private:
    // One read of the item: the comparable view, plus the menu's object path and the dbusmenu id
    // and label of each visible non-separator item, which choose needs to send events.
    struct Read {
        ShownTray shown;
        std::string menu_path;
        std::vector<std::pair<std::int32_t, std::string>> ids;  // menu id, label
    };

    static std::string next_id() {
        // Pre-increment makes the first id kelvaris-contract-1, and the atomic keeps ids distinct
        // across threads.
        static std::atomic<int> cases{0};
        return "kelvaris-contract-" + std::to_string(++cases);
    }
    // Frees the error once its message is taken, then throws with what failed.
    [[noreturn]] static void fail(const std::string& what, GError* error) {
        const std::string why = what + (error ? std::string(": ") + error->message : "");
        g_clear_error(&error);
        throw std::runtime_error(why);
    }

    static void drop(GVariant* reply) {
        if (reply) g_variant_unref(reply);
    }
    // A call from the host's side; none when it failed (the item is not there yet, say).
    GVariant* call(const std::string& path, const char* interface, const char* method, GVariant* args,
                   const GVariantType* reply = nullptr) {
        // Blocks up to 5000 ms and collects no error, so any failure is only a null reply; with a
        // reply type given, a reply of another shape also comes back null.
        return g_dbus_connection_call_sync(host_, owner_.c_str(), path.c_str(), interface, method, args,
                                           reply, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    }

    std::optional<Read> read_item() {
        GVariant* properties =
            call(item_path_, "org.freedesktop.DBus.Properties", "GetAll",
                 g_variant_new("(s)", "org.kde.StatusNotifierItem"), G_VARIANT_TYPE("(a{sv})"));
        if (!properties) return std::nullopt;
        GVariant* dict = g_variant_get_child_value(properties, 0);
        Read read;
        const char* text = nullptr;
        // Title, IconName and Menu are each taken only when present; a missing Menu leaves
        // menu_path empty.
        if (g_variant_lookup(dict, "Title", "&s", &text)) read.shown.title = text;
        if (g_variant_lookup(dict, "IconName", "&s", &text)) read.shown.icon = text;
        if (g_variant_lookup(dict, "Menu", "&o", &text)) read.menu_path = text;
        g_variant_unref(dict);
        g_variant_unref(properties);

        // An empty list of property names asks for every property; parent 0 and depth -1 ask for
        // the whole tree from the root.
        const gchar* all_properties[] = {nullptr};
        GVariant* layout =
            call(read.menu_path, "com.canonical.dbusmenu", "GetLayout",
                 g_variant_new("(ii^as)", 0, -1, all_properties), G_VARIANT_TYPE("(u(ia{sv}av))"));
        if (!layout) return std::nullopt;
        // The reply is (revision, (id, properties, children)); only the root's direct children are
        // read, each boxed in a variant.
        GVariant* root = g_variant_get_child_value(layout, 1);
        GVariant* children = g_variant_get_child_value(root, 2);
        for (gsize i = 0; i < g_variant_n_children(children); ++i) {
            GVariant* boxed = g_variant_get_child_value(children, i);
            GVariant* child = g_variant_get_variant(boxed);
            std::int32_t id = 0;
            g_variant_get_child(child, 0, "i", &id);
            GVariant* props = g_variant_get_child_value(child, 1);
            // An item that omits a property counts as visible and enabled, with no type and an
            // empty label.
            gboolean visible = TRUE;
            gboolean enabled = TRUE;
            const char* type = nullptr;
            const char* label = "";
            g_variant_lookup(props, "visible", "b", &visible);
            g_variant_lookup(props, "enabled", "b", &enabled);
            g_variant_lookup(props, "type", "&s", &type);
            g_variant_lookup(props, "label", "&s", &label);
            // Hidden items are skipped altogether: they neither show nor can be chosen.
            if (visible) {
                const bool separator = type && std::string_view(type) == "separator";
                read.shown.items.push_back(separator ? ShownItem{"", true, true}
                                                     : ShownItem{label, enabled == TRUE, false});
                // Separators get no entry in ids, so choose can never click one.
                if (!separator) read.ids.emplace_back(id, label);
            }
            g_variant_unref(props);
            g_variant_unref(child);
            g_variant_unref(boxed);
        }
        g_variant_unref(children);
        g_variant_unref(root);
        g_variant_unref(layout);
        return read;
    }

    GtkSession session_;
    std::shared_ptr<shell::Tray> tray_;
    std::string id_;
    std::string owner_;
    std::string item_path_;
    GDBusConnection* shared_ = nullptr;
    GDBusConnection* host_ = nullptr;
};

using Backends = ::testing::Types<FakeTrayEnvironment>;
// The fake backend's cases, instantiated under the Tray prefix.
INSTANTIATE_TYPED_TEST_SUITE_P(Tray, TrayContract, Backends);

using SessionBackends = ::testing::Types<SessionTrayEnvironment>;
// The same cases against the status-notifier item, under the SessionTray prefix, which the header
// says run with a session bus and a display.
INSTANTIATE_TYPED_TEST_SUITE_P(SessionTray, TrayContract, SessionBackends);

}  // namespace kelvaris::contract
