// The dialogs contract on the fake, and on GTK's own dialogs answered as a user would (the
// Session cases run under session_contract.sh, with a display and no portal): the environment
// finds the dialog among the toplevels on the main loop, chooses or cancels in it, and responds.
#include <gtk/gtk.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "contract/dialogs_contract.hpp"
#include "contract/gtk_session.hpp"
#include "shell/gtk/gtk_dialogs.hpp"
#include "support/fake_services.hpp"
#include "support/temp_dir.hpp"

namespace kelvaris::contract {
namespace {

// Both environments build the same folder: three files whose contents are their own names, and two
// empty subfolders. This gives every contract case the same listing to choose from.
void make_case_folder(const std::filesystem::path& folder) {
    for (const char* name : {"a.txt", "b.txt", "c.pdf"}) testing::write_file(folder / name, name);
    for (const char* name : {"inner", "other"}) std::filesystem::create_directory(folder / name);
}

// Copies each filter with its name unchanged and every extension lowered to ASCII lower case. This
// lets the fake's filters compare with what chooser_filters reads back from GTK's bracketed
// patterns. For example, {"Text", {"TXT", "Md"}} becomes {"Text", {"txt", "md"}}.
std::vector<shell::FileFilter> to_filters(const std::vector<shell::FileFilter>& given) {
    std::vector<shell::FileFilter> out;
    for (const auto& filter : given) {
        shell::FileFilter lowered{filter.name, {}};
        for (auto extension : filter.extensions) {
            // The cast through unsigned char keeps std::tolower defined for bytes above 127, which
            // would otherwise be negative as plain char.
            for (auto& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            lowered.extensions.push_back(std::move(extension));
        }
        out.push_back(std::move(lowered));
    }
    return out;
}

}  // namespace

// The contract's environment over testing::FakeDialogs. Answers are queued on the fake before a
// call, the call runs directly, and shown() rebuilds the dialog from what the fake recorded.
class FakeDialogsEnvironment {
  public:
    FakeDialogsEnvironment() { make_case_folder(dir_.path()); }

    shell::Dialogs& dialogs() { return dialogs_; }
    std::filesystem::path folder() const { return dir_.path(); }
    std::filesystem::path home() const { return dialogs_.home; }
    // The fake keeps no recent list, so this answers false for every path.
    bool recently_used(const std::filesystem::path&) const { return false; }

    void user_answers(UserAnswer answer) {
        // The sizes of the three logs, in the order opened, saved, messages, are remembered so
        // that shown() reports only a dialog recorded after this point.
        seen_ = {dialogs_.opened.size(), dialogs_.saved.size(), dialogs_.messages.size()};
        if (!answer) return;  // nothing arranged: the user cancels
        // One answer feeds both queues: the whole list as a pick, and its first path as a save
        // answer. An empty list becomes a save answer of nullopt.
        dialogs_.picks.push_back(*answer);
        dialogs_.save_answers.push_back(
            answer->empty() ? std::nullopt : std::optional<std::filesystem::path>(answer->front()));
    }

    template <class F>
    auto while_user_answers(F call) {
        // The call runs here, on the caller's thread; unlike the session environment, there is no
        // main loop to drive while it waits.
        auto result = call();
        // An answer the call did not take is no answer for a later dialog.
        dialogs_.picks.clear();
        dialogs_.save_answers.clear();
        return result;
    }

    // Checks the open log, then the save log, then the message log, each against its count at
    // user_answers, and builds the dialog from the last entry of the first log that grew. If two
    // logs grew, only the earlier one in that order is reported. For example, with seen_ {2, 0,
    // 1}, an opened log of size 3 gives its third entry.
    std::optional<ShownDialog> shown() const {
        if (dialogs_.opened.size() > seen_[0]) {
            const auto& open = dialogs_.opened.back();
            ShownDialog shown;
            shown.kind = open.folders ? ShownDialog::Kind::open_folders : ShownDialog::Kind::open_files;
            shown.title = open.title;
            shown.multiple = open.multiple;
            shown.filters = to_filters(open.filters);
            shown.parent = open.parent_window;
            // Open and save entries take their starting folder from the last entry of started_in;
            // message boxes have no folder.
            shown.folder = dialogs_.started_in.back();
            return shown;
        }
        if (dialogs_.saved.size() > seen_[1]) {
            const auto& save = dialogs_.saved.back();
            ShownDialog shown;
            shown.kind = ShownDialog::Kind::save;
            shown.title = save.title;
            shown.filters = to_filters(save.filters);
            shown.file_name = save.file_name;
            shown.parent = save.parent_window;
            shown.folder = dialogs_.started_in.back();
            return shown;
        }
        if (dialogs_.messages.size() > seen_[2]) {
            const auto& box = dialogs_.messages.back();
            ShownDialog shown;
            shown.kind = ShownDialog::Kind::message;
            shown.title = box.title;
            shown.text = box.text;
            shown.warning = box.warning;
            shown.parent = box.parent_window;
            return shown;
        }
        return std::nullopt;
    }

