// A window shell in memory: it records windows, calls and events, keeps posted closures until
// the test pumps them, and can be told to fail any operation. A window's page draws when the
// test says so (draw_pages); until then a shown window is off screen, as on the real shell,
// unless it maps at once. One window has the focus and is on top, the one focused last. A close
// asks the window-event handler, as the close button does. A window full screen on a monitor
// covers that monitor of the Monitors the test hands it (use_monitors; none: no monitors).
// FakeBuilder records how the program assembles itself on it.
#pragma once

#include <pthread.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "shell/builder.hpp"
#include "shell/file_drop.hpp"
#include "shell/invoke.hpp"
#include "shell/monitors.hpp"
#include "shell/page_protocol.hpp"
#include "shell/shell.hpp"
#include "support/fake_hotkey.hpp"

namespace kelvaris::testing {

class FakeShell final : public shell::Shell {
  public:
    struct Emitted {
        std::optional<std::string> window;  // none: to every page
        std::string event;
        shell::Json payload;
        bool operator==(const Emitted&) const = default;
    };
    struct Window {
        shell::WindowSpec spec;
        shell::WindowState state;
        bool page_drawn = false;
        std::uint64_t raised = 0;               // the later, the higher in the stack
        std::optional<int> fullscreen_monitor;  // the monitor it covers, when it is one of them
    };

    Expected<void, std::string> create_window(const shell::WindowSpec& spec) override {
        std::lock_guard lock(mutex_);
        log_locked("create_window " + spec.label);
        if (auto failed = failure_locked("create_window")) return unexpected(*failed);
        if (windows_.count(spec.label)) return unexpected("a window labelled " + spec.label + " exists");
        shell::WindowState state;
        state.visible = spec.visible;
        state.focused = spec.visible && spec.focused;
        state.x = spec.x.value_or(0);
        state.y = spec.y.value_or(0);
        state.width = spec.width;
        state.height = spec.height;
        if (state.focused) unfocus_all_locked();
        Window window{spec, state, false, ++raises_, std::nullopt};
        // On a monitor that is not there (any more), full screen where it is.
        window.state.fullscreen = spec.fullscreen || spec.fullscreen_monitor.has_value();
        if (spec.fullscreen_monitor) {
            if (const auto monitor = monitor_locked(*spec.fullscreen_monitor))
                cover(window, *spec.fullscreen_monitor, *monitor);
        }
        windows_[spec.label] = std::move(window);
        return {};
    }
    bool has_window(std::string_view label) override {
        std::lock_guard lock(mutex_);
        return windows_.count(std::string(label)) > 0;
    }
    std::vector<std::string> window_labels() override {
        std::lock_guard lock(mutex_);
        std::vector<std::string> labels;
        for (const auto& [label, window] : windows_) labels.push_back(label);
        return labels;
    }
    Expected<shell::WindowState, std::string> window_state(std::string_view label) override {
        std::lock_guard lock(mutex_);
        if (auto failed = failure_locked("window_state")) return unexpected(*failed);
        const auto found = windows_.find(std::string(label));
        if (found == windows_.end()) return unexpected(std::string("no such window"));
        return found->second.state;
    }

