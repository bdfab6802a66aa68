// The tray icon as a status-notifier item. Hosts read its icon by name from a private folder of
// ours, its tooltip as the item's title, and its menu (a GtkMenu) over D-Bus. There is no
// left-click event: hosts open the menu on it, and a middle click runs the item named to be clicked.
#include "shell/gtk/gtk_tray.hpp"

#include <fcntl.h>
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace kelvaris::shell::gtk {
namespace {

namespace fs = std::filesystem;

// Returned by on_main when the runner never ran the work, so the result kept its starting value.
constexpr std::string_view kEnded = "the window shell has ended";
// Every setter gives this until create_now has set indicator_.
constexpr std::string_view kNoTray = "there is no tray icon yet";

// The name becomes the file name `name + ".png"` in the icon folder, so only 1 to 64 ASCII
// letters, digits, '-' and '_' pass: "busy-2" is accepted, while "../x" fails on '.' and '/', and
// so cannot reach outside the folder.
bool valid_icon_name(std::string_view name) {
    return !name.empty() && name.size() <= 64 && std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
               c == '_';
    });
}

// Decodes the image fully, so that a host is never handed something it cannot show.
Expected<void, std::string> check_png(const TrayIcon& icon) {
    const auto not_png = [&](std::string_view why) {
        return unexpected("the tray icon " + icon.name + " is not a PNG image: " + std::string(why));
    };
    GError* error = nullptr;
    // A loader fixed to the PNG type refuses other formats instead of decoding them.
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", &error);
    if (!loader) {
        std::string why = error ? error->message : "no PNG loader";
        g_clear_error(&error);
        return not_png(why);
    }
    const bool written = gdk_pixbuf_loader_write(loader, icon.png.data(), icon.png.size(), &error);
    // Close runs even after a failed write, to end the loader; its error is collected only when
    // the write succeeded, since `error` already holds the write's error and a set GError must not
    // be overwritten.
    const bool closed = gdk_pixbuf_loader_close(loader, written ? &error : nullptr);
    // All three must hold: bytes written, loader closed, and a pixbuf produced.
    const bool decoded = written && closed && gdk_pixbuf_loader_get_pixbuf(loader) != nullptr;
    g_object_unref(loader);
    if (decoded) return {};
    // Used when a step failed without setting a GError.
    std::string why = error ? error->message : "it does not decode";
    g_clear_error(&error);
    return not_png(why);
}

// O_EXCL fails if the file already exists and O_NOFOLLOW refuses a symlink in its place; mode 0600
// leaves it readable by the owner alone.
Expected<void, std::string> write_new_file(const fs::path& path, std::span<const std::uint8_t> bytes) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return unexpected(std::string(std::strerror(errno)));
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t wrote = ::write(fd, bytes.data() + done, bytes.size() - done);
        // An interrupted write is retried, and a partial one continues from `done`.
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote <= 0) {
            // A write that returns 0 is reported as EIO, so the loop cannot spin without progress.
            const std::string why = std::strerror(wrote < 0 ? errno : EIO);
            ::close(fd);
            return unexpected(why);
        }
        done += static_cast<std::size_t>(wrote);
    }
    // Errors that only show at close are reported too.
    if (::close(fd) != 0) return unexpected(std::string(std::strerror(errno)));
    return {};
}

// Maps each Shortcut modifier bit to its GDK mask, Alt to MOD1: control|shift gives
// GDK_CONTROL_MASK|GDK_SHIFT_MASK.
GdkModifierType accel_mods(const Shortcut& shortcut) {
    int mods = 0;
    if (shortcut.modifiers & Shortcut::control) mods |= GDK_CONTROL_MASK;
    if (shortcut.modifiers & Shortcut::alt) mods |= GDK_MOD1_MASK;
    if (shortcut.modifiers & Shortcut::shift) mods |= GDK_SHIFT_MASK;
    if (shortcut.modifiers & Shortcut::super) mods |= GDK_SUPER_MASK;
    return static_cast<GdkModifierType>(mods);
}

// Without a status-notifier host the library would put up a legacy tray icon of its own, whose
// lookup of the icon folder reads past the end of an array, and which would take a left click
// that the status-notifier item does not have. The tray is the status-notifier item alone.
struct TrayIndicator {
    // The parent instance must come first so that GObject casts between the two types work.
    AppIndicator parent;
};
struct TrayIndicatorClass {
    AppIndicatorClass parent_class;
};
// Registers a subclass of AppIndicator whose class hooks are changed below.
G_DEFINE_TYPE(TrayIndicator, tray_indicator, APP_INDICATOR_TYPE)
void tray_indicator_class_init(TrayIndicatorClass* klass) {
    // With both hooks null, no fallback icon is made or removed when no host is there.
    klass->parent_class.fallback = nullptr;
    klass->parent_class.unfallback = nullptr;
}
void tray_indicator_init(TrayIndicator*) {}

class GtkTray;

