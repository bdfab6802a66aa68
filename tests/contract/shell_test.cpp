// The window shell's contract on the fake, and on the GTK shell with real windows and web views
// (the Session cases run under session_contract.sh with a window manager, as on a desktop). The
// GTK environment reads what a user would see: the X server's pixels, the window manager's
// stacking and states, and what the pages heard, by asking the pages themselves. Its opener
// reaches a handler of the environment's own, which the private XDG folders of the session make
// the default for web addresses and text files, so no browser ever starts.
#include <fcntl.h>
#include <gtk/gtk.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "contract/gtk_session.hpp"
#include "contract/shell_contract.hpp"
#include "contract/x11_desktop.hpp"
#include "contract/x11_programs.hpp"
#include "shell/gtk/gio_opener.hpp"
#include "shell/gtk/gtk_shell.hpp"
#include "support/fake_monitors.hpp"
#include "support/fake_services.hpp"
#include "support/fake_shell.hpp"
#include "support/temp_dir.hpp"

extern char** environ;

namespace kelvaris::contract {
namespace {

// A page of the front end that shows a plain placeholder and calls no command.
constexpr const char* kPlainPage = "index.html?view=update";
// Not a file of the front end: the program's own origin answers with a short text on no
// background of its own.
constexpr const char* kPageWithoutBackground = "contract-no-such-page.html";

}  // namespace

class FakeShellEnvironment {
  public:
    static constexpr bool can_rearrange_monitors = true;

    FakeShellEnvironment() {
        testing::write_file(dir_ / "notes.txt", "notes\n");
        shell_->use_monitors(monitors_);
        arrange_monitors(Arrangement::one);
    }

    shell::Shell& shell() { return *shell_; }
    shell::Monitors& monitors() { return *monitors_; }
    shell::Opener& opener() { return opener_; }
    std::string page() const { return kPlainPage; }
    std::string page_without_background() const { return kPageWithoutBackground; }

    // The fake's loop: posted work runs, and every page draws.
    void settle() {
        shell_->pump();
        shell_->draw_pages();
    }
    template <class F>
    auto elsewhere(F work) {
        auto done = std::async(std::launch::async, std::move(work));
        while (done.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) shell_->pump();
        return done.get();
    }
    void on_window_event(shell::WindowEventHandler handler) {
        shell_->set_window_event_handler(std::move(handler));
    }

    void listen(std::string_view label) { listening_from_[std::string(label)] = shell_->events().size(); }
    std::vector<PageHeard> heard(std::string_view label) {
        std::vector<PageHeard> heard;
        const auto from = listening_from_.find(std::string(label));
        if (from == listening_from_.end()) return heard;
        const auto events = shell_->events();
        for (std::size_t i = from->second; i < events.size(); ++i) {
            if (!events[i].window || *events[i].window == label)
                heard.push_back({events[i].event, events[i].payload});
        }
        return heard;
    }

    bool mapped(std::string_view label) { return shell_->mapped(label); }
    // The fake's pages paint nothing: a window shows its own colour.
    std::optional<shell::Rgb> colour_shown(std::string_view label) {
        const auto window = shell_->window(label);
        if (!window || !shell_->mapped(label)) return std::nullopt;
        return window->spec.background_until_drawn;
    }
    bool always_on_top(std::string_view label) {
        const auto window = shell_->window(label);
        return window && window->spec.always_on_top;
    }
    Kept kept(std::string_view label) {
        const auto window = shell_->window(label);
        if (!window) return {};
        const auto& spec = window->spec;
        return {spec.always_on_top, spec.all_workspaces,      spec.skip_taskbar,
                spec.skip_pager,    window->state.fullscreen, spec.minimizable};
    }
    void minimise(std::string_view label) { shell_->minimize_by_user(label); }
    std::optional<std::string> top_window() { return shell_->top_window(); }

    bool drop_files(std::string_view label, const std::string& uri_list) {
        return shell_->drop_files(label, uri_list);
    }

    int run_until_exit() {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!shell_->exit_code() && std::chrono::steady_clock::now() < until) {
            shell_->pump();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        shell_->end_loop();
        return shell_->exit_code().value_or(-1);
    }

    std::vector<shell::Monitor> arrange_monitors(Arrangement arrangement) {
        std::vector<shell::Monitor> monitors;
        if (arrangement == Arrangement::one) {
            monitors = {{0, 0, 1920, 1080, 1.0, true}};
        } else {
            monitors = {{0, 0, 1280, 800, 1.0, false}, {1280, 0, 2560, 1600, 2.0, true}};
        }
        monitors_->set(monitors);
        return monitors;
    }
    void point_at(shell::CursorPoint at) { monitors_->set_cursor(at); }

