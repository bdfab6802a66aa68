// Inside the GTK backend: the shell object that owns the windows, their web views and the main
// loop. Everything here that touches GTK or WebKit runs on the main thread; the Shell methods
// bring calls from other threads there and wait.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "shell/builder.hpp"
#include "shell/dialogs.hpp"
#include "shell/gtk/gtk_backend.hpp"
#include "shell/monitors.hpp"
#include "shell/page_protocol.hpp"
#include "shell/shell.hpp"

namespace kelvaris::shell::gtk {

class GtkShell;

// One window and its web view, owned by the shell's table; the signal handlers get a pointer.
struct WindowRecord {
    GtkShell* shell = nullptr;
    std::string label;
    std::string page_uri;
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
    WebKitUserContentManager* content = nullptr;  // this view's own
    GdkWindowState state = GdkWindowState(0);
    bool camera = false;
    bool capture_protected = false;
    bool minimizable = true;
    std::optional<std::pair<int, int>> last_position;
    std::optional<std::pair<int, int>> last_size;
    // A window is mapped only once its page has drawn, so that it never shows empty: until
    // then a show (and a focus) is held, with a timer that maps it anyway. One made to map at
    // once is shown at once, on its background, and never held.
    std::uint64_t serial = 0;  // tells this record from a later one with the same label
    bool map_at_once = false;
    bool page_drawn = false;
    bool show_held = false;
    bool focus_held = false;
    guint show_fallback = 0;
    // The main window's drag over it now (a reference held), and its `text/uri-list` as it
    // arrived while the pointer moved over the window; the drop reads it.
    GdkDragContext* drag = nullptr;
    std::string drag_uri_list;
    bool drag_list_too_large = false;
    bool drop_waits_for_list = false;

    WindowRecord() = default;
    ~WindowRecord() {
        if (drag) g_object_unref(drag);
    }
    WindowRecord(const WindowRecord&) = delete;
    WindowRecord& operator=(const WindowRecord&) = delete;
};

class GtkShell final : public Shell, public Monitors {
  public:
    explicit GtkShell(Options options);
    ~GtkShell() override;
    GtkShell(const GtkShell&) = delete;
    GtkShell& operator=(const GtkShell&) = delete;

    // While the application is assembled, before start().
    void set_self(std::weak_ptr<GtkShell> self) { self_ = std::move(self); }
    void set_invoke_key(std::string key) { invoke_key_ = std::move(key); }
    void set_window_event_handler(WindowEventHandler handler) { on_window_event_ = std::move(handler); }
    void set_invoke_handler(InvokeHandler handler) { on_invoke_ = std::move(handler); }
    void set_dialogs(std::shared_ptr<Dialogs> dialogs) { dialogs_ = std::move(dialogs); }
    void add_scheme(std::string scheme, SchemeHandler handler);

    // Whether the embedded front end is in the program; callable from any thread.
    static Expected<void, std::string> check_embedded_front_end();

    // On the main thread: opens the display, prepares the web engine.
    Expected<void, std::string> start();
    // Runs the main loop until the program exits, reports the exit, and gives the exit code.
    // After a restart request it starts the program again instead of returning.
    int run_loop(RunEventHandler on_run_event);

    // Shell
    Expected<void, std::string> create_window(const WindowSpec& spec) override;
    bool has_window(std::string_view label) override;
    std::vector<std::string> window_labels() override;
    Expected<WindowState, std::string> window_state(std::string_view label) override;
    Expected<void, std::string> show(std::string_view label) override;
    Expected<void, std::string> hide(std::string_view label) override;
    Expected<void, std::string> focus(std::string_view label) override;
    Expected<void, std::string> unminimize(std::string_view label) override;
    Expected<void, std::string> set_always_on_top(std::string_view label, bool on) override;
    Expected<void, std::string> set_bounds(std::string_view label, int x, int y, int width,
                                           int height) override;
    Expected<void, std::string> fullscreen_on_monitor(std::string_view label, int monitor_index) override;
    Expected<void, std::string> set_capture_protection(std::string_view label, bool on) override;
    Expected<void, std::string> reload(std::string_view label) override;
    Expected<void, std::string> close(std::string_view label) override;
    Expected<void, std::string> destroy(std::string_view label) override;
    void emit_to(std::string_view label, std::string_view event, const Json& payload) override;
    void emit_all(std::string_view event, const Json& payload) override;
    bool post(std::function<void()> task) override;
    bool on_main_thread() override;
    // True once the main loop has ended; posted work never runs from then on.
    bool ended() const { return ended_; }
    // Runs the work on the main thread and waits for it; false when the loop has ended first.
    bool run_on_main(const std::function<void()>& work);
    void exit(int code) override;
    void restart() override;