    Expected<void, std::string> show(std::string_view label) override {
        return change("show", label, [](Window& w) { w.state.visible = true; });
    }
    Expected<void, std::string> hide(std::string_view label) override {
        return change("hide", label, [](Window& w) { w.state.visible = w.state.focused = false; });
    }
    Expected<void, std::string> focus(std::string_view label) override {
        return change("focus", label, [this](Window& w) {
            unfocus_all_locked();
            w.state.focused = true;
            w.raised = ++raises_;
        });
    }
    Expected<void, std::string> unminimize(std::string_view label) override {
        std::optional<shell::WindowEvent> restored;
        auto done = change("unminimize", label, [&](Window& w) {
            if (!w.state.minimized) return;
            w.state.minimized = false;
            restored = resized_locked(label, w);
        });
        if (restored) report(*restored);
        return done;
    }
    Expected<void, std::string> set_always_on_top(std::string_view label, bool on) override {
        return change("set_always_on_top", label, [on](Window& w) { w.spec.always_on_top = on; });
    }
    Expected<void, std::string> set_bounds(std::string_view label, int x, int y, int width,
                                           int height) override {
        return change("set_bounds", label, [=](Window& w) {
            w.state.x = x;
            w.state.y = y;
            w.state.width = width;
            w.state.height = height;
        });
    }
    Expected<void, std::string> fullscreen_on_monitor(std::string_view label, int monitor_index) override {
        std::lock_guard lock(mutex_);
        log_locked("fullscreen_on_monitor " + std::string(label));
        if (auto failed = failure_locked("fullscreen_on_monitor")) return unexpected(*failed);
        const auto found = windows_.find(std::string(label));
        if (found == windows_.end()) return unexpected(std::string("no such window"));
        const auto monitor = monitor_locked(monitor_index);
        if (!monitor) return unexpected("no monitor " + std::to_string(monitor_index));
        cover(found->second, monitor_index, *monitor);
        return {};
    }
    Expected<void, std::string> set_capture_protection(std::string_view label, bool on) override {
        return change("set_capture_protection", label, [this, on, l = std::string(label)](Window&) {
            if (on) {
                capture_protected_.insert(l);
            } else {
                capture_protected_.erase(l);
            }
        });
    }
    Expected<void, std::string> reload(std::string_view label) override {
        return change("reload", label, [](Window&) {});
    }
    Expected<void, std::string> close(std::string_view label) override {
        auto asked = change("close", label, [](Window&) {});
        if (!asked) return asked;
        // As the close button: the handler hears the request, outside the lock, and may refuse.
        if (report({shell::WindowEvent::Kind::close_requested, std::string(label)}) ==
            shell::Verdict::prevent)
            return {};
        remove_window(label);
        return {};
    }
    Expected<void, std::string> destroy(std::string_view label) override {
        auto done = change("destroy", label, [](Window&) {});
        if (done) remove_window(label);
        return done;
    }

    void emit_to(std::string_view label, std::string_view event, const shell::Json& payload) override {
        std::lock_guard lock(mutex_);
        events_.push_back({std::string(label), std::string(event), payload});
    }
    void emit_all(std::string_view event, const shell::Json& payload) override {
        std::lock_guard lock(mutex_);
        events_.push_back({std::nullopt, std::string(event), payload});
    }

    bool post(std::function<void()> task) override {
        std::lock_guard lock(mutex_);
        if (ended_) return false;
        posted_.push_back(std::move(task));
        return true;
    }
    bool on_main_thread() override { return std::this_thread::get_id() == main_thread_; }

    void exit(int code) override {
        std::lock_guard lock(mutex_);
        log_locked("exit " + std::to_string(code));
        exit_code_ = code;
    }
    void restart() override {
        std::lock_guard lock(mutex_);
        log_locked("restart");
        restarted_ = true;
    }

    // ---- for tests ----

    // What the window-event handler hears: close requests and windows gone.
    void set_window_event_handler(shell::WindowEventHandler handler) {
        std::lock_guard lock(mutex_);
        on_window_event_ = std::move(handler);
    }
    // Where full-screen windows go; none: there are no monitors.
    void use_monitors(std::shared_ptr<shell::Monitors> monitors) {
        std::lock_guard lock(mutex_);
        monitors_ = std::move(monitors);
    }
    // Every page has drawn: a window held until then is on screen from now on.
    void draw_pages() {
        std::lock_guard lock(mutex_);
        for (auto& [label, window] : windows_) window.page_drawn = true;
    }
    // On screen now: shown, not offscreen, and its page has drawn or it maps at once.
    bool mapped(std::string_view label) const {
        std::lock_guard lock(mutex_);
        const auto found = windows_.find(std::string(label));
        if (found == windows_.end()) return false;
        const Window& window = found->second;
        return window.state.visible && !window.spec.offscreen &&
               (window.page_drawn || window.spec.map_at_once);
    }
    // The shown window on top of the others; none when no window is shown.
    std::optional<std::string> top_window() const {
        std::lock_guard lock(mutex_);
        std::optional<std::string> top;
        std::uint64_t highest = 0;
        for (const auto& [label, window] : windows_) {
            if (window.state.visible && window.raised >= highest) {
                highest = window.raised;
                top = label;
            }
        }
        return top;
    }