  private:
    testing::TempDir dir_;
    testing::FakeDialogs dialogs_;
    // Indexed as opened, saved, messages, matching the order in which shown() checks them.
    std::array<std::size_t, 3> seen_{};
};

namespace {

// The extension a GTK filter's pattern matches, from extension_pattern's form "*.[tT][xX][tT]".
std::string extension_of_pattern(std::string_view pattern) {
    std::string extension;
    // A pattern not of the "*." form comes back as "?" followed by the pattern, so it shows as a
    // mismatch in the failing comparison. For example, "Makefile" becomes "?Makefile".
    if (pattern.substr(0, 2) != "*.") return "?" + std::string(pattern);
    for (std::size_t i = 2; i < pattern.size(); ++i) {
        // A two-letter bracket group such as "[mM]" contributes its first letter, and i jumps to
        // its ']'. Tracing "*.[mM][pP]4": at i=2 it adds 'm' and moves to 5, at i=6 it adds 'p'
        // and moves to 9, and at i=10 it copies '4', giving "mp4".
        if (pattern[i] == '[' && i + 3 < pattern.size() && pattern[i + 3] == ']') {
            extension += pattern[i + 1];
            i += 3;
        } else {
            extension += pattern[i];
        }
    }
    return extension;
}

// Reads each filter through its GVariant form "(sa(us))": a name and a list of (kind, text) rules.
// Kind 0 rules are patterns and are turned into an extension; any other kind yields "?", so an
// unexpected rule fails the comparison. Only the list is freed, because the filters in it belong
// to the chooser.
std::vector<shell::FileFilter> chooser_filters(GtkFileChooser* chooser) {
    std::vector<shell::FileFilter> filters;
    GSList* listed = gtk_file_chooser_list_filters(chooser);
    for (GSList* item = listed; item; item = item->next) {
        GVariant* form = gtk_file_filter_to_gvariant(GTK_FILE_FILTER(item->data));
        const gchar* name = nullptr;
        GVariantIter* rules = nullptr;
        // "&s" borrows strings from inside form. They are copied into std::string before form is
        // unreffed below.
        g_variant_get(form, "(&sa(us))", &name, &rules);
        shell::FileFilter filter{name ? name : "", {}};
        guint32 kind = 0;
        const gchar* pattern = nullptr;
        while (g_variant_iter_next(rules, "(u&s)", &kind, &pattern)) {
            filter.extensions.push_back(kind == 0 ? extension_of_pattern(pattern) : "?");
        }
        g_variant_iter_free(rules);
        g_variant_unref(form);
        filters.push_back(std::move(filter));
    }
    g_slist_free(listed);
    return filters;
}

// The chooser's current selection as local file names. It is sorted so that comparing it with a
// sorted answer does not depend on the order of selection. Each name is freed with the list.
Paths chooser_paths(GtkFileChooser* chooser) {
    Paths paths;
    GSList* names = gtk_file_chooser_get_filenames(chooser);
    for (GSList* item = names; item; item = item->next)
        paths.emplace_back(static_cast<const char*>(item->data));
    g_slist_free_full(names, g_free);
    return sorted(std::move(paths));
}

}  // namespace

// Drives the real GTK backend. Each call runs on a worker thread while the test thread iterates
// the main loop, and a 10 ms timer plays the user on whichever dialog appears, one step per tick.
class SessionDialogsEnvironment {
  public:
    SessionDialogsEnvironment() {
        make_case_folder(dir_.path());
        main_window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_window_set_title(GTK_WINDOW(main_window_), "Kelvaris");
        gtk_widget_show(main_window_);
        const auto main_thread = std::this_thread::get_id();
        // The host is built from four callbacks: post work to the main loop, tell whether the
        // current thread is the main one, tell whether the loop has ended, and find a window by
        // its label.
        dialogs_ = shell::gtk::make_dialogs(shell::gtk::DialogHost{
            [ended = ended_](std::function<void()> work) {
                // Posting is refused once ended_ is set. Otherwise the work moves to the heap and
                // runs once from an idle source. The destroy notify deletes it whether or not it
                // ran, so work dropped along with its source is still freed. Each lambda holds its
                // own copy of the shared_ptr, so the flag lives as long as the backend keeps the
                // callback.
                if (*ended) return false;
                g_idle_add_full(
                    G_PRIORITY_DEFAULT,
                    [](gpointer data) -> gboolean {
                        (*static_cast<std::function<void()>*>(data))();
                        return G_SOURCE_REMOVE;
                    },
                    new std::function<void()>(std::move(work)),
                    [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
                return true;
            },
            [main_thread] { return std::this_thread::get_id() == main_thread; },
            [ended = ended_] { return ended->load(); },
            [window = main_window_](std::string_view label) {
                // Only "main" names a window; any other label, such as "cover-1" in the cases
                // below, finds none.
                return label == "main" ? GTK_WINDOW(window) : nullptr;
            }});
    }
    ~SessionDialogsEnvironment() {
        // Leftover dialogs are closed before the main window they may be transient for is
        // destroyed, and the loop then runs so the destruction takes effect.
        close_left_open();
        gtk_widget_destroy(main_window_);
        session_.settle();
    }
    // A copy would hold the same main_window_ pointer, and both destructors would destroy that
    // window.
    SessionDialogsEnvironment(const SessionDialogsEnvironment&) = delete;
    SessionDialogsEnvironment& operator=(const SessionDialogsEnvironment&) = delete;

    shell::Dialogs& dialogs() { return *dialogs_; }
    std::filesystem::path folder() const { return dir_.path(); }
    std::filesystem::path home() const { return g_get_home_dir(); }

    // GTK's list is the file "recently-used.xbel" in the user's data folder (private to the
    // session script), written a moment after an entry is added: the path is looked for once an
    // entry added now, as another program would, has been written.
    bool recently_used(const std::filesystem::path& path) {
        // Each call writes a fresh file in elsewhere_ and adds it with made-up program details. It
        // then runs the loop until the file on disk lists that file, for up to 60 s. The path
        // counts as used if either the file on disk or the manager in memory holds its URI.
        const auto list = std::filesystem::path(g_get_user_data_dir()) / "recently-used.xbel";
        // The counter makes every entry new: a URI listed by an earlier call would already be
        // found, so nothing would show that a fresh write had happened. The first call uses
        // "later-1.txt".
        const auto later = elsewhere_ / ("later-" + std::to_string(++later_entries_) + ".txt");
        testing::write_file(later, "later");
        const std::string later_uri = file_uri(later);
        GtkRecentData another{};
        // GtkRecentData's fields are plain gchar*, hence the const_cast on these literals.
        another.mime_type = const_cast<gchar*>("text/plain");
        another.app_name = const_cast<gchar*>("another program");
        another.app_exec = const_cast<gchar*>("another-program %u");
        gtk_recent_manager_add_full(gtk_recent_manager_get_default(), later_uri.c_str(), &another);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!list_holds(list, later_uri)) {
            if (std::chrono::steady_clock::now() > deadline) {
                ADD_FAILURE() << "the entry added later never reached " << list;
                // On timeout, a failure is recorded and true is returned without looking for path.
                return true;
            }
            session_.settle();
        }
        const std::string uri = file_uri(path);
        return list_holds(list, uri) ||
               gtk_recent_manager_has_item(gtk_recent_manager_get_default(), uri.c_str());
    }

    void user_answers(UserAnswer answer) {
        // Resets the state for one dialog. answered_ and applied_ are reset per call in
        // while_user_answers instead; ended_ is never reset, so it stays set for the rest of the
        // environment's life once set.
        answer_ = std::move(answer);
        end_instead_ = false;
        replace_asked_ = false;
        shown_.reset();
    }
    // The next dialog is left open while the main loop ends.
    void loop_ends_while_open() {
        // Goes through user_answers first so the rest of the state is reset; end_instead_ is read
        // by act() only after the dialog has been described.
        user_answers(std::nullopt);
        end_instead_ = true;
    }

    template <class F>
    auto while_user_answers(F call) {
        // The call runs on its own thread (std::launch::async) because the backend refuses the
        // main thread. Meanwhile this thread waits 1 ms at a time and drains every pending event,
        // so posted work and the tick run. Past kAnswerDeadline, one failure is added and ended_
        // is set, and the loop keeps going until the call returns.
        answered_ = false;
        applied_ = false;
        // A dialog on screen already is an earlier call's (one left open when the loop ended): the
        // user answers the one this call opens, which a loaded machine may show only later.
        for (GtkWidget* earlier : visible_dialogs())
            g_object_set_data(G_OBJECT(earlier), kEarlierKey, GINT_TO_POINTER(1));
        // this goes to the timer as its data. The timer is removed below before returning, so it
        // never fires on a finished call.
        const guint driver = g_timeout_add(10, &SessionDialogsEnvironment::tick, this);
        auto done = std::async(std::launch::async, std::move(call));
        const auto deadline = std::chrono::steady_clock::now() + kAnswerDeadline;
        bool gave_up = false;
        while (done.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) {
            while (g_main_context_iteration(nullptr, FALSE)) {
            }
            if (!gave_up && std::chrono::steady_clock::now() > deadline) {
                gave_up = true;
                ADD_FAILURE() << "the call had no answer after " << kAnswerDeadline.count()
                              << " s; dialogs on screen: " << describe_on_screen();
                // The backend's caller stops waiting once the loop has ended.
                *ended_ = true;
            }
        }
        // The timer goes first, so act() cannot touch a later dialog while the loop settles.
        // done.get() then rethrows anything the call threw.
        g_source_remove(driver);
        session_.settle();
        return done.get();
    }

    std::optional<ShownDialog> shown() const { return shown_; }
    // Whether the last dialog asked before replacing a file.
    bool replace_asked() const { return replace_asked_; }

    // Runs the main loop for a moment.
    void settle() { session_.settle(); }

    // Marks set as object data on a dialog widget; any non-null value counts.
    static constexpr const char* kAnsweredKey = "kelvaris-test-answered";
    static constexpr const char* kEarlierKey = "kelvaris-test-earlier";

    // The dialog on screen: a visible toplevel that is a file chooser or a message box, neither
    // answered nor left from an earlier call.
    static GtkWidget* open_dialog() {
        GtkWidget* found = nullptr;
        // The last match in the toplevel list wins when several unmarked dialogs are up.
        for (GtkWidget* widget : visible_dialogs()) {
            if (!g_object_get_data(G_OBJECT(widget), kAnsweredKey) &&
                !g_object_get_data(G_OBJECT(widget), kEarlierKey))
                found = widget;
        }
        return found;
    }

  private:
    // Far beyond what answering a dialog takes on a loaded machine, within CTest's limit.
    static constexpr std::chrono::seconds kAnswerDeadline{120};

    // The visible toplevels that are file choosers or message boxes (GTK's question before
    // replacing a file among them).
    static std::vector<GtkWidget*> visible_dialogs() {
        std::vector<GtkWidget*> dialogs;
        GList* toplevels = gtk_window_list_toplevels();
        for (GList* item = toplevels; item; item = item->next) {
            auto* widget = GTK_WIDGET(item->data);
            // Invisible toplevels are skipped, so a dialog hidden after its response but not yet
            // destroyed no longer counts.
            if (gtk_widget_get_visible(widget) &&
                (GTK_IS_FILE_CHOOSER_DIALOG(widget) || GTK_IS_MESSAGE_DIALOG(widget)))
                dialogs.push_back(widget);
        }
        // Only the list is freed; the windows in it are not the caller's.
        g_list_free(toplevels);
        return dialogs;
    }

    static std::string describe_on_screen() {
        std::string text;
        for (GtkWidget* widget : visible_dialogs()) {
            const gchar* title = gtk_window_get_title(GTK_WINDOW(widget));
            // Builds text for the failure message, for example "\"Choose\" (answered), \"Save\"".
            text += std::string(text.empty() ? "" : ", ") + "\"" + (title ? title : "") + "\"";
            if (g_object_get_data(G_OBJECT(widget), kAnsweredKey)) text += " (answered)";
            if (g_object_get_data(G_OBJECT(widget), kEarlierKey)) text += " (from an earlier call)";
        }
        return text.empty() ? "none" : text;
    }

    // The user closes what the case left on screen (a dialog open when the loop ended, or one a
    // failed case never answered), so that the next case starts with none. Each answer may take
    // down other windows with it, hence one at a time.
    static void close_left_open() {
        while (true) {
            const auto left = visible_dialogs();
            if (left.empty()) return;
            // Held while it answers: its owner may destroy it then.
            GtkWidget* dialog = GTK_WIDGET(g_object_ref(left.back()));
            // Message boxes get OK and choosers Cancel. The visible list is read again after each
            // answer, since one response may close other windows.
            gtk_dialog_response(GTK_DIALOG(dialog),
                                GTK_IS_MESSAGE_DIALOG(dialog) ? GTK_RESPONSE_OK : GTK_RESPONSE_CANCEL);
            // Visibility is read while the reference is still held. If the dialog stays up, the
            // loop stops with a failure rather than answering the same dialog forever.
            const bool stays = gtk_widget_get_visible(dialog);
            g_object_unref(dialog);
            if (stays) {
                ADD_FAILURE() << "a dialog the case left open stays on screen after closing it";
                return;
            }
        }
    }

    static gboolean tick(gpointer data) {
        static_cast<SessionDialogsEnvironment*>(data)->act();
        // Keeps firing every 10 ms until while_user_answers removes the source.
        return G_SOURCE_CONTINUE;
    }

    void act() {
        // A save over a file that exists asks first, from a box of the chooser's own: replace it.
        if (GtkWidget* question = replace_question()) {
            // This is checked before answered_, because the question appears only after the
            // chooser has already been accepted.
            replace_asked_ = true;
            g_object_set_data(G_OBJECT(question), kAnsweredKey, GINT_TO_POINTER(1));
            gtk_dialog_response(GTK_DIALOG(question), GTK_RESPONSE_ACCEPT);
            return;
        }
        // At most one answer per call; later ticks only watch for a replace question.
        if (answered_) return;
        GtkWidget* dialog = open_dialog();
        if (!dialog) return;
        if (!shown_) {
            // The first dialog seen is described once, and it starts the 60 s wait for its folder.
            shown_ = describe(dialog);
            folder_deadline_ = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        }
        // A chooser knows its folder once it has looked it up; one showing its recently used
        // files instead has none.
        if (GTK_IS_FILE_CHOOSER(dialog) && shown_->folder.empty()) {
            shown_->folder = current_folder(GTK_FILE_CHOOSER(dialog));
            // While the folder is still empty and the wait lasts, the next tick tries again. After
            // the wait, the case goes on with no folder.
            if (shown_->folder.empty() && std::chrono::steady_clock::now() < folder_deadline_) return;
        }
        if (end_instead_) {
            *ended_ = true;
            answered_ = true;
            return;
        }
        // A message box is always confirmed; a chooser with no answer arranged is cancelled.
        if (GTK_IS_MESSAGE_DIALOG(dialog)) return respond(dialog, GTK_RESPONSE_OK);
        if (!answer_) return respond(dialog, GTK_RESPONSE_CANCEL);
        auto* chooser = GTK_FILE_CHOOSER(dialog);
        const Paths wanted = sorted(*answer_);
        const bool saving = gtk_file_chooser_get_action(chooser) == GTK_FILE_CHOOSER_ACTION_SAVE;
        const Paths now = chooser_paths(chooser);
        // The chooser is accepted only once it reports exactly the wanted paths. Every branch
        // below changes the chooser and returns, leaving a later tick to check again.
        if (now == wanted) return respond(dialog, GTK_RESPONSE_ACCEPT);
        if (saving) {
            // A save sets its folder and name only once per call, then waits for the chooser to
            // report them. For example, a wanted /d/a.txt gives folder /d and name "a.txt". Only
            // the first wanted path is used.
            if (applied_) return;
            applied_ = true;
            gtk_file_chooser_set_current_folder(chooser, wanted.front().parent_path().c_str());
            gtk_file_chooser_set_current_name(chooser, wanted.front().filename().c_str());
            return;
        }
        if (wanted.size() == 1) {
            // A single file is selected again on each tick until the chooser reports it.
            gtk_file_chooser_select_filename(chooser, wanted.front().c_str());
            return;
        }
        // The chooser's own calls select one file at a time, dropping the others; a user adds
        // to the choice in the list of files, row by row, as with Ctrl and a click.
        const auto parent = wanted.front().parent_path();
        gchar* current = gtk_file_chooser_get_current_folder(chooser);
        const std::filesystem::path shown_folder = current ? current : "";
        g_free(current);
        if (shown_folder != parent) {
            gtk_file_chooser_set_current_folder(chooser, parent.c_str());
            return;
        }
        GtkTreeView* list = file_list(dialog);
        // The list may not exist yet; the next tick looks again.
        if (!list) return;
        GtkTreeSelection* selection = gtk_tree_view_get_selection(list);
        GtkTreeModel* model = gtk_tree_view_get_model(list);
        GtkTreeIter row;
        // Each unselected row is tried. It stays selected only if it added a path that is wanted
        // and was not selected before. For example, with a.txt and b.txt wanted, the row for c.pdf
        // adds c.pdf, which is not wanted, so it is unselected again.
        for (bool more = model && gtk_tree_model_get_iter_first(model, &row); more;
             more = gtk_tree_model_iter_next(model, &row)) {
            if (gtk_tree_selection_iter_is_selected(selection, &row)) continue;
            const Paths before = chooser_paths(chooser);
            gtk_tree_selection_select_iter(selection, &row);
            const Paths after = chooser_paths(chooser);
            const bool wanted_row = std::any_of(after.begin(), after.end(), [&](const auto& path) {
                return std::find(before.begin(), before.end(), path) == before.end() &&
                       std::find(wanted.begin(), wanted.end(), path) != wanted.end();
            });
            if (!wanted_row) gtk_tree_selection_unselect_iter(selection, &row);
        }
    }

    // Finds a visible, unanswered message box that is transient for a file chooser dialog; the
    // last one in the toplevel list wins. Unlike open_dialog, this ignores the earlier-call mark.
    static GtkWidget* replace_question() {
        GtkWidget* found = nullptr;
        GList* toplevels = gtk_window_list_toplevels();
        for (GList* item = toplevels; item; item = item->next) {
            auto* widget = GTK_WIDGET(item->data);
            GtkWindow* owner = gtk_window_get_transient_for(GTK_WINDOW(widget));
            if (gtk_widget_get_visible(widget) && !g_object_get_data(G_OBJECT(widget), kAnsweredKey) &&
                GTK_IS_MESSAGE_DIALOG(widget) && owner && GTK_IS_FILE_CHOOSER_DIALOG(owner)) {
                found = widget;
            }
        }
        g_list_free(toplevels);
        return found;
    }

    // The list of files of a chooser: the one list in it that takes several rows.
    static GtkTreeView* file_list(GtkWidget* widget) {
        // The first tree view in multiple-selection mode, found depth-first through containers, is
        // taken as the file list. The search stops at the first one found. Only the list of
        // children is freed.
        if (GTK_IS_TREE_VIEW(widget) && gtk_tree_selection_get_mode(gtk_tree_view_get_selection(
                                            GTK_TREE_VIEW(widget))) == GTK_SELECTION_MULTIPLE) {
            return GTK_TREE_VIEW(widget);
        }
        if (!GTK_IS_CONTAINER(widget)) return nullptr;
        GtkTreeView* found = nullptr;
        GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
        for (GList* item = children; item && !found; item = item->next)
            found = file_list(GTK_WIDGET(item->data));
        g_list_free(children);
        return found;
    }

    void respond(GtkWidget* dialog, int response) {
        // Marks the answer for this call before responding.
        answered_ = true;
        // Marked on the widget itself: a dialog that lingers on screen while it closes (a loaded
        // machine is slow to take it down) must not take the answer meant for the next one.
        g_object_set_data(G_OBJECT(dialog), kAnsweredKey, GINT_TO_POINTER(1));
        gtk_dialog_response(GTK_DIALOG(dialog), response);
    }

    ShownDialog describe(GtkWidget* dialog) const {
        ShownDialog shown;
        // parent is set only when the dialog is transient for the main window, so a dialog with
        // any other owner, or none, reports no parent. The folder is filled in later by act().
        shown.title =
            gtk_window_get_title(GTK_WINDOW(dialog)) ? gtk_window_get_title(GTK_WINDOW(dialog)) : "";
        if (gtk_window_get_transient_for(GTK_WINDOW(dialog)) == GTK_WINDOW(main_window_))
            shown.parent = "main";
        if (GTK_IS_MESSAGE_DIALOG(dialog)) {
            shown.kind = ShownDialog::Kind::message;
            gchar* text = nullptr;
            GtkMessageType type = GTK_MESSAGE_OTHER;
            // g_object_get hands back a copy of the text, which is freed once it has been copied.
            g_object_get(dialog, "text", &text, "message-type", &type, nullptr);
            shown.text = text ? text : "";
            g_free(text);
            shown.warning = type == GTK_MESSAGE_WARNING;
            return shown;
        }
        auto* chooser = GTK_FILE_CHOOSER(dialog);
        // A folder chooser is open_folders and a save chooser is save with its current name; every
        // other action counts as open_files.
        switch (gtk_file_chooser_get_action(chooser)) {
            case GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER:
                shown.kind = ShownDialog::Kind::open_folders;
                break;
            case GTK_FILE_CHOOSER_ACTION_SAVE: {
                shown.kind = ShownDialog::Kind::save;
                gchar* name = gtk_file_chooser_get_current_name(chooser);
                shown.file_name = name ? name : "";
                g_free(name);
                break;
            }
            default:
                shown.kind = ShownDialog::Kind::open_files;
        }
        shown.multiple = gtk_file_chooser_get_select_multiple(chooser);
        shown.filters = chooser_filters(chooser);
        return shown;
    }

    static std::filesystem::path current_folder(GtkFileChooser* chooser) {
        gchar* folder = gtk_file_chooser_get_current_folder(chooser);
        // The folder is an empty path when GTK gives none.
        std::filesystem::path path = folder ? folder : "";
        g_free(folder);
        return path;
    }

    static std::string file_uri(const std::filesystem::path& path) {
        // The URI is an empty string when the path cannot be converted, for example a relative
        // path.
        gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
        std::string text = uri ? uri : "";
        g_free(uri);
        return text;
    }

    static bool list_holds(const std::filesystem::path& list, const std::string& uri) {
        GBookmarkFile* bookmarks = g_bookmark_file_new();
        // The file is loaded fresh on each call. A file that is missing or cannot be parsed counts
        // as not holding the URI, so recently_used keeps waiting.
        const bool holds = g_bookmark_file_load_from_file(bookmarks, list.c_str(), nullptr) &&
                           g_bookmark_file_has_item(bookmarks, uri.c_str());
        g_bookmark_file_free(bookmarks);
        return holds;
    }

    // Declared first, so it is built before every other member and destroyed after them all.
    GtkSession session_;
    testing::TempDir dir_;
    // A folder apart from the case folder, so that later entries never appear in the case's
    // listing.
    testing::TempDir elsewhere_;
    int later_entries_ = 0;
    GtkWidget* main_window_ = nullptr;
    // Shared with the host's callbacks, which may read it from the worker thread, hence atomic.
    std::shared_ptr<std::atomic<bool>> ended_ = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<shell::Dialogs> dialogs_;
    UserAnswer answer_;
    bool end_instead_ = false;
    bool answered_ = false;
    bool applied_ = false;
    bool replace_asked_ = false;
    std::optional<ShownDialog> shown_;
    std::chrono::steady_clock::time_point folder_deadline_;
};

using Backends = ::testing::Types<FakeDialogsEnvironment>;
// The same contract cases run once against the fake here and once against GTK below.
INSTANTIATE_TYPED_TEST_SUITE_P(Dialogs, DialogsContract, Backends);

using SessionBackends = ::testing::Types<SessionDialogsEnvironment>;
INSTANTIATE_TYPED_TEST_SUITE_P(SessionDialogs, DialogsContract, SessionBackends);

// What only the GTK backend can get wrong: its threads and the locations GTK may hand back.
class SessionDialogsGtk : public ::testing::Test {
  protected:
    // Each case gets a fresh environment, with its own folders and main window.
    SessionDialogsEnvironment env_;
};

TEST_F(SessionDialogsGtk, ACallOnTheMainThreadFailsInsteadOfWaitingForItself) {
    const shell::OpenDialog open{"Choose", {}, false, false, std::nullopt, std::nullopt};
    const shell::SaveDialog save{"Save", {}, "kit.txt", std::nullopt, std::nullopt};
    const shell::MessageBox box{"Kelvaris", "text", false, std::nullopt};
    const std::string refusal =
        "a dialog cannot be opened from the main thread: it would wait for its own answer";
    // These calls run on the thread that built the environment, which the host reports as the main
    // thread. Each of the three is refused with the same text, and no dialog is left behind.
    const auto picked = env_.dialogs().pick(open);
    ASSERT_FALSE(picked);
    EXPECT_EQ(picked.error(), refusal);
    const auto saved = env_.dialogs().save_as(save);
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error(), refusal);
    const auto shown = env_.dialogs().message(box);
    ASSERT_FALSE(shown);
    EXPECT_EQ(shown.error(), refusal);
    env_.settle();
    EXPECT_EQ(SessionDialogsEnvironment::open_dialog(), nullptr);
}

TEST_F(SessionDialogsGtk, ADialogOpenWhenTheLoopEndsFailsItsCaller) {
    const std::string ended = "the program ended while the dialog was open";
    const shell::OpenDialog open{"Choose", {}, false, false, std::nullopt, "main"};
    // In the first call, act() shows the chooser and then sets ended_; in the second, ended_ is
    // already set. The chooser left open is closed by the destructor.
    env_.loop_ends_while_open();
    const auto picked = env_.while_user_answers([&] { return env_.dialogs().pick(open); });
    ASSERT_FALSE(picked);
    EXPECT_EQ(picked.error(), ended);
    // Once the loop has ended, nothing more is even posted.
    const auto saved = env_.while_user_answers([&] {
        return env_.dialogs().save_as({"Save", {}, "kit.txt", std::nullopt, std::nullopt});
    });
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error(), ended);
}

TEST_F(SessionDialogsGtk, ASaveAsksBeforeReplacingAFile) {
    const shell::SaveDialog save{"Save", {}, "kit.txt", env_.folder(), "main"};
    struct Case {
        const char* name;
        bool exists;
    };
    // "a.txt" already exists in the case folder, so only that save brings up the replace question,
    // which act() accepts.
    for (const auto& [name, exists] : {Case{"new.txt", false}, Case{"a.txt", true}}) {
        env_.user_answers(Paths{env_.folder() / name});
        const auto saved = env_.while_user_answers([&] { return env_.dialogs().save_as(save); });
        ASSERT_TRUE(saved) << saved.error();
        EXPECT_EQ(*saved, env_.folder() / name);
        EXPECT_EQ(env_.replace_asked(), exists) << name;
    }
}

TEST_F(SessionDialogsGtk, AWindowThatDoesNotExistLeavesTheDialogOnItsOwn) {
    // "cover-1" names no window, so the host finds none and the chooser opens without a parent.
    shell::OpenDialog open{"Choose", {}, false, false, std::nullopt, "cover-1"};
    env_.user_answers(std::nullopt);
    const auto picked = env_.while_user_answers([&] { return env_.dialogs().pick(open); });
    ASSERT_TRUE(picked) << picked.error();
    ASSERT_TRUE(env_.shown());
    EXPECT_EQ(env_.shown()->parent, std::nullopt);
}

TEST_F(SessionDialogsGtk, FiltersMatchTheirExtensionsInAnyCase) {
    // Letters become upper/lower bracket pairs, while digits and punctuation stay as they are.
    EXPECT_EQ(shell::gtk::extension_pattern("txt"), "*.[tT][xX][tT]");
    EXPECT_EQ(shell::gtk::extension_pattern("Mp4"), "*.[mM][pP]4");
    EXPECT_EQ(shell::gtk::extension_pattern("tar-gz_1"), "*.[tT][aA][rR]-[gG][zZ]_1");
    GtkFileFilter* filter = gtk_file_filter_new();
    // Takes ownership of the new floating filter, so the unref at the end frees it.
    g_object_ref_sink(filter);
    gtk_file_filter_add_pattern(filter, shell::gtk::extension_pattern("txt").c_str());
    struct Case {
        const char* name;
        bool shown;
    };
    for (const auto& [name, shown] :
         {Case{"kit.txt", true}, Case{"KIT.TXT", true}, Case{"Kit.Txt", true}, Case{"kit.txt.pdf", false},
          Case{"kittxt", false}, Case{"kit.tx", false}}) {
        GtkFileFilterInfo info{};
        // Only the display name is given, so the pattern is matched against the name alone.
        // "kit.txt.pdf" fails because the pattern must match up to the end of the name.
        info.contains = GTK_FILE_FILTER_DISPLAY_NAME;
        info.display_name = name;
        EXPECT_EQ(gtk_file_filter_filter(filter, &info) != FALSE, shown) << name;
    }
    g_object_unref(filter);
}

TEST_F(SessionDialogsGtk, ALocationWithoutALocalPathIsAnErrorText) {
    GFile* remote = g_file_new_for_uri("sftp://example.invalid/home/u/kit.txt");
    // A location with no local path comes back as error text that names its URI.
    const auto refused = shell::gtk::local_path(remote);
    g_object_unref(remote);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(),
              "the chosen location sftp://example.invalid/home/u/kit.txt is not a file on this computer");

    GFile* local = g_file_new_for_path("/home/u/kit.txt");
    const auto path = shell::gtk::local_path(local);
    g_object_unref(local);
    ASSERT_TRUE(path) << path.error();
    EXPECT_EQ(*path, "/home/u/kit.txt");
}

}  // namespace kelvaris::contract