    // Monitors
    std::vector<Monitor> monitors() override;
    std::optional<CursorPoint> cursor() override;

    // ---- on the main thread ----
    // The toplevel of the window with this label, or null.
    GtkWindow* toplevel(std::string_view label);

    // ---- for the signal handlers, on the main thread ----
    Verdict report(const WindowEvent& event);
    void window_realized(WindowRecord& record);
    void window_configured(WindowRecord& record);
    void window_state_changed(WindowRecord& record, GdkWindowState changed, GdkWindowState now);
    void window_focus_changed(WindowRecord& record);
    bool window_close_requested(WindowRecord& record);
    void window_destroyed(WindowRecord& record);
    void page_call(WindowRecord& record, JSCValue* message, WebKitScriptMessageReply* reply);
    bool page_permission(WindowRecord& record, WebKitPermissionRequest* request);
    void page_process_ended(WindowRecord& record, WebKitWebProcessTerminationReason reason);
    void serve_app_request(WebKitURISchemeRequest* request);
    void serve_scheme_request(const std::string& scheme, WebKitURISchemeRequest* request);
    void page_loaded(WindowRecord& record);
    void drag_list_received(WindowRecord& record, GdkDragContext* drag, GtkSelectionData* data, guint time);
    void files_dropped(WindowRecord& record, GdkDragContext* drag, guint time);
#ifdef KELVARIS_TEST_HOOKS
    // Appends what each window's page shows to the state report (Options::state_report).
    void report_page_states();
#endif
    // The page of the window `label` (the record `serial`) has drawn, on `background` when known.
    void first_draw_seen(std::string_view label, std::uint64_t serial, const GdkRGBA* background);
    // The page has drawn, or the wait for it gave up: a held show happens now.
    void page_drawn(WindowRecord& record);

  private:
    template <class R, class F>
    R on_main(F&& work, R ended);
    WindowRecord* find(std::string_view label);
    Expected<void, std::string> with_window(std::string_view label,
                                            const std::function<void(WindowRecord&)>& act);
    Expected<void, std::string> create_window_now(const WindowSpec& spec);
    void evaluate(WindowRecord& record, const std::string& script);
    void request_exit(std::optional<int> code);
    Expected<void, std::string> prepare_web_engine();
    WebKitWebView* make_view(WindowRecord& record, const GdkRGBA& background);
    void answer_shell_call(WindowRecord& record, const BridgeCall& call, Resolver& resolver);
    void answer_page_pick_call(WindowRecord& record, const BridgeCall& call, Resolver& resolver);
    void show_when_drawn(WindowRecord& record);
    void take_drops(WindowRecord& record);
    void finish_drop(WindowRecord& record, guint time);
    void send_event(std::function<void()> deliver);

    const Options options_;
    std::weak_ptr<GtkShell> self_;
    std::string invoke_key_;
    WindowEventHandler on_window_event_;
    InvokeHandler on_invoke_;
    RunEventHandler on_run_event_;
    std::map<std::string, SchemeHandler> schemes_;
    std::shared_ptr<Dialogs> dialogs_;
    // One file dialog of the page at a time: each waits on a thread of its own.
    std::shared_ptr<std::atomic<bool>> page_pick_open_ = std::make_shared<std::atomic<bool>>(false);

    std::atomic<bool> started_{false};
    std::atomic<bool> ended_{false};
    // Events queued for the main thread and not yet delivered: while there are any, an event
    // sent on the main thread queues behind them, so that pages hear events in the order sent.
    std::atomic<std::size_t> events_queued_{0};
    std::thread::id main_thread_;
    GMainLoop* loop_ = nullptr;
    std::vector<guint> signal_sources_;  // the signals it answers; removed with the shell they reach
    bool exit_before_loop_ = false;
    bool restart_ = false;
    int exit_code_ = 0;

    WebKitWebContext* web_context_ = nullptr;
    WebKitSettings* web_settings_ = nullptr;
    std::string bridge_script_;
    GdkRGBA page_background_{};  // what pages show before they draw
    std::uint64_t next_serial_ = 0;
    std::map<std::string, std::unique_ptr<WindowRecord>, std::less<>> windows_;
};

}  // namespace kelvaris::shell::gtk