    std::filesystem::path file_to_open() const { return dir_ / "notes.txt"; }
    std::string target_without_handler() {
        opener_.fail("no application is registered as handling this URI scheme");
        return "kelvaris-contract-nothing:x";
    }
    std::vector<std::string> opened() { return opener_.opened; }

  private:
    testing::TempDir dir_;
    std::shared_ptr<testing::FakeShell> shell_ = std::make_shared<testing::FakeShell>();
    std::shared_ptr<testing::FakeMonitors> monitors_ = std::make_shared<testing::FakeMonitors>();
    testing::FakeOpener opener_;
    std::map<std::string, std::size_t> listening_from_;
};

namespace {

// Installs a recorder of events in the page, once the program's page with its bridge is there.
constexpr const char* kListenScript = R"js(
if (location.protocol !== 'kelvaris:' || !window.__kelvarisBridge) return 'not yet';
if (!window.__contractHeard) {
  window.__contractHeard = [];
  window.__kelvarisBridge.listen((name, payload) => window.__contractHeard.push([name, payload]));
}
return 'ready';
)js";
constexpr const char* kHeardScript = "return JSON.stringify(window.__contractHeard || []);";

struct ScriptResult {
    bool done = false;
    std::optional<std::string> text;
};

void script_done(GObject* view, GAsyncResult* result, gpointer data) {
    std::unique_ptr<std::shared_ptr<ScriptResult>> held(static_cast<std::shared_ptr<ScriptResult>*>(data));
    JSCValue* value =
        webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, nullptr);
    if (value) {
        if (jsc_value_is_string(value)) {
            char* text = jsc_value_to_string(value);
            (*held)->text = text ? text : "";
            g_free(text);
        }
        g_object_unref(value);
    }
    (*held)->done = true;
}

// The drag source (drag_source.cpp), a program of its own: it reads the offered list on its
// input and tells what happens on its output, a line at a time.
class DragSource {
  public:
    DragSource(int x, int y, const std::string& uri_list) {
        const PipedChild child = spawn_piped({KELVARIS_DRAG_SOURCE, std::to_string(x), std::to_string(y)});
        pid_ = child.pid;
        output_ = child.output;
        // Small enough for the pipe; its end tells the program the list is whole.
        const bool written =
            ::write(child.input, uri_list.data(), uri_list.size()) == static_cast<ssize_t>(uri_list.size());
        ::close(child.input);
        if (!written) throw std::runtime_error("cannot hand the drag source its list");
        ::fcntl(output_, F_SETFL, ::fcntl(output_, F_GETFL) | O_NONBLOCK);
    }
    ~DragSource() {
        ::close(output_);
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, &status, 0);
        }
    }
    DragSource(const DragSource&) = delete;
    DragSource& operator=(const DragSource&) = delete;

    // The next whole line it wrote, if there is one now.
    std::optional<std::string> line() {
        char buffer[256];
        for (;;) {
            const ssize_t got = ::read(output_, buffer, sizeof buffer);
            if (got > 0) {
                pending_.append(buffer, static_cast<std::size_t>(got));
                continue;
            }
            if (got < 0 && errno == EINTR) continue;
            break;
        }
        const auto end = pending_.find('\n');
        if (end == std::string::npos) return std::nullopt;
        std::string whole = pending_.substr(0, end);
        pending_.erase(0, end + 1);
        return whole;
    }

  private:
    pid_t pid_ = -1;
    int output_ = -1;
    std::string pending_;
};

void xdotool(const std::string& arguments) {
    const std::string command = "xdotool " + arguments;
    if (std::system(command.c_str()) != 0) throw std::runtime_error(command + " failed");
}

std::string file_path(const std::string& uri) {
    if (!uri.starts_with("file://")) return uri;
    gchar* path = g_filename_from_uri(uri.c_str(), nullptr, nullptr);
    std::string out = path ? path : uri;
    g_free(path);
    return out;
}

}  // namespace

class SessionShellEnvironment {
  public:
    // Xvfb shows one monitor whatever its screens; two need Xorg's dummy driver.
    static constexpr bool can_rearrange_monitors = false;