    // Runs the posted closures, including those they post, on the calling thread; the count.
    std::size_t pump() {
        std::size_t ran = 0;
        for (;;) {
            std::function<void()> task;
            {
                std::lock_guard lock(mutex_);
                if (posted_.empty()) return ran;
                task = std::move(posted_.front());
                posted_.pop_front();
            }
            task();
            ++ran;
        }
    }
    // After this, post refuses, as when the event loop has ended.
    void end_loop() {
        std::lock_guard lock(mutex_);
        ended_ = true;
    }
    // Makes every later call of this operation ("show", "create_window", ...) fail.
    void fail(std::string operation) {
        std::lock_guard lock(mutex_);
        failing_.insert(std::move(operation));
    }
    std::vector<std::string> calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    // Whether the window is kept out of screen captures now.
    bool capture_protected(std::string_view label) const {
        std::lock_guard lock(mutex_);
        return capture_protected_.count(std::string(label)) > 0;
    }
    std::vector<Emitted> events() const {
        std::lock_guard lock(mutex_);
        return events_;
    }
    std::optional<Window> window(std::string_view label) const {
        std::lock_guard lock(mutex_);
        const auto found = windows_.find(std::string(label));
        if (found == windows_.end()) return std::nullopt;
        return found->second;
    }
    // Makes a window report this state, as the system would after something the user did.
    void set_state(std::string_view label, const shell::WindowState& state) {
        std::lock_guard lock(mutex_);
        if (const auto found = windows_.find(std::string(label)); found != windows_.end())
            found->second.state = state;
    }
    // The user minimised the window (whether it offers that or not): it says so and the handler
    // hears it resized.
    void minimize_by_user(std::string_view label) {
        std::optional<shell::WindowEvent> event;
        {
            std::lock_guard lock(mutex_);
            const auto found = windows_.find(std::string(label));
            if (found == windows_.end()) return;
            found->second.state.minimized = true;
            found->second.state.focused = false;
            event = resized_locked(label, found->second);
        }
        report(*event);
    }
    // The user drops files from another program on the window, whose drag offers this
    // `text/uri-list`. As the real shell: only the main window takes a drop, and its page hears
    // the files' paths (none: nothing). Whether the window took the drop.
    bool drop_files(std::string_view label, std::string_view uri_list) {
        {
            std::lock_guard lock(mutex_);
            log_locked("drop_files " + std::string(label));
            if (label != shell::kMainWindowLabel || !windows_.count(std::string(label))) return false;
        }
        const auto dropped = shell::read_dropped_uri_list(uri_list);
        if (dropped.paths.empty()) return false;
        emit_to(label, shell::kDropEvent, shell::dropped_files_payload(dropped.paths));
        return true;
    }
    // The user dragged the window to this outer position; the handler hears it moved.
    void move_by_user(std::string_view label, int x, int y) {
        {
            std::lock_guard lock(mutex_);
            const auto found = windows_.find(std::string(label));
            if (found == windows_.end()) return;
            found->second.state.x = x;
            found->second.state.y = y;
        }
        shell::WindowEvent event{shell::WindowEvent::Kind::moved, std::string(label)};
        event.x = x;
        event.y = y;
        report(event);
    }
    std::optional<int> exit_code() const {
        std::lock_guard lock(mutex_);
        return exit_code_;
    }
    bool restarted() const {
        std::lock_guard lock(mutex_);
        return restarted_;
    }

