// Windows, the main loop and the way other threads reach it.
#include "shell/gtk/gtk_shell.hpp"

#include <fcntl.h>
#include <gdk/gdkx.h>
#include <glib-unix.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <exception>
#include <future>
#include <string>
#include <utility>

#include "shell/appearance.hpp"

namespace kelvaris::shell::gtk {
namespace {

constexpr std::string_view kEnded = "the window shell has ended";
// How long a shown window waits for its page to draw before it is mapped anyway.
constexpr guint kDrawPatienceSeconds = 15;

std::string no_window(std::string_view label) {
    return "no window labelled " + std::string(label);
}

WindowRecord* record_of(gpointer data) {
    return static_cast<WindowRecord*>(data);
}

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
    auto* record = record_of(data);
    return record->shell->window_close_requested(*record) ? FALSE : TRUE;
}

void on_destroy(GtkWidget*, gpointer data) {
    auto* record = record_of(data);
    record->shell->window_destroyed(*record);
}

gboolean on_configure(GtkWidget*, GdkEventConfigure*, gpointer data) {
    auto* record = record_of(data);
    record->shell->window_configured(*record);
    return FALSE;
}

void on_realize(GtkWidget*, gpointer data) {
    auto* record = record_of(data);
    record->shell->window_realized(*record);
}

gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
    auto* record = record_of(data);
    record->shell->window_state_changed(*record, event->changed_mask, event->new_window_state);
    return FALSE;
}

void on_active_changed(GObject*, GParamSpec*, gpointer data) {
    auto* record = record_of(data);
    record->shell->window_focus_changed(*record);
}

gboolean run_posted(gpointer data) {
    auto* task = static_cast<std::function<void()>*>(data);
    try {
        (*task)();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "shell: a task on the main thread failed: %s\n", error.what());
    }
    return G_SOURCE_REMOVE;
}

void drop_posted(gpointer data) {
    delete static_cast<std::function<void()>*>(data);
}

gboolean on_draw_patience_over(gpointer data) {
    auto* record = record_of(data);
    record->show_fallback = 0;
    record->shell->page_drawn(*record);
    return G_SOURCE_REMOVE;
}

// The palette the pages will take, as the web engine reads it from the GTK settings.
bool pages_are_dark() {
    gboolean prefer_dark = FALSE;
    gchar* theme = nullptr;
    if (GtkSettings* settings = gtk_settings_get_default()) {
        g_object_get(settings, "gtk-application-prefer-dark-theme", &prefer_dark, "gtk-theme-name", &theme,
                     nullptr);
    }
    const bool dark = prefers_dark(prefer_dark != FALSE, g_getenv("GTK_THEME"), theme ? theme : "");
    g_free(theme);
    return dark;
}

gboolean on_stop_signal(gpointer data) {
    static_cast<GtkShell*>(data)->exit(0);
    return G_SOURCE_CONTINUE;
}

#ifdef KELVARIS_TEST_HOOKS
gboolean on_state_signal(gpointer data) {
    static_cast<GtkShell*>(data)->report_page_states();
    return G_SOURCE_CONTINUE;
}
#endif

// The monitor at this index of Monitors::monitors(); null for an index outside them.
GdkMonitor* monitor_at(int index) {
    GdkDisplay* display = gdk_display_get_default();
    if (!display || index < 0 || index >= gdk_display_get_n_monitors(display)) return nullptr;
    return gdk_display_get_monitor(display, index);
}

// Full screen on the monitor at this index, or where the window manager puts it when there is
// no such monitor. GDK moves the window onto the monitor first, which is what brings back one
// that was moved off it.
void fullscreen_on(GtkWindow* window, int index) {
    GdkMonitor* monitor = monitor_at(index);
    if (!monitor) {
        gtk_window_fullscreen(window);
        return;
    }
    // Sized to the monitor as well: a window the user may not resize keeps to its size request
    // even full screen, and one not yet on screen then shows at the monitor's size from the start.
    GdkRectangle area{};
    gdk_monitor_get_geometry(monitor, &area);
    if (!gtk_window_get_resizable(window))
        gtk_widget_set_size_request(GTK_WIDGET(window), area.width, area.height);
    gtk_window_resize(window, area.width, area.height);
    gtk_window_fullscreen_on_monitor(window, gtk_window_get_screen(window), index);
}