    SessionShellEnvironment() {
        shell::gtk::Options options;
        options.argv = {"contract_tests"};
        options.context = {"Kelvaris", "0.0.0-contract", "org.kelvaris.Contract"};
        shell_ = std::make_shared<shell::gtk::GtkShell>(options);
        shell_->set_self(shell_);
        shell_->set_invoke_key("contract-invoke-key-0123456789");
        if (auto started = shell_->start(); !started) throw std::runtime_error(started.error());
        prepare_handler();
        testing::write_file(dir_ / "notes.txt", "notes\n");
    }
    ~SessionShellEnvironment() {
        // The handlers this case started may end now.
        testing::write_file(handler_dir_ / ("released-" + generation_), "");
        // The case's handler goes with the case.
        shell_->set_window_event_handler({});
        for (const auto& label : shell_->window_labels()) (void)shell_->destroy(label);
        session_.settle();
    }
    SessionShellEnvironment(const SessionShellEnvironment&) = delete;
    SessionShellEnvironment& operator=(const SessionShellEnvironment&) = delete;

    shell::Shell& shell() { return *shell_; }
    shell::Monitors& monitors() { return *shell_; }
    shell::Opener& opener() { return *opener_; }
    std::string page() const { return kPlainPage; }
    std::string page_without_background() const { return kPageWithoutBackground; }

    void settle() { session_.settle(); }
    template <class F>
    auto elsewhere(F work) {
        auto done = std::async(std::launch::async, std::move(work));
        while (done.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) {
            while (g_main_context_iteration(nullptr, FALSE)) {
            }
        }
        return done.get();
    }
    void on_window_event(shell::WindowEventHandler handler) {
        shell_->set_window_event_handler(std::move(handler));
    }