  private:
    static shell::WindowEvent resized_locked(std::string_view label, const Window& window) {
        shell::WindowEvent event{shell::WindowEvent::Kind::resized, std::string(label)};
        event.width = window.state.width;
        event.height = window.state.height;
        event.minimized = window.state.minimized;
        return event;
    }
    std::optional<shell::Monitor> monitor_locked(int index) const {
        const auto monitors = monitors_ ? monitors_->monitors() : std::vector<shell::Monitor>{};
        if (index < 0 || static_cast<std::size_t>(index) >= monitors.size()) return std::nullopt;
        return monitors[static_cast<std::size_t>(index)];
    }
    // Full screen over the monitor.
    static void cover(Window& window, int index, const shell::Monitor& monitor) {
        const auto area = shell::logical_area(monitor);
        window.state.fullscreen = true;
        window.state.x = area.x;
        window.state.y = area.y;
        window.state.width = area.width;
        window.state.height = area.height;
        window.fullscreen_monitor = index;
    }
    void unfocus_all_locked() {
        for (auto& [label, window] : windows_) window.state.focused = false;
    }
    shell::Verdict report(const shell::WindowEvent& event) {
        shell::WindowEventHandler handler;
        {
            std::lock_guard lock(mutex_);
            handler = on_window_event_;
        }
        return handler ? handler(event) : shell::Verdict::proceed;
    }
    void remove_window(std::string_view label) {
        {
            std::lock_guard lock(mutex_);
            windows_.erase(std::string(label));
            capture_protected_.erase(std::string(label));
        }
        report({shell::WindowEvent::Kind::destroyed, std::string(label)});
    }
    template <class F>
    Expected<void, std::string> change(const char* operation, std::string_view label, F&& apply) {
        std::lock_guard lock(mutex_);
        log_locked(std::string(operation) + " " + std::string(label));
        if (auto failed = failure_locked(operation)) return unexpected(*failed);
        const auto found = windows_.find(std::string(label));
        if (found == windows_.end()) return unexpected(std::string("no such window"));
        apply(found->second);
        return {};
    }
    std::optional<std::string> failure_locked(const std::string& operation) const {
        if (!failing_.count(operation)) return std::nullopt;
        return "fake shell: " + operation + " failed";
    }
    void log_locked(std::string call) { calls_.push_back(std::move(call)); }

    mutable std::mutex mutex_;
    const std::thread::id main_thread_ = std::this_thread::get_id();
    std::map<std::string, Window> windows_;
    std::uint64_t raises_ = 0;
    std::shared_ptr<shell::Monitors> monitors_;
    shell::WindowEventHandler on_window_event_;
    std::set<std::string> capture_protected_;
    std::vector<std::string> calls_;
    std::vector<Emitted> events_;
    std::deque<std::function<void()>> posted_;
    std::set<std::string> failing_;
    std::optional<int> exit_code_;
    bool restarted_ = false;
    bool ended_ = false;
};

// Calls a command as the shell does and waits for its one answer. A handler that returns
// false gets the shell's not-found rejection.
inline shell::Resolver::Answer invoke(const shell::InvokeHandler& handler, std::string command,
                                      shell::Json args, std::string window = "main",
                                      bool* accepted = nullptr) {
    auto promise = std::make_shared<std::promise<shell::Resolver::Answer>>();
    auto answer = promise->get_future();
    shell::InvokeRequest request{
        command, std::move(args), std::move(window),
        shell::Resolver([promise](shell::Resolver::Answer a) { promise->set_value(std::move(a)); })};
    const bool handled = handler(request);
    if (accepted) *accepted = handled;
    if (!handled) request.resolver.reject(shell::command_not_found_text(command));
    if (answer.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
        return unexpected(std::string("test: no answer within 20 s"));
    }
    return answer.get();
}

class FakeApp final : public shell::App {
  public:
    FakeApp(std::shared_ptr<FakeShell> shell, std::vector<std::string>& log, int exit_code,
            std::vector<shell::RunEvent> run_events)
        : shell_(std::move(shell)), log_(log), exit_code_(exit_code), run_events_(std::move(run_events)) {}

    std::shared_ptr<shell::Shell> handle() override { return shell_; }
    // Delivers the arranged run events, as a loop that ends at once would, and returns.
    int run(shell::RunEventHandler on_run_event) override {
        log_.push_back("run");
        on_run_event_ = std::move(on_run_event);
        for (const auto& event : run_events_) on_run_event_(event);
        return exit_code_;
    }
    shell::RunEventHandler on_run_event_;

