#include "shell/gtk/gtk_dialogs.hpp"

#include <cctype>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kelvaris::shell::gtk {
namespace {

using Paths = std::vector<std::filesystem::path>;
using PickAnswer = Expected<Paths, std::string>;  // empty: cancelled

constexpr std::string_view kOnMainThread =
    "a dialog cannot be opened from the main thread: it would wait for its own answer";
constexpr std::string_view kEnded = "the program ended while the dialog was open";
// How often a waiting caller looks whether the main loop has ended.
constexpr auto kEndCheck = std::chrono::milliseconds(100);

// One dialog's answer, handed from the main loop to the waiting caller.
template <class T>
class Answer {
  public:
    void give(T value) {
        {
            std::lock_guard lock(mutex_);
            if (value_) return;
            value_.emplace(std::move(value));
        }
        given_.notify_all();
    }

    // Waits for the answer; none when the main loop ended first.
    std::optional<T> wait(const std::function<bool()>& ended) {
        std::unique_lock lock(mutex_);
        while (!value_) {
            if (given_.wait_for(lock, kEndCheck, [this] { return value_.has_value(); })) break;
            if (ended()) return std::nullopt;
        }
        return std::move(value_);
    }

  private:
    std::mutex mutex_;
    std::condition_variable given_;
    std::optional<T> value_;
};

// The chosen locations of a chooser, as local paths.
PickAnswer chosen_paths(GtkFileChooser* chooser) {
    GSList* files = gtk_file_chooser_get_files(chooser);
    Paths paths;
    std::optional<std::string> failure;
    for (GSList* item = files; item; item = item->next) {
        auto path = local_path(G_FILE(item->data));
        if (!path) {
            failure = path.error();
            break;
        }
        paths.push_back(std::move(*path));
    }
    g_slist_free_full(files, g_object_unref);
    if (failure) return unexpected(std::move(*failure));
    return paths;
}

void add_filters(GtkFileChooser* chooser, const std::vector<FileFilter>& filters) {
    for (const auto& wanted : filters) {
        GtkFileFilter* filter = gtk_file_filter_new();
        gtk_file_filter_set_name(filter, wanted.name.c_str());
        for (const auto& extension : wanted.extensions)
            gtk_file_filter_add_pattern(filter, extension_pattern(extension).c_str());
        gtk_file_chooser_add_filter(chooser, filter);  // takes the floating reference
    }
}

// The folder a file dialog starts in: its own, else the user's home (never the program's working
// folder, where GTK would start a save, nor GTK's view of recent files).
std::filesystem::path start_folder(const std::optional<std::filesystem::path>& start_dir) {
    return start_dir.value_or(std::filesystem::path(g_get_home_dir()));
}

// GTK's own file dialog puts what the user chose into the desktop's list of recently used files
// (recently-used.xbel in the user's data folder), which the user's other programs show: where a
// recovery kit went, which folders were picked. GTK has no switch for one dialog, and its switch
// for all of them ("gtk-recent-files-enabled") empties the user's whole list. The recent manager
// writes the list from its "changed" class handler, so that handler is wrapped: while a file
// dialog of ours is open, and for a while after (GTK adds a choice once it has looked the file
// up), an entry that only this program registered is taken out before the list is written. An
// entry another program registered too stays. Main thread only, like the recent manager.
class RecentListGuard {
  public:
    static void dialog_opened() {
        install();
        ++open_dialogs_;
    }
    static void dialog_closed() {
        --open_dialogs_;
        guard_until_ = g_get_monotonic_time() + kAfterClose;
        // GTK may have written the choice already, as it does for a save.
        take_out_ours(gtk_recent_manager_get_default());
    }

  private:
    static constexpr gint64 kAfterClose = 30 * G_USEC_PER_SEC;  // monotonic microseconds