    void listen(std::string_view label) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (run_script(label, kListenScript) != "ready") {
            if (std::chrono::steady_clock::now() > until) {
                ADD_FAILURE() << "the page of " << label << " never came to listen";
                return;
            }
            session_.settle();
        }
    }
    std::vector<PageHeard> heard(std::string_view label) {
        std::vector<PageHeard> heard;
        const auto text = run_script(label, kHeardScript);
        if (!text) return heard;
        for (const auto& entry : shell::Json::parse(*text)) {
            heard.push_back(
                {entry.at(0).get<std::string>(), shell::Json::parse(entry.at(1).get<std::string>())});
        }
        return heard;
    }

    bool mapped(std::string_view label) {
        GtkWindow* window = shell_->toplevel(label);
        return window && gtk_widget_get_mapped(GTK_WIDGET(window));
    }
    // The pixel in the middle of the window, as the X server holds the screen.
    std::optional<shell::Rgb> colour_shown(std::string_view label) {
        if (!mapped(label)) return std::nullopt;
        GdkWindow* window = gtk_widget_get_window(GTK_WIDGET(shell_->toplevel(label)));
        int x = 0;
        int y = 0;
        gdk_window_get_origin(window, &x, &y);
        x += gdk_window_get_width(window) / 2;
        y += gdk_window_get_height(window) / 2;
        GdkPixbuf* pixel = gdk_pixbuf_get_from_window(gdk_get_default_root_window(), x, y, 1, 1);
        if (!pixel) return std::nullopt;
        const guchar* bytes = gdk_pixbuf_read_pixels(pixel);
        const shell::Rgb colour{bytes[0], bytes[1], bytes[2]};
        g_object_unref(pixel);
        return colour;
    }
    bool always_on_top(std::string_view label) {
        GtkWindow* window = shell_->toplevel(label);
        GdkWindow* shown = window ? gtk_widget_get_window(GTK_WIDGET(window)) : nullptr;
        return shown && has_window_manager_state(xid_of(shown), "_NET_WM_STATE_ABOVE");
    }
    Kept kept(std::string_view label) {
        GtkWindow* window = shell_->toplevel(label);
        GdkWindow* shown = window ? gtk_widget_get_window(GTK_WIDGET(window)) : nullptr;
        if (!shown) return {};
        const auto xid = xid_of(shown);
        return {has_window_manager_state(xid, "_NET_WM_STATE_ABOVE"),
                has_window_manager_state(xid, "_NET_WM_STATE_STICKY") || on_all_desktops(xid),
                has_window_manager_state(xid, "_NET_WM_STATE_SKIP_TASKBAR"),
                has_window_manager_state(xid, "_NET_WM_STATE_SKIP_PAGER"),
                has_window_manager_state(xid, "_NET_WM_STATE_FULLSCREEN"),
                asks_to_offer_minimise(xid)};
    }
    // xdotool asks the window manager to minimise it, as a panel's or a key's request would.
    void minimise(std::string_view label) {
        GtkWindow* window = shell_->toplevel(label);
        GdkWindow* shown = window ? gtk_widget_get_window(GTK_WIDGET(window)) : nullptr;
        if (!shown) throw std::runtime_error("no window on screen to minimise: " + std::string(label));
        const std::string command = "xdotool windowminimize " + std::to_string(xid_of(shown));
        if (std::system(command.c_str()) != 0) throw std::runtime_error(command + " failed");
    }
    std::optional<std::string> top_window() {
        std::map<std::uint64_t, std::string> ours;
        for (const auto& label : shell_->window_labels()) {
            if (!mapped(label)) continue;
            ours[xid_of(gtk_widget_get_window(GTK_WIDGET(shell_->toplevel(label))))] = label;
        }
        const auto stacking = stacking_order();
        for (auto it = stacking.rbegin(); it != stacking.rend(); ++it) {
            if (const auto found = ours.find(*it); found != ours.end()) return found->second;
        }
        return std::nullopt;
    }

    // A drag from the drag source, with the pointer as xdotool moves it through XTEST: pressed on
    // the source, over to the middle of the window, held there until the window has answered,
    // and let go.
    bool drop_files(std::string_view label, const std::string& uri_list) {
        GtkWindow* window = shell_->toplevel(label);
        GdkWindow* shown = window ? gtk_widget_get_window(GTK_WIDGET(window)) : nullptr;
        if (!shown) throw std::runtime_error("no window on screen to drop on: " + std::string(label));
        int target_x = 0;
        int target_y = 0;
        gdk_window_get_origin(shown, &target_x, &target_y);
        target_x += gdk_window_get_width(shown) / 2;
        target_y += gdk_window_get_height(shown) / 2;

        DragSource source(40, 480, uri_list);
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        const auto next_line = [&](const char* waiting_for) {
            for (;;) {
                if (auto line = source.line()) return *line;
                if (std::chrono::steady_clock::now() > until)
                    throw std::runtime_error(std::string("the drag source never told ") + waiting_for);
                session_.settle();
            }
        };
        std::uint64_t self = 0;
        const auto ready = next_line("it was ready");
        if (!ready.starts_with("ready ")) throw std::runtime_error("the drag source said " + ready);
        std::istringstream(ready.substr(6)) >> self;
        // Once the window manager has placed it.
        std::optional<WindowArea> start;
        const auto placed = [&] {
            const auto managed = stacking_order();
            return std::find(managed.begin(), managed.end(), self) != managed.end();
        };
        while (!placed() || !(start = window_area(self))) {
            if (std::chrono::steady_clock::now() > until)
                throw std::runtime_error("the drag source's window never came on screen");
            session_.settle();
        }
        const int from_x = start->x + start->width / 2;
        const int from_y = start->y + start->height / 2;
        xdotool("mousemove " + std::to_string(from_x) + " " + std::to_string(from_y));
        session_.settle();
        xdotool("mousedown 1");
        // Past the drag threshold, still over the source, until the source's own window has taken
        // the drag; then straight over to the window, until the action changes there: the window's
        // answer. GTK's drag asks the window under it only as the pointer moves, so the pointer
        // moves by a pixel, to and fro, until the answer comes.
        const auto move_until = [&](int x, int y, const char* waiting_for, auto answered) {
            for (int nudge = 0;; ++nudge) {
                xdotool("mousemove " + std::to_string(x + nudge % 2) + " " + std::to_string(y));
                session_.settle();
                while (const auto line = source.line()) {
                    int action = 0;
                    std::uint64_t over = 0;
                    if (!line->starts_with("status ")) continue;
                    std::istringstream(line->substr(7)) >> action >> over;
                    if (answered(action, over)) return;
                }
                if (std::chrono::steady_clock::now() > until)
                    throw std::runtime_error(std::string("the drag source never told ") + waiting_for);
            }
        };
        move_until(from_x + 12, from_y + 12, "the drag began",
                   [&](int, std::uint64_t over) { return over == self; });
        move_until(target_x, target_y, "the window answered",
                   [&](int, std::uint64_t over) { return over != self; });
        xdotool("mouseup 1");
        bool failed = false;
        for (;;) {
            const auto line = next_line("the drag ended");
            if (line.starts_with("failed")) failed = true;
            if (line == "ended") return !failed;
        }
    }

    int run_until_exit() { return shell_->run_loop({}); }

    std::vector<shell::Monitor> arrange_monitors(Arrangement) {
        const auto size = screen_size();
        return {{0, 0, static_cast<std::uint32_t>(size.width), static_cast<std::uint32_t>(size.height), 1.0,
                 true}};
    }
    // xdotool moves the pointer through XTEST, as a mouse would.
    void point_at(shell::CursorPoint at) {
        const std::string command = "xdotool mousemove " + std::to_string(static_cast<long>(at.x)) + " " +
                                    std::to_string(static_cast<long>(at.y));
        if (std::system(command.c_str()) != 0) throw std::runtime_error(command + " failed");
    }

    std::filesystem::path file_to_open() const { return dir_ / "notes.txt"; }
    std::string target_without_handler() const { return "kelvaris-contract-nothing:x"; }
    std::vector<std::string> opened() const {
        std::vector<std::string> received;
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator(handler_dir_ / "opened", error)) {
            if (entry.path().filename().string().starts_with(generation_ + "-"))
                received.push_back(file_path(testing::read_file(entry.path())));
        }
        return received;
    }

  private:
    // Runs a script in the page of the window and gives its text answer; none when there is no
    // such window or the page gave no text.
    std::optional<std::string> run_script(std::string_view label, const char* script) {
        GtkWindow* window = shell_->toplevel(label);
        if (!window) return std::nullopt;
        auto* view = WEBKIT_WEB_VIEW(gtk_bin_get_child(GTK_BIN(window)));
        auto result = std::make_shared<ScriptResult>();
        webkit_web_view_call_async_javascript_function(view, script, -1, nullptr, nullptr, nullptr, nullptr,
                                                       script_done,
                                                       new std::shared_ptr<ScriptResult>(result));
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!result->done && std::chrono::steady_clock::now() < until)
            g_main_context_iteration(nullptr, TRUE);
        return result->text;
    }

    // The handler the session's private XDG folders make the default for web addresses and text
    // files. It records what it got, stamped with the case's generation, and stays until the
    // case's environment lets it go (or a few minutes have passed), so that an opener that
    // waited for it would never return.
    void prepare_handler() {
        static int generations = 0;
        generation_ = std::to_string(::getpid()) + "." + std::to_string(++generations);
        const std::filesystem::path data = g_get_user_data_dir();
        const std::filesystem::path config = g_get_user_config_dir();
        handler_dir_ = data / "contract-opener";
        std::filesystem::create_directories(handler_dir_ / "opened");
        std::filesystem::create_directories(data / "applications");
        std::filesystem::create_directories(config);
        testing::write_file(handler_dir_ / "generation", generation_);
        const auto handler = handler_dir_ / "handler";
        testing::write_file(handler,
                            "#!/bin/sh\n"
                            "dir=$(dirname \"$0\")\n"
                            "generation=$(cat \"$dir/generation\")\n"
                            "printf '%s' \"$1\" > \"$dir/opened/.$$\" && "
                            "mv \"$dir/opened/.$$\" \"$dir/opened/$generation-$$\"\n"
                            "i=0\n"
                            "while [ ! -e \"$dir/released-$generation\" ] && [ $i -lt 3000 ]; do\n"
                            "  sleep 0.1; i=$((i + 1))\n"
                            "done\n");
        std::filesystem::permissions(handler, std::filesystem::perms::owner_all);
        testing::write_file(data / "applications" / "kelvaris-contract-handler.desktop",
                            "[Desktop Entry]\nType=Application\nName=Contract handler\nNoDisplay=true\n"
                            "Exec=\"" +
                                handler.string() + "\" %u\nMimeType=x-scheme-handler/https;text/plain;\n");
        testing::write_file(config / "mimeapps.list",
                            "[Default Applications]\n"
                            "x-scheme-handler/https=kelvaris-contract-handler.desktop\n"
                            "text/plain=kelvaris-contract-handler.desktop\n");
    }

    GtkSession session_;
    testing::TempDir dir_;
    std::shared_ptr<shell::gtk::GtkShell> shell_;
    std::shared_ptr<shell::Opener> opener_ = shell::gtk::make_gio_opener();
    std::filesystem::path handler_dir_;
    std::string generation_;
};

using Backends = ::testing::Types<FakeShellEnvironment>;
INSTANTIATE_TYPED_TEST_SUITE_P(Shell, ShellContract, Backends);

using SessionBackends = ::testing::Types<SessionShellEnvironment>;
INSTANTIATE_TYPED_TEST_SUITE_P(SessionShell, ShellContract, SessionBackends);

}  // namespace kelvaris::contract