  private:
    std::shared_ptr<FakeShell> shell_;
    std::vector<std::string>& log_;
    int exit_code_;
    std::vector<shell::RunEvent> run_events_;
};

class FakeBuilder final : public shell::Builder {
  public:
    void set_invoke_key(std::string key) override {
        log.push_back("invoke_key");
        invoke_key = std::move(key);
    }
    void add_plugin(shell::Plugin plugin) override {
        static constexpr const char* kNames[] = {"single-instance", "opener",    "updater",        "process",
                                                 "dialog",          "autostart", "global-shortcut"};
        log.push_back(std::string("plugin:") + kNames[plugin.index()]);
        // As the real builder does: presses of what the program registers reach the plug-in.
        if (const auto* shortcuts = std::get_if<shell::GlobalShortcutPlugin>(&plugin)) {
            hotkey->set_handler([app = shell, handler = shortcuts->on_shortcut](
                                    const shell::Shortcut& pressed) { handler(app, pressed); });
        }
        plugins.push_back(std::move(plugin));
    }
    void set_setup_hook(shell::SetupHook hook) override {
        log.push_back("setup_hook");
        setup_hook = std::move(hook);
    }
    void register_async_scheme(std::string scheme, shell::SchemeHandler handler) override {
        log.push_back("scheme:" + scheme);
        schemes[scheme] = std::move(handler);
    }
    void set_window_event_handler(shell::WindowEventHandler handler) override {
        log.push_back("window_event_handler");
        window_event_handler = std::move(handler);
    }
    void set_invoke_handler(shell::InvokeHandler handler) override {
        log.push_back("invoke_handler");
        invoke_handler = std::move(handler);
    }
    Expected<shell::Context, std::string> make_context() override {
        log.push_back("make_context");
        pthread_attr_t attributes;
        if (::pthread_getattr_np(::pthread_self(), &attributes) == 0) {
            std::size_t size = 0;
            ::pthread_attr_getstacksize(&attributes, &size);
            context_stack_size = size;
            ::pthread_attr_destroy(&attributes);
        }
        context_thread = std::this_thread::get_id();
        if (context_error) return unexpected(*context_error);
        return shell::Context{"Kelvaris", "0.0.0-test", "org.example.kelvaris"};
    }
    Expected<std::unique_ptr<shell::App>, std::string> build(shell::Context context) override {
        log.push_back("build");
        built_context = std::move(context);
        if (build_error) return unexpected(*build_error);
        if (setup_hook) {
            auto set_up = setup_hook(shell);
            if (!set_up) return unexpected(set_up.error());
        }
        auto made = std::make_unique<FakeApp>(shell, log, run_exit_code, run_events);
        app = made.get();
        return std::unique_ptr<shell::App>(std::move(made));
    }

    // What the program did, in order: "invoke_key", "plugin:<name>", "setup_hook",
    // "scheme:<name>", "window_event_handler", "invoke_handler", "make_context", "build", "run".
    std::vector<std::string> log;
    std::string invoke_key;
    std::vector<shell::Plugin> plugins;
    shell::SetupHook setup_hook;
    std::map<std::string, shell::SchemeHandler> schemes;
    shell::WindowEventHandler window_event_handler;
    shell::InvokeHandler invoke_handler;
    std::optional<shell::Context> built_context;
    std::size_t context_stack_size = 0;
    std::thread::id context_thread;
    FakeApp* app = nullptr;

    // Arranged by the test.
    std::shared_ptr<FakeShell> shell = std::make_shared<FakeShell>();
    std::shared_ptr<FakeHotkey> hotkey = std::make_shared<FakeHotkey>();
    std::optional<std::string> context_error;
    std::optional<std::string> build_error;
    int run_exit_code = 0;
    std::vector<shell::RunEvent> run_events;  // what the application's loop delivers before it ends
};

}  // namespace kelvaris::testing