    static void install() {
        if (original_) return;
        // The class stays referenced for the program's life: its handler is ours from now on.
        auto* recent_class = static_cast<GtkRecentManagerClass*>(g_type_class_ref(GTK_TYPE_RECENT_MANAGER));
        original_ = recent_class->changed;
        recent_class->changed = [](GtkRecentManager* manager) {
            if (open_dialogs_ > 0 || g_get_monotonic_time() < guard_until_) take_out_ours(manager);
            original_(manager);
        };
    }

    static void take_out_ours(GtkRecentManager* manager) {
        const char* ours = g_get_application_name();
        if (!ours) return;
        std::vector<std::string> taken;
        GList* items = gtk_recent_manager_get_items(manager);
        for (GList* item = items; item; item = item->next) {
            auto* info = static_cast<GtkRecentInfo*>(item->data);
            gsize count = 0;
            gchar** applications = gtk_recent_info_get_applications(info, &count);
            if (count == 1 && g_strcmp0(applications[0], ours) == 0)
                taken.emplace_back(gtk_recent_info_get_uri(info));
            g_strfreev(applications);
        }
        g_list_free_full(items, reinterpret_cast<GDestroyNotify>(gtk_recent_info_unref));
        // Removed after the walk: a removal may emit "changed" again at once.
        for (const auto& uri : taken) gtk_recent_manager_remove_item(manager, uri.c_str(), nullptr);
    }

    static inline void (*original_)(GtkRecentManager*) = nullptr;
    static inline int open_dialogs_ = 0;
    static inline gint64 guard_until_ = 0;
};

// A native dialog waiting for its response on the main loop.
struct OpenChooser {
    GtkFileChooserNative* native;
    std::shared_ptr<Answer<PickAnswer>> answer;
};

void on_chooser_response(GtkNativeDialog* dialog, gint response, gpointer data) {
    auto* open = static_cast<OpenChooser*>(data);
    PickAnswer answer = Paths{};
    if (response == GTK_RESPONSE_ACCEPT) answer = chosen_paths(GTK_FILE_CHOOSER(dialog));
    RecentListGuard::dialog_closed();
    open->answer->give(std::move(answer));
    g_signal_handlers_disconnect_by_data(dialog, data);
    g_object_unref(open->native);
    delete open;
}

class GtkDialogs final : public Dialogs {
  public:
    explicit GtkDialogs(DialogHost host) : host_(std::move(host)) {}

    Expected<std::vector<std::filesystem::path>, std::string> pick(const OpenDialog& dialog) override {
        const auto action =
            dialog.folders ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN;
        return choose(dialog.title, action, dialog.parent_window, [dialog](GtkFileChooser* chooser) {
            gtk_file_chooser_set_select_multiple(chooser, dialog.multiple);
            // A folder dialog lists folders only; a filter of file types means nothing there.
            if (!dialog.folders) add_filters(chooser, dialog.filters);
            gtk_file_chooser_set_current_folder(chooser, start_folder(dialog.start_dir).c_str());
        });
    }

    Expected<std::optional<std::filesystem::path>, std::string> save_as(const SaveDialog& dialog) override {
        auto chosen =
            choose(dialog.title, GTK_FILE_CHOOSER_ACTION_SAVE, dialog.parent_window,
                   [dialog](GtkFileChooser* chooser) {
                       gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
                       add_filters(chooser, dialog.filters);
                       gtk_file_chooser_set_current_folder(chooser, start_folder(dialog.start_dir).c_str());
                       if (!dialog.file_name.empty())
                           gtk_file_chooser_set_current_name(chooser, dialog.file_name.c_str());
                   });
        if (!chosen) return unexpected(std::move(chosen).error());
        if (chosen->empty()) return std::optional<std::filesystem::path>{};
        return std::optional<std::filesystem::path>{std::move(chosen->front())};
    }