// One choosable item; the signal handler gets a pointer.
struct ItemRecord {
    // Each record lives behind a unique_ptr in items_, so the pointer handed to the signal stays
    // valid as the vector grows.
    GtkTray* tray = nullptr;
    std::string id;
    GtkWidget* widget = nullptr;
};

// Declared here and defined after GtkTray, because it calls item_chosen on the complete class.
void on_item_activate(GtkMenuItem* item, gpointer data);

class GtkTray final : public Tray {
  public:
    explicit GtkTray(MainRunner run_on_main) : run_on_main_(std::move(run_on_main)) {}

    // Unlike the GTK objects, the icon folder is removed on whatever thread destroys the tray,
    // even when the loop has ended.
    ~GtkTray() override {
        // GTK objects go on the main thread; once the loop has ended they go with the process.
        (void)run_on_main_([this] {
            if (indicator_) g_object_unref(indicator_);
            if (menu_) g_object_unref(menu_);
            indicator_ = nullptr;
            menu_ = nullptr;
        });
        remove_icon_dir();
    }
    GtkTray(const GtkTray&) = delete;
    GtkTray& operator=(const GtkTray&) = delete;

    // The handlers are moved into create_now inside the work, which runs while this call waits.
    Expected<void, std::string> create(const TraySpec& spec, TrayHandlers handlers) override {
        return on_main([&] { return create_now(spec, std::move(handlers)); });
    }

    Expected<void, std::string> set_item(std::string_view id, std::string_view text, bool enabled) override {
        return on_main([&]() -> Expected<void, std::string> {
            if (!indicator_) return unexpected(std::string(kNoTray));
            // Linear search by id; separators have no record and so are never found.
            const auto found = std::find_if(items_.begin(), items_.end(),
                                            [&](const auto& record) { return record->id == id; });
            if (found == items_.end()) return unexpected("no tray item " + std::string(id));
            // Copied so that GTK gets a NUL-terminated string.
            const std::string label(text);
            gtk_menu_item_set_label(GTK_MENU_ITEM((*found)->widget), label.c_str());
            gtk_widget_set_sensitive((*found)->widget, enabled);
            return {};
        });
    }

    Expected<void, std::string> set_tooltip(std::string_view text) override {
        return on_main([&]() -> Expected<void, std::string> {
            if (!indicator_) return unexpected(std::string(kNoTray));
            // Kept because set_icon passes it along as the icon's description.
            tooltip_ = std::string(text);
            app_indicator_set_title(indicator_, tooltip_.c_str());
            return {};
        });
    }

    Expected<void, std::string> set_icon(const TrayIcon& icon) override {
        return on_main([&]() -> Expected<void, std::string> {
            if (!indicator_) return unexpected(std::string(kNoTray));
            // A name already shown returns at once; new bytes under that name are not checked or
            // written.
            if (icon.name == icon_name_) return {};
            if (auto ready = provide_icon(icon); !ready) return ready;
            // Switched only after the file is in the folder, so the host finds it by name.
            app_indicator_set_icon_full(indicator_, icon.name.c_str(), tooltip_.c_str());
            icon_name_ = icon.name;
            return {};
        });
    }

    // Once nothing can show the icon any more.
    void remove_icon_dir() {
        // Empty when never made or already removed, so end_tray and the destructor can both call
        // this; only files this tray wrote are removed before the folder itself.
        if (icon_dir_.empty()) return;
        std::error_code ignored;
        for (const auto& name : written_) fs::remove(icon_dir_ / (name + ".png"), ignored);
        fs::remove(icon_dir_, ignored);
        written_.clear();
        icon_dir_.clear();
    }

    // On the main thread, from the item's signal.
    void item_chosen(const ItemRecord& record) {
        // Exceptions from the handler are caught here so none unwinds through GTK's signal
        // emission.
        if (!gtk_widget_is_sensitive(record.widget) || !handlers_.on_menu) return;
        const auto on_menu = handlers_.on_menu;  // the handler may change the tray
        try {
            on_menu(record.id);
        } catch (const std::exception& error) {
            std::fprintf(stderr, "tray: the menu handler failed: %s\n", error.what());
        }
    }

  private:
    template <class F>
    Expected<void, std::string> on_main(F&& work) {
        // Stays kEnded if the runner returns without running the work.
        Expected<void, std::string> result = unexpected(std::string(kEnded));
        (void)run_on_main_([&] { result = work(); });
        return result;
    }

