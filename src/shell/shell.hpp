// The window shell as the rest of the program sees it: windows by label, each showing a page of
// the embedded front end, events to those pages, the main thread, and the end of the program.
// The GTK backend implements it for real; tests use the recording fake.
#pragma once

#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/expected.hpp"
#include "shell/appearance.hpp"

namespace kelvaris::shell {

using Json = nlohmann::json;

// What the main window's page hears when files from another program are dropped on that window,
// with {"paths": [...]}: the dropped files' paths (shell/file_drop.hpp). No other window takes
// drops.
inline constexpr std::string_view kDropEvent = "shell://drop";

// How a new window looks. Sizes and positions are logical pixels.
struct WindowSpec {
    std::string label;  // unique among the open windows: "main", "cover-3-0", "applock-quit", ...
    std::string url;    // a page of the front end, such as "index.html?view=cover&challenge=ch-..."
    std::string title;
    int width = 800;
    int height = 600;
    int min_width = 0;  // 0: no minimum
    int min_height = 0;
    std::optional<int> x;  // none: the shell centres the window
    std::optional<int> y;
    bool visible = true;
    // A shown window normally stays off screen until its page has drawn (or a while has passed),
    // so that it never shows empty. With this it is on screen at once, showing
    // `background_until_drawn` until its page draws: for a window that must cover the screen
    // without delay, such as the lock screen over a monitor. A later show maps it at once too.
    bool map_at_once = false;
    // What the window shows until its page draws; none: the pages' own background in the
    // desktop's palette. Give the page's own colour, so that the first drawing changes nothing.
    std::optional<Rgb> background_until_drawn;
    // Never on screen, whatever `visible` says, yet its page runs as on a shown window: hidden
    // pages get their timers slowed, and the walk-away sentinel must keep its rhythm.
    bool offscreen = false;
    bool focused = true;
    bool resizable = true;
    bool decorations = true;
    bool always_on_top = false;
    bool skip_taskbar = false;
    bool fullscreen = false;
    bool maximized = false;
    bool all_workspaces = false;  // shown on every workspace
    bool skip_pager = false;
    // False: the window manager is asked not to offer minimising it (a user may still find a way,
    // so the window-event handler hears when it is minimised).
    bool minimizable = true;
    // Full screen on this monitor: an index into Monitors::monitors(). One outside the monitors
    // (the monitors changed meanwhile) leaves the window full screen where the window manager
    // puts it.
    std::optional<int> fullscreen_monitor;
    // The page may use the camera; only a page of the program's own origin is ever allowed it.
    bool camera = false;
};

// What a window reports about itself. Position is the outer frame's, size the inner one.
struct WindowState {
    bool visible = false;
    bool focused = false;
    bool minimized = false;
    bool maximized = false;
    bool fullscreen = false;
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    double scale = 1.0;  // physical pixels per logical pixel
};

// Any thread may call these. The backend does window work on the main thread; a call from
// another thread waits for it there, so never call while holding a lock of Core. Operations on
// a label without a window fail with a short text.
class Shell {
  public:
    virtual ~Shell() = default;

    virtual Expected<void, std::string> create_window(const WindowSpec& spec) = 0;
    virtual bool has_window(std::string_view label) = 0;
    virtual std::vector<std::string> window_labels() = 0;
    virtual Expected<WindowState, std::string> window_state(std::string_view label) = 0;

    virtual Expected<void, std::string> show(std::string_view label) = 0;
    virtual Expected<void, std::string> hide(std::string_view label) = 0;
    virtual Expected<void, std::string> focus(std::string_view label) = 0;
    virtual Expected<void, std::string> unminimize(std::string_view label) = 0;
    virtual Expected<void, std::string> set_always_on_top(std::string_view label, bool on) = 0;
    virtual Expected<void, std::string> set_bounds(std::string_view label, int x, int y, int width,
                                                   int height) = 0;
    // Puts the window full screen on the monitor with this index into Monitors::monitors() again,
    // such as after it was moved off it; fails with a short text for an index outside the
    // monitors.
    virtual Expected<void, std::string> fullscreen_on_monitor(std::string_view label, int monitor_index) = 0;
    // Keeps the window's content out of screen captures where the system allows it.
    virtual Expected<void, std::string> set_capture_protection(std::string_view label, bool on) = 0;
    virtual Expected<void, std::string> reload(std::string_view label) = 0;
    // Asks the window to close, as its close button does: the window-event handler may refuse.
    virtual Expected<void, std::string> close(std::string_view label) = 0;
    // Closes the window without asking.
    virtual Expected<void, std::string> destroy(std::string_view label) = 0;

    // Events to pages: a name such as "session://changed" and a JSON payload (null for none).
    virtual void emit_to(std::string_view label, std::string_view event, const Json& payload) = 0;
    virtual void emit_all(std::string_view event, const Json& payload) = 0;

    // Runs the closure on the main thread after what runs there now; false when the event
    // loop has already ended and the closure will never run.
    virtual bool post(std::function<void()> task) = 0;
    virtual bool on_main_thread() = 0;

    // Ends the event loop; the exit is announced to the run-event handler with this code.
    virtual void exit(int code) = 0;
    // Ends the event loop and starts the program again.
    virtual void restart() = 0;
};

// What the shell reports about one window, for the window-event handler.
struct WindowEvent {
    enum class Kind { resized, moved, close_requested, destroyed, focus_changed };
    Kind kind = Kind::resized;
    std::string label;
    int x = 0;  // moved: the new outer position
    int y = 0;
    int width = 0;  // resized: the new inner size
    int height = 0;
    bool focused = false;  // focus_changed
    // resized: whether the window is minimised now (minimising and restoring report a resize)
    bool minimized = false;
};

// What the shell reports about the whole program, for the run-event handler.
struct RunEvent {
    enum class Kind { exit_requested, exit };
    Kind kind = Kind::exit_requested;
    std::optional<int> exit_code;  // none when the last window went, rather than an explicit exit
};

// A handler's answer: only a close request and an exit request can be prevented.
enum class Verdict { proceed, prevent };

using WindowEventHandler = std::function<Verdict(const WindowEvent&)>;
using RunEventHandler = std::function<Verdict(const RunEvent&)>;

}  // namespace kelvaris::shell