    Expected<void, std::string> message(const MessageBox& box) override {
        if (host_.on_main_thread()) return unexpected(std::string(kOnMainThread));
        auto answer = std::make_shared<Answer<bool>>();
        const bool posted = host_.post([window = host_.window, box, answer] {
            GtkWindow* parent = box.parent_window ? window(*box.parent_window) : nullptr;
            // Modal only over its own window: a box of its own (a "--lock" result) would otherwise
            // hold every window of the program until it is answered.
            GtkWidget* shown = gtk_message_dialog_new(
                parent,
                parent ? GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT)
                       : GtkDialogFlags(0),
                box.warning ? GTK_MESSAGE_WARNING : GTK_MESSAGE_INFO, GTK_BUTTONS_OK, "%s", box.text.c_str());
            gtk_window_set_title(GTK_WINDOW(shown), box.title.c_str());
            g_signal_connect_data(
                shown, "response", G_CALLBACK(+[](GtkDialog* dialog, gint, gpointer data) {
                    (*static_cast<std::shared_ptr<Answer<bool>>*>(data))->give(true);
                    gtk_widget_destroy(GTK_WIDGET(dialog));
                }),
                new std::shared_ptr<Answer<bool>>(answer),
                [](gpointer data, GClosure*) { delete static_cast<std::shared_ptr<Answer<bool>>*>(data); },
                GConnectFlags(0));
            gtk_widget_show(shown);
        });
        if (!posted) return unexpected(std::string(kEnded));
        if (!answer->wait(host_.ended)) return unexpected(std::string(kEnded));
        return {};
    }

  private:
    // Opens a chooser on the main loop, set up by `prepare`, and waits for the user.
    PickAnswer choose(const std::string& title, GtkFileChooserAction action,
                      const std::optional<std::string>& parent_window,
                      std::function<void(GtkFileChooser*)> prepare) {
        if (host_.on_main_thread()) return unexpected(std::string(kOnMainThread));
        auto answer = std::make_shared<Answer<PickAnswer>>();
        const bool posted =
            host_.post([window = host_.window, title, action, parent_window, prepare, answer] {
                GtkWindow* parent = parent_window ? window(*parent_window) : nullptr;
                GtkFileChooserNative* native =
                    gtk_file_chooser_native_new(title.c_str(), parent, action, nullptr, nullptr);
                gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(native), parent != nullptr);
                // Only places with a path on this computer; the answer checks it again.
                gtk_file_chooser_set_local_only(GTK_FILE_CHOOSER(native), TRUE);
                try {
                    prepare(GTK_FILE_CHOOSER(native));
                } catch (const std::exception& error) {
                    answer->give(unexpected(std::string("cannot prepare the dialog: ") + error.what()));
                    g_object_unref(native);
                    return;
                }
                auto* open = new OpenChooser{native, answer};
                g_signal_connect(native, "response", G_CALLBACK(on_chooser_response), open);
                RecentListGuard::dialog_opened();
                gtk_native_dialog_show(GTK_NATIVE_DIALOG(native));
            });
        if (!posted) return unexpected(std::string(kEnded));
        auto given = answer->wait(host_.ended);
        if (!given) return unexpected(std::string(kEnded));
        return std::move(*given);
    }

    DialogHost host_;
};

}  // namespace

Expected<std::filesystem::path, std::string> local_path(GFile* file) {
    gchar* path = g_file_get_path(file);
    if (!path) {
        gchar* uri = g_file_get_uri(file);
        std::string text =
            std::string("the chosen location ") + (uri ? uri : "") + " is not a file on this computer";
        g_free(uri);
        return unexpected(std::move(text));
    }
    std::filesystem::path chosen(path);
    g_free(path);
    return chosen;
}

std::string extension_pattern(std::string_view extension) {
    std::string pattern = "*.";
    for (const char c : extension) {
        const auto u = static_cast<unsigned char>(c);
        if (std::isalpha(u)) {
            pattern += '[';
            pattern += static_cast<char>(std::tolower(u));
            pattern += static_cast<char>(std::toupper(u));
            pattern += ']';
        } else {
            pattern += c;
        }
    }
    return pattern;
}

std::shared_ptr<Dialogs> make_dialogs(DialogHost host) {
    return std::make_shared<GtkDialogs>(std::move(host));
}

}  // namespace kelvaris::shell::gtk