    Expected<void, std::string> create_now(const TraySpec& spec, TrayHandlers handlers) {
        if (indicator_) return unexpected(std::string("the tray exists already"));
        // The views point into spec, which outlives this loop; ids are checked before anything is
        // built, so a duplicate leaves no GTK objects behind.
        std::set<std::string_view> ids;
        for (const auto& item : spec.menu) {
            if (!item.separator && !ids.insert(item.id).second)
                return unexpected("two tray items share the id " + item.id);
        }
        // The folder must exist before provide_icon writes into it.
        if (auto folder = make_icon_dir(); !folder) return folder;
        if (auto ready = provide_icon(spec.icon); !ready) return ready;

        menu_ = gtk_menu_new();
        // Takes the floating reference, so the unref in the destructor frees the menu.
        g_object_ref_sink(menu_);
        GtkWidget* click_widget = nullptr;
        for (const auto& item : spec.menu) {
            GtkWidget* widget = item.separator ? gtk_separator_menu_item_new()
                                               : gtk_menu_item_new_with_label(item.text.c_str());
            if (!item.separator) {
                gtk_widget_set_sensitive(widget, item.enabled);
                if (item.shortcut) {
                    // The accel label only shows the shortcut beside the text; nothing here binds
                    // the key.
                    GtkWidget* label = gtk_bin_get_child(GTK_BIN(widget));
                    if (GTK_IS_ACCEL_LABEL(label)) {
                        gtk_accel_label_set_accel(GTK_ACCEL_LABEL(label),
                                                  gdk_unicode_to_keyval(item.shortcut->key),
                                                  accel_mods(*item.shortcut));
                    }
                }
                auto record = std::make_unique<ItemRecord>(ItemRecord{this, item.id, widget});
                g_signal_connect(widget, "activate", G_CALLBACK(on_item_activate), record.get());
                items_.push_back(std::move(record));
                // Only a non-separator item can be the click item; with no match, no middle-click
                // target is set.
                if (spec.click_item == item.id) click_widget = widget;
            }
            gtk_menu_shell_append(GTK_MENU_SHELL(menu_), widget);
            gtk_widget_show(widget);
        }

        handlers_ = std::move(handlers);
        tooltip_ = spec.tooltip;
        icon_name_ = spec.icon.name;
        // The icon-theme-path points hosts at the private folder, where the icon is looked up by
        // name.
        indicator_ = APP_INDICATOR(g_object_new(tray_indicator_get_type(), "id", spec.id.c_str(), "category",
                                                "ApplicationStatus", "icon-name", icon_name_.c_str(),
                                                "icon-theme-path", icon_dir_.c_str(), nullptr));
        app_indicator_set_icon_full(indicator_, icon_name_.c_str(), tooltip_.c_str());
        app_indicator_set_title(indicator_, tooltip_.c_str());
        app_indicator_set_menu(indicator_, GTK_MENU(menu_));
        if (click_widget) app_indicator_set_secondary_activate_target(indicator_, click_widget);
        // Set last, once icon, title and menu are in place.
        app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_ACTIVE);
        return {};
    }

    Expected<void, std::string> make_icon_dir() {
        if (!icon_dir_.empty()) return {};
        // g_mkdtemp_full replaces XXXXXX in place in the string's buffer; mode 0700 keeps the
        // folder to its owner.
        std::string pattern = (fs::path(g_get_user_runtime_dir()) / "kelvaris-tray-XXXXXX").string();
        if (!g_mkdtemp_full(pattern.data(), 0700))
            return unexpected("cannot make the tray's icon folder: " + std::string(std::strerror(errno)));
        icon_dir_ = pattern;
        return {};
    }

    // Checks the image and writes it to the icon folder once.
    Expected<void, std::string> provide_icon(const TrayIcon& icon) {
        if (!valid_icon_name(icon.name)) return unexpected("not a tray icon name: " + icon.name);
        // A name written before is neither decoded nor written again.
        if (written_.count(icon.name)) return {};
        if (auto decoded = check_png(icon); !decoded) return decoded;
        if (auto wrote = write_new_file(icon_dir_ / (icon.name + ".png"), icon.png); !wrote)
            return unexpected("cannot write the tray icon " + icon.name + ": " + wrote.error());
        // Recorded only after a successful write, so a failed write can be tried again.
        written_.insert(icon.name);
        return {};
    }

    const MainRunner run_on_main_;
    // Only touched on the main thread.
    AppIndicator* indicator_ = nullptr;
    GtkWidget* menu_ = nullptr;
    std::vector<std::unique_ptr<ItemRecord>> items_;
    TrayHandlers handlers_;
    std::string tooltip_;
    std::string icon_name_;
    fs::path icon_dir_;
    std::set<std::string> written_;
};

// Turns GTK's C callback into the member call on the record's tray.
void on_item_activate(GtkMenuItem*, gpointer data) {
    const auto* record = static_cast<const ItemRecord*>(data);
    record->tray->item_chosen(*record);
}

}  // namespace

std::shared_ptr<Tray> make_tray(MainRunner run_on_main) {
    return std::make_shared<GtkTray>(std::move(run_on_main));
}

void end_tray(Tray& tray) {
    // Removes the icon folder ahead of destruction; a Tray of another kind fails the cast and is
    // left alone.
    if (auto* ours = dynamic_cast<GtkTray*>(&tray)) ours->remove_icon_dir();
}

}  // namespace kelvaris::shell::gtk