// Brings a window forward with the focus. On X11 the request carries the server's time, which
// window managers take as a fresh user action rather than focus stealing.
void present(GtkWidget* window) {
    GdkWindow* gdk_window = gtk_widget_get_window(window);
    if (gdk_window && GDK_IS_X11_WINDOW(gdk_window)) {
        gtk_window_present_with_time(GTK_WINDOW(window), gdk_x11_get_server_time(gdk_window));
    } else {
        gtk_window_present(GTK_WINDOW(window));
    }
}

}  // namespace

GtkShell::GtkShell(Options options) : options_(std::move(options)) {}

GtkShell::~GtkShell() {
    for (const guint source : signal_sources_) g_source_remove(source);
    if (web_settings_) g_object_unref(web_settings_);
    if (web_context_) g_object_unref(web_context_);
    if (loop_) g_main_loop_unref(loop_);
}

void GtkShell::add_scheme(std::string scheme, SchemeHandler handler) {
    schemes_[std::move(scheme)] = std::move(handler);
}

Expected<void, std::string> GtkShell::start() {
    std::vector<std::string> args = options_.argv;
    if (args.empty()) args.emplace_back("kelvaris");
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    int argc = static_cast<int>(args.size());
    char** argv_pointer = argv.data();

    g_set_prgname("kelvaris");
    g_set_application_name(options_.context.product_name.c_str());
    if (!gtk_init_check(&argc, &argv_pointer)) {
        return unexpected(std::string("cannot open a display: is DISPLAY or WAYLAND_DISPLAY set?"));
    }
    main_thread_ = std::this_thread::get_id();
    loop_ = g_main_loop_new(nullptr, FALSE);

    // Behind every page, until it draws, its own background.
    const Rgb background = page_background(pages_are_dark());
    page_background_ = GdkRGBA{background.r / 255.0, background.g / 255.0, background.b / 255.0, 1.0};
    char window_style[96];
    std::snprintf(window_style, sizeof(window_style),
                  "window.kelvaris-window { background-color: #%02x%02x%02x; }", background.r, background.g,
                  background.b);
    GtkCssProvider* style = gtk_css_provider_new();
    gtk_css_provider_load_from_data(style, window_style, -1, nullptr);
    gtk_style_context_add_provider_for_screen(gdk_screen_get_default(), GTK_STYLE_PROVIDER(style),
                                              GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(style);

    // Asked to stop from outside: the same as the program's own exit.
    for (const int stop_signal : {SIGTERM, SIGINT, SIGHUP})
        signal_sources_.push_back(g_unix_signal_add(stop_signal, on_stop_signal, this));
#ifdef KELVARIS_TEST_HOOKS
    if (!options_.state_report.empty()) {
        // Made first, so that a test sends SIGUSR2 only to a program that answers it (the web
        // engine takes SIGUSR1 for its garbage collector).
        const int report = ::open(options_.state_report.c_str(),
                                  O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (report >= 0) ::close(report);
        signal_sources_.push_back(g_unix_signal_add(SIGUSR2, on_state_signal, this));
    }
#endif

    if (auto ready = prepare_web_engine(); !ready) return ready;
    started_ = true;
    return {};
}

int GtkShell::run_loop(RunEventHandler on_run_event) {
    on_run_event_ = std::move(on_run_event);
    if (!exit_before_loop_) g_main_loop_run(loop_);
    ended_ = true;
    RunEvent exit_event{RunEvent::Kind::exit, exit_code_};
    if (on_run_event_) {
        try {
            on_run_event_(exit_event);
        } catch (const std::exception& error) {
            std::fprintf(stderr, "shell: the exit handler failed: %s\n", error.what());
        }
    }
    if (restart_) {
        std::vector<std::string> args = options_.argv;
        std::vector<char*> argv;
        for (auto& arg : args) argv.push_back(arg.data());
        argv.push_back(nullptr);
        // Every descriptor of ours is close-on-exec, so the new program finds the instance lock free.
        ::execv("/proc/self/exe", argv.data());
        std::perror("shell: cannot start the program again");
        return 1;
    }
    return exit_code_;
}

template <class R, class F>
R GtkShell::on_main(F&& work, R ended) {
    if (on_main_thread()) return work();
    auto promise = std::make_shared<std::promise<R>>();
    auto result = promise->get_future();
    if (!post([promise, work = std::forward<F>(work)]() mutable { promise->set_value(work()); }))
        return ended;
    // A closure posted just as the loop ends never runs; do not wait for it for ever.
    while (result.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready) {
        if (ended_) return ended;
    }
    return result.get();
}

bool GtkShell::post(std::function<void()> task) {
    if (ended_) return false;
    g_idle_add_full(G_PRIORITY_DEFAULT, run_posted, new std::function<void()>(std::move(task)), drop_posted);
    return true;
}

bool GtkShell::run_on_main(const std::function<void()>& work) {
    return on_main<bool>(
        [&work] {
            work();
            return true;
        },
        false);
}

bool GtkShell::on_main_thread() {
    return started_ && std::this_thread::get_id() == main_thread_;
}

void GtkShell::exit(int code) {
    if (on_main_thread()) {
        request_exit(code);
    } else {
        post([this, code] { request_exit(code); });
    }
}

void GtkShell::restart() {
    const auto ask = [this] {
        restart_ = true;
        request_exit(0);
    };
    if (on_main_thread()) {
        ask();
    } else {
        post(ask);
    }
}

void GtkShell::request_exit(std::optional<int> code) {
    if (on_run_event_) {
        Verdict verdict = Verdict::proceed;
        try {
            verdict = on_run_event_(RunEvent{RunEvent::Kind::exit_requested, code});
        } catch (const std::exception& error) {
            std::fprintf(stderr, "shell: the exit handler failed: %s\n", error.what());
        }
        if (verdict == Verdict::prevent) {
            restart_ = false;
            return;
        }
    }
    exit_code_ = code.value_or(0);
    if (loop_ && g_main_loop_is_running(loop_)) {
        g_main_loop_quit(loop_);
    } else {
        exit_before_loop_ = true;
    }
}

GtkWindow* GtkShell::toplevel(std::string_view label) {
    WindowRecord* record = find(label);
    return record ? GTK_WINDOW(record->window) : nullptr;
}

WindowRecord* GtkShell::find(std::string_view label) {
    const auto found = windows_.find(label);
    return found == windows_.end() ? nullptr : found->second.get();
}

Expected<void, std::string> GtkShell::with_window(std::string_view label,
                                                  const std::function<void(WindowRecord&)>& act) {
    return on_main<Expected<void, std::string>>(
        [this, label = std::string(label), &act]() -> Expected<void, std::string> {
            WindowRecord* record = find(label);
            if (!record) return unexpected(no_window(label));
            act(*record);
            return {};
        },
        unexpected(std::string(kEnded)));
}

Expected<void, std::string> GtkShell::create_window(const WindowSpec& spec) {
    return on_main<Expected<void, std::string>>([this, spec] { return create_window_now(spec); },
                                                unexpected(std::string(kEnded)));
}

Expected<void, std::string> GtkShell::create_window_now(const WindowSpec& spec) {
    if (!started_) return unexpected(std::string("the window shell has not started"));
    if (spec.label.empty()) return unexpected(std::string("a window needs a label"));
    if (find(spec.label)) return unexpected("a window labelled " + spec.label + " exists");
    const auto uri = app_page_uri(spec.url);
    if (!uri) return unexpected("not a page of the program: " + spec.url);

    auto record = std::make_unique<WindowRecord>();
    record->shell = this;
    record->label = spec.label;
    record->page_uri = *uri;
    record->camera = spec.camera;
    record->serial = ++next_serial_;
    record->map_at_once = spec.map_at_once;
    record->minimizable = spec.minimizable;

    // An offscreen window is mapped, so its page counts as shown and is not slowed down, but it
    // draws only into memory and no window manager ever sees it.
    GtkWidget* window = spec.offscreen ? gtk_offscreen_window_new() : gtk_window_new(GTK_WINDOW_TOPLEVEL);
    record->window = window;
    gtk_style_context_add_class(gtk_widget_get_style_context(window), "kelvaris-window");
    GdkRGBA background = page_background_;
    if (spec.background_until_drawn) {
        // This window's own colour, on the window itself and behind its page.
        const Rgb colour = *spec.background_until_drawn;
        background = GdkRGBA{colour.r / 255.0, colour.g / 255.0, colour.b / 255.0, 1.0};
        char window_style[64];
        std::snprintf(window_style, sizeof(window_style), "window { background-color: #%02x%02x%02x; }",
                      colour.r, colour.g, colour.b);
        GtkCssProvider* style = gtk_css_provider_new();
        gtk_css_provider_load_from_data(style, window_style, -1, nullptr);
        gtk_style_context_add_provider(gtk_widget_get_style_context(window), GTK_STYLE_PROVIDER(style),
                                       GTK_STYLE_PROVIDER_PRIORITY_APPLICATION + 1);
        g_object_unref(style);
    }
    gtk_window_set_title(GTK_WINDOW(window), spec.title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(window), spec.width, spec.height);
    gtk_window_set_resizable(GTK_WINDOW(window), spec.resizable);
    gtk_window_set_decorated(GTK_WINDOW(window), spec.decorations);
    gtk_window_set_keep_above(GTK_WINDOW(window), spec.always_on_top);
    gtk_window_set_skip_taskbar_hint(GTK_WINDOW(window), spec.skip_taskbar);
    gtk_window_set_skip_pager_hint(GTK_WINDOW(window), spec.skip_pager);
    if (spec.all_workspaces) gtk_window_stick(GTK_WINDOW(window));
    if (spec.min_width > 0 || spec.min_height > 0) {
        GdkGeometry geometry{};
        geometry.min_width = spec.min_width;
        geometry.min_height = spec.min_height;
        gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &geometry, GDK_HINT_MIN_SIZE);
    }
    if (spec.x && spec.y) {
        gtk_window_move(GTK_WINDOW(window), *spec.x, *spec.y);
    } else {
        gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
    }
    if (spec.maximized) gtk_window_maximize(GTK_WINDOW(window));
    if (spec.fullscreen_monitor) {
        fullscreen_on(GTK_WINDOW(window), *spec.fullscreen_monitor);
    } else if (spec.fullscreen) {
        gtk_window_fullscreen(GTK_WINDOW(window));
    }

    WebKitWebView* view = make_view(*record, background);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    gtk_widget_show(GTK_WIDGET(view));

    g_signal_connect(window, "delete-event", G_CALLBACK(on_delete), record.get());
    g_signal_connect(window, "destroy", G_CALLBACK(on_destroy), record.get());
    g_signal_connect_after(window, "realize", G_CALLBACK(on_realize), record.get());
    g_signal_connect(window, "configure-event", G_CALLBACK(on_configure), record.get());
    g_signal_connect(window, "window-state-event", G_CALLBACK(on_window_state), record.get());
    g_signal_connect(window, "notify::is-active", G_CALLBACK(on_active_changed), record.get());

    WindowRecord& added = *record;
    windows_.emplace(spec.label, std::move(record));
    webkit_web_view_load_uri(view, added.page_uri.c_str());
    if (spec.offscreen) {
        // Never seen, so nothing to wait for: mapped at once, its page runs from the start.
        gtk_widget_show(window);
    } else if (spec.visible) {
        show_when_drawn(added);
        if (spec.focused) {
            if (added.show_held) {
                added.focus_held = true;
            } else {
                present(added.window);
            }
        }
    }
    return {};
}

void GtkShell::show_when_drawn(WindowRecord& record) {
    if (record.page_drawn || record.map_at_once) {
        gtk_widget_show(record.window);
        return;
    }
    record.show_held = true;
    if (record.show_fallback == 0) {
        record.show_fallback = g_timeout_add_seconds(kDrawPatienceSeconds, on_draw_patience_over, &record);
    }
}

void GtkShell::page_drawn(WindowRecord& record) {
    record.page_drawn = true;
    if (record.show_fallback != 0) g_source_remove(std::exchange(record.show_fallback, 0));
    if (!std::exchange(record.show_held, false)) return;
    gtk_widget_show(record.window);
    if (std::exchange(record.focus_held, false)) present(record.window);
}

bool GtkShell::has_window(std::string_view label) {
    return on_main<bool>([this, label = std::string(label)] { return find(label) != nullptr; }, false);
}

std::vector<std::string> GtkShell::window_labels() {
    return on_main<std::vector<std::string>>(
        [this] {
            std::vector<std::string> labels;
            for (const auto& [label, record] : windows_) labels.push_back(label);
            return labels;
        },
        {});
}

Expected<WindowState, std::string> GtkShell::window_state(std::string_view label) {
    return on_main<Expected<WindowState, std::string>>(
        [this, label = std::string(label)]() -> Expected<WindowState, std::string> {
            WindowRecord* record = find(label);
            if (!record) return unexpected(no_window(label));
            GtkWindow* window = GTK_WINDOW(record->window);
            WindowState state;
            // A window held until its page draws is shown as far as the program is concerned.
            state.visible = gtk_widget_get_visible(record->window) || record->show_held;
            state.focused = gtk_window_is_active(window);
            state.minimized = (record->state & GDK_WINDOW_STATE_ICONIFIED) != 0;
            state.maximized = (record->state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
            state.fullscreen = (record->state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
            gtk_window_get_position(window, &state.x, &state.y);
            gtk_window_get_size(window, &state.width, &state.height);
            state.scale = gtk_widget_get_scale_factor(record->window);
            return state;
        },
        unexpected(std::string(kEnded)));
}

Expected<void, std::string> GtkShell::show(std::string_view label) {
    return with_window(label, [this](WindowRecord& record) { show_when_drawn(record); });
}

Expected<void, std::string> GtkShell::hide(std::string_view label) {
    return with_window(label, [](WindowRecord& record) {
        record.show_held = false;
        record.focus_held = false;
        gtk_widget_hide(record.window);
    });
}

Expected<void, std::string> GtkShell::focus(std::string_view label) {
    return with_window(label, [](WindowRecord& record) {
        if (gtk_widget_get_visible(record.window)) {
            present(record.window);
        } else if (record.show_held) {
            record.focus_held = true;
        }
    });
}

Expected<void, std::string> GtkShell::unminimize(std::string_view label) {
    return with_window(label, [](WindowRecord& record) { gtk_window_deiconify(GTK_WINDOW(record.window)); });
}

Expected<void, std::string> GtkShell::set_always_on_top(std::string_view label, bool on) {
    return with_window(
        label, [on](WindowRecord& record) { gtk_window_set_keep_above(GTK_WINDOW(record.window), on); });
}

Expected<void, std::string> GtkShell::set_bounds(std::string_view label, int x, int y, int width,
                                                 int height) {
    return with_window(label, [=](WindowRecord& record) {
        GtkWindow* window = GTK_WINDOW(record.window);
        gtk_window_move(window, x, y);
        // A window the user may not resize keeps to its size request, and a plain resize is
        // ignored once it is mapped: the request is what sizes it.
        if (!gtk_window_get_resizable(window)) gtk_widget_set_size_request(GTK_WIDGET(window), width, height);
        gtk_window_resize(window, width, height);
    });
}

Expected<void, std::string> GtkShell::fullscreen_on_monitor(std::string_view label, int monitor_index) {
    return on_main<Expected<void, std::string>>(
        [this, label = std::string(label), monitor_index]() -> Expected<void, std::string> {
            WindowRecord* record = find(label);
            if (!record) return unexpected(no_window(label));
            if (!monitor_at(monitor_index)) return unexpected("no monitor " + std::to_string(monitor_index));
            fullscreen_on(GTK_WINDOW(record->window), monitor_index);
            return {};
        },
        unexpected(std::string(kEnded)));
}

Expected<void, std::string> GtkShell::set_capture_protection(std::string_view label, bool on) {
    // X11 and Wayland offer no way to keep a window out of screen captures; recorded only.
    return with_window(label, [on](WindowRecord& record) { record.capture_protected = on; });
}

Expected<void, std::string> GtkShell::reload(std::string_view label) {
    return with_window(label, [](WindowRecord& record) { webkit_web_view_reload(record.view); });
}

Expected<void, std::string> GtkShell::close(std::string_view label) {
    // As the close button: the window-event handler may refuse.
    return with_window(label, [this](WindowRecord& record) {
        if (gtk_widget_get_realized(record.window)) {
            gtk_window_close(GTK_WINDOW(record.window));
            return;
        }
        // GTK ignores a close of a window it has not realised yet (one held until its page
        // draws): ask as the close button would, after what runs now, as GTK does.
        post([this, label = record.label, serial = record.serial] {
            WindowRecord* held = find(label);
            if (!held || held->serial != serial) return;
            if (window_close_requested(*held)) gtk_widget_destroy(held->window);
        });
    });
}

Expected<void, std::string> GtkShell::destroy(std::string_view label) {
    return with_window(label, [](WindowRecord& record) { gtk_widget_destroy(record.window); });
}

void GtkShell::evaluate(WindowRecord& record, const std::string& script) {
    webkit_web_view_evaluate_javascript(record.view, script.c_str(), static_cast<gssize>(script.size()),
                                        nullptr, nullptr, nullptr, nullptr, nullptr);
}

void GtkShell::send_event(std::function<void()> deliver) {
    if (on_main_thread() && events_queued_ == 0) {
        deliver();
        return;
    }
    ++events_queued_;
    const bool queued = post([this, deliver = std::move(deliver)] {
        --events_queued_;
        deliver();
    });
    if (!queued) --events_queued_;
}

void GtkShell::emit_to(std::string_view label, std::string_view event, const Json& payload) {
    send_event([this, label = std::string(label), script = event_script(event, payload)] {
        if (WindowRecord* record = find(label)) evaluate(*record, script);
    });
}

void GtkShell::emit_all(std::string_view event, const Json& payload) {
    send_event([this, script = event_script(event, payload)] {
        for (auto& [label, record] : windows_) evaluate(*record, script);
    });
}

std::vector<Monitor> GtkShell::monitors() {
    if (!started_) return {};
    return on_main<std::vector<Monitor>>(
        [] {
            std::vector<Monitor> found;
            GdkDisplay* display = gdk_display_get_default();
            if (!display) return found;
            GdkMonitor* primary = gdk_display_get_primary_monitor(display);
            const int count = gdk_display_get_n_monitors(display);
            for (int i = 0; i < count; ++i) {
                GdkMonitor* monitor = gdk_display_get_monitor(display, i);
                // A monitor going away as it is read stays in the list, empty: its place in the
                // order is the index the others are known by.
                if (!monitor) {
                    found.emplace_back();
                    continue;
                }
                GdkRectangle area{};
                gdk_monitor_get_geometry(monitor, &area);
                const int scale = gdk_monitor_get_scale_factor(monitor);
                Monitor entry;
                entry.x = area.x * scale;
                entry.y = area.y * scale;
                entry.width = static_cast<std::uint32_t>(std::max(area.width, 0) * scale);
                entry.height = static_cast<std::uint32_t>(std::max(area.height, 0) * scale);
                entry.scale = scale;
                entry.primary = monitor == primary;
                found.push_back(entry);
            }
            return found;
        },
        {});
}

std::optional<CursorPoint> GtkShell::cursor() {
    if (!started_) return std::nullopt;
    return on_main<std::optional<CursorPoint>>(
        []() -> std::optional<CursorPoint> {
            GdkDisplay* display = gdk_display_get_default();
            // Wayland tells a program where the pointer is only over its own windows, and then
            // relative to them.
            if (!display || !GDK_IS_X11_DISPLAY(display)) return std::nullopt;
            GdkSeat* seat = gdk_display_get_default_seat(display);
            GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
            if (!pointer) return std::nullopt;
            GdkScreen* screen = nullptr;
            double x = 0;
            double y = 0;
            gdk_device_get_position_double(pointer, &screen, &x, &y);
            if (!screen) return std::nullopt;
            // GDK reports logical pixels, as it does the monitors, whose scale gives the physical
            // ones. A pointer on no monitor (a gap between monitors of different sizes) is on no
            // screen a window could be placed on.
            const int count = gdk_display_get_n_monitors(display);
            for (int i = 0; i < count; ++i) {
                GdkMonitor* monitor = gdk_display_get_monitor(display, i);
                if (!monitor) continue;
                GdkRectangle area{};
                gdk_monitor_get_geometry(monitor, &area);
                if (x < area.x || y < area.y || x >= area.x + area.width || y >= area.y + area.height)
                    continue;
                const int scale = gdk_monitor_get_scale_factor(monitor);
                return CursorPoint{x * scale, y * scale};
            }
            return std::nullopt;
        },
        std::nullopt);
}

Verdict GtkShell::report(const WindowEvent& event) {
    if (!on_window_event_) return Verdict::proceed;
    try {
        return on_window_event_(event);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "shell: the window-event handler failed: %s\n", error.what());
        return Verdict::proceed;
    }
}

void GtkShell::window_realized(WindowRecord& record) {
    // Read by the window manager as it takes the window, so set before it is mapped.
    if (!record.minimizable) {
        gdk_window_set_functions(gtk_widget_get_window(record.window),
                                 GdkWMFunction(GDK_FUNC_ALL | GDK_FUNC_MINIMIZE));  // all but this
    }
}

void GtkShell::window_configured(WindowRecord& record) {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    gtk_window_get_position(GTK_WINDOW(record.window), &x, &y);
    gtk_window_get_size(GTK_WINDOW(record.window), &width, &height);
    const std::string label = record.label;  // a handler may close the window
    const bool moved = record.last_position != std::pair{x, y};
    const bool resized = record.last_size != std::pair{width, height};
    record.last_position = std::pair{x, y};
    record.last_size = std::pair{width, height};
    const bool minimized = (record.state & GDK_WINDOW_STATE_ICONIFIED) != 0;
    if (moved) report(WindowEvent{WindowEvent::Kind::moved, label, x, y, 0, 0, false});
    if (resized)
        report(WindowEvent{WindowEvent::Kind::resized, label, 0, 0, width, height, false, minimized});
}

void GtkShell::window_state_changed(WindowRecord& record, GdkWindowState changed, GdkWindowState now) {
    record.state = now;
    // Minimising, maximising and full screen change the size as the handlers see it.
    constexpr auto kSizeStates =
        GDK_WINDOW_STATE_ICONIFIED | GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN;
    if ((changed & kSizeStates) == 0) return;
    int width = 0;
    int height = 0;
    gtk_window_get_size(GTK_WINDOW(record.window), &width, &height);
    const bool minimized = (now & GDK_WINDOW_STATE_ICONIFIED) != 0;
    report(WindowEvent{WindowEvent::Kind::resized, record.label, 0, 0, width, height, false, minimized});
}

void GtkShell::window_focus_changed(WindowRecord& record) {
    const bool focused = gtk_window_is_active(GTK_WINDOW(record.window));
    report(WindowEvent{WindowEvent::Kind::focus_changed, record.label, 0, 0, 0, 0, focused});
}

bool GtkShell::window_close_requested(WindowRecord& record) {
    return report(WindowEvent{WindowEvent::Kind::close_requested, record.label, 0, 0, 0, 0, false}) ==
           Verdict::proceed;
}

void GtkShell::window_destroyed(WindowRecord& record) {
    const std::string label = record.label;
    if (record.show_fallback != 0) g_source_remove(record.show_fallback);
    g_signal_handlers_disconnect_by_data(record.window, &record);
    g_signal_handlers_disconnect_by_data(record.view, &record);
    g_signal_handlers_disconnect_by_data(record.content, &record);
    g_object_unref(record.content);
    windows_.erase(label);  // the record is gone from here on
    report(WindowEvent{WindowEvent::Kind::destroyed, label, 0, 0, 0, 0, false});
    // The last window gone: ask whether the program should end; the handler may keep it.
    if (windows_.empty() && loop_ && g_main_loop_is_running(loop_)) request_exit(std::nullopt);
}

}  // namespace kelvaris::shell::gtk
