/*
 * Decides where and how large the main window opens, creates it through the shell, and saves its
 * geometry after it is moved or resized. The saved position is in device pixels and the saved size
 * in logical pixels. place_main_window checks the saved corner against each monitor and pulls the
 * window inside the monitor it lands on. When no monitor matches, it sizes the window for the
 * primary monitor and leaves the position to the shell. MainWindow shares a Channel with a
 * detached saver thread. moved_or_resized bumps a counter, the thread waits for kQuietTime without
 * messages and writes the file only when geometry_to_save reports a change. destroyed, or a later
 * create, closes the channel, which ends that thread.
 */
#include "app/main_window.hpp"

#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>
#include <system_error>
#include <thread>
#include <vector>

#include "app/identity.hpp"
#include "app/page_watchdog.hpp"
#include "base/strict_json.hpp"
#include "core/atomic_file.hpp"
#include "krvault/atomic_file.hpp"
#include "protect/protect.hpp"

namespace kelvaris::app {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

// Sizes here are in logical pixels. The defaults apply when nothing usable was saved, and the
// minimums shrink to fit a smaller monitor.
constexpr double kDefaultWidth = 1000;
constexpr double kDefaultHeight = 680;
constexpr double kMinWidth = 860;
constexpr double kMinHeight = 600;
constexpr double kMargin = 48;      // kept free around a window centred on the primary monitor
constexpr double kTestPointX = 40;  // the point right of and below the saved corner that must
constexpr double kTestPointY = 12;  // lie on a monitor for the saved position to count
// How long the window must go without a move or resize message before the saver writes.
constexpr auto kQuietTime = std::chrono::milliseconds(500);

// Float to integer as a cast that truncates toward zero and saturates.
std::int32_t saturate(double value) {
    // NaN becomes 0, values at or past the int32 bounds saturate, and other values truncate toward
    // zero: -2.7 gives -2, 3e10 gives 2147483647.
    if (std::isnan(value)) return 0;
    if (value <= static_cast<double>(std::numeric_limits<std::int32_t>::min())) {
        return std::numeric_limits<std::int32_t>::min();
    }
    if (value >= static_cast<double>(std::numeric_limits<std::int32_t>::max())) {
        return std::numeric_limits<std::int32_t>::max();
    }
    return static_cast<std::int32_t>(value);
}

std::optional<std::int32_t> as_i32(const Json& value) {
    // Unsigned numbers above INT32_MAX are rejected. Floating numbers such as 10.5 are neither
    // unsigned nor integer, so they also give none.
    if (value.is_number_unsigned()) {
        const auto n = value.get<std::uint64_t>();
        if (n > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())) return std::nullopt;
        return static_cast<std::int32_t>(n);
    }
    if (value.is_number_integer()) {
        const auto n = value.get<std::int64_t>();
        if (n < std::numeric_limits<std::int32_t>::min() || n > std::numeric_limits<std::int32_t>::max()) {
            return std::nullopt;
        }
        return static_cast<std::int32_t>(n);
    }
    return std::nullopt;
}

std::optional<double> as_f64(const Json& value) {
    // Width and height accept any JSON number, fractions included.
    if (!value.is_number()) return std::nullopt;
    return value.get<double>();
}

std::optional<WindowGeom> geom_from(const Json& x, const Json& y, const Json& width, const Json& height,
                                    const Json* maximized) {
    const auto gx = as_i32(x);
    const auto gy = as_i32(y);
    const auto gw = as_f64(width);
    const auto gh = as_f64(height);
    if (!gx || !gy || !gw || !gh) return std::nullopt;
    // A maximized value that is present but not boolean rejects the whole record; an absent one
    // means false.
    if (maximized && !maximized->is_boolean()) return std::nullopt;
    return WindowGeom{*gx, *gy, *gw, *gh, maximized ? maximized->get<bool>() : false};
}

bool usable(const WindowGeom& geom) {
    // Only finite, positive sizes are usable.
    return std::isfinite(geom.width) && std::isfinite(geom.height) && geom.width > 0 && geom.height > 0;
}

bool contains(const shell::Monitor& monitor, std::int64_t x, std::int64_t y) {
    // The bounds are half-open and computed in 64 bits, so x plus width cannot overflow int32.
    return x >= monitor.x && x < std::int64_t{monitor.x} + monitor.width && y >= monitor.y &&
           y < std::int64_t{monitor.y} + monitor.height;
}

double clamp_between(double value, double low, double high) {
    return std::min(std::max(value, low), high);
}

// One edge of a window placed on a monitor: as saved, but pulled back so it does not reach past
// the monitor's far edge, and never before its near edge.
std::int32_t pull_inside(std::int32_t saved, std::int32_t monitor_start, std::uint32_t monitor_size,
                         double scale, double client) {
    // far is where the window's near edge must sit for the window to end on the monitor's far
    // edge. With monitor x 0, width 1920, scale 1 and client 1000, far is 920: a saved 1500
    // becomes 920 and a saved -50 becomes 0. A window wider than the monitor starts at the
    // monitor's edge.
    const std::int64_t far = std::int64_t{monitor_start} + monitor_size - saturate(scale * client);
    const std::int64_t edge = std::max<std::int64_t>(monitor_start, std::min<std::int64_t>(saved, far));
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(edge, std::numeric_limits<std::int32_t>::min(),
                                                              std::numeric_limits<std::int32_t>::max()));
}

}  // namespace

std::optional<WindowGeom> parse_window_geom(std::string_view text) {
    // Two shapes are accepted: an object with x, y, width, height and an optional maximized key,
    // or an array of four or five values in that order. Anything else gives none.
    const auto parsed = json::parse_strict(text);
    if (!parsed) return std::nullopt;
    const Json& value = *parsed;
    if (value.is_object()) {
        const auto x = value.find("x");
        const auto y = value.find("y");
        const auto width = value.find("width");
        const auto height = value.find("height");
        // A missing key gives none; any extra keys are ignored.
        if (x == value.end() || y == value.end() || width == value.end() || height == value.end()) {
            return std::nullopt;
        }
        const auto maximized = value.find("maximized");
        return geom_from(*x, *y, *width, *height, maximized == value.end() ? nullptr : &*maximized);
    }
    if (value.is_array() && (value.size() == 4 || value.size() == 5)) {
        return geom_from(value[0], value[1], value[2], value[3], value.size() == 5 ? &value[4] : nullptr);
    }
    return std::nullopt;
}

std::optional<WindowGeom> read_window_geom(const fs::path& path) {
    auto text = core::read_whole_file(path);
    // An empty result at either level of the read gives none.
    if (!text || !*text) return std::nullopt;
    return parse_window_geom(**text);
}

std::string write_window_geom(const WindowGeom& geom) {
    // Non-finite sizes are written as null, which as_f64 later rejects, so such a record reads
    // back as none.
    const auto size = [](double value) { return std::isfinite(value) ? Json(value) : Json(nullptr); };
    // ordered_json keeps the keys in the order written, and dump(2) indents by two spaces.
    nlohmann::ordered_json record;
    record["x"] = geom.x;
    record["y"] = geom.y;
    record["width"] = size(geom.width);
    record["height"] = size(geom.height);
    record["maximized"] = geom.maximized;
    return record.dump(2);
}

MainPlacement place_main_window(const std::optional<WindowGeom>& saved,
                                std::span<const shell::Monitor> monitors) {
    MainPlacement placement;
    // Without monitors, the placement comes back as default-constructed, with no position.
    if (monitors.empty()) return placement;
    const bool saved_usable = saved && usable(*saved);

    if (saved_usable) {
        for (const auto& monitor : monitors) {
            const double s = monitor.scale;
            // The test point lies 40 by 12 logical pixels from the saved corner, scaled to device
            // pixels: at scale 2 it is 80 by 24.
            const std::int64_t test_x = std::int64_t{saved->x} + saturate(kTestPointX * s);
            const std::int64_t test_y = std::int64_t{saved->y} + saturate(kTestPointY * s);
            if (!contains(monitor, test_x, test_y)) continue;
            // Monitor sizes are in device pixels; dividing by the scale gives the logical space
            // the window's size is measured in.
            const double available_width = monitor.width / s;
            const double available_height = monitor.height / s;
            // Because the minimum never exceeds the available size, clamp_between below always has
            // low ≤ high.
            placement.min_width = std::min(kMinWidth, available_width);
            placement.min_height = std::min(kMinHeight, available_height);
            placement.width = clamp_between(saved->width, placement.min_width, available_width);
            placement.height = clamp_between(saved->height, placement.min_height, available_height);
            placement.position =
                std::pair{pull_inside(saved->x, monitor.x, monitor.width, s, placement.width),
                          pull_inside(saved->y, monitor.y, monitor.height, s, placement.height)};
            placement.scale = s;
            placement.maximized = saved->maximized;
            // The first monitor holding the test point wins.
            return placement;
        }
    }

    const auto primary =
        std::find_if(monitors.begin(), monitors.end(), [](const auto& m) { return m.primary; });
    const shell::Monitor& monitor = primary != monitors.end() ? *primary : monitors.front();
    const double s = monitor.scale;
    // For example, a 1366x768 monitor at scale 1 leaves 1318x720. The default 1000x680 fits there,
    // and the minimums stay at 860x600.
    const double available_width = std::max(monitor.width / s - kMargin, 1.0);
    const double available_height = std::max(monitor.height / s - kMargin, 1.0);
    placement.min_width = std::min(kMinWidth, available_width);
    placement.min_height = std::min(kMinHeight, available_height);
    // A usable saved size is kept, but its position is dropped and the shell places the window.
    placement.width =
        clamp_between(saved_usable ? saved->width : kDefaultWidth, placement.min_width, available_width);
    placement.height =
        clamp_between(saved_usable ? saved->height : kDefaultHeight, placement.min_height, available_height);
    placement.scale = s;
    return placement;
}

std::optional<WindowGeom> geometry_to_save(shell::Shell& shell, const std::optional<WindowGeom>& saved) {
    const auto state = shell.window_state(kMainLabel);
    // Nothing is saved while the window is hidden, minimized or fullscreen, or when the shell
    // reports no state.
    if (!state || !state->visible || state->minimized || state->fullscreen) return std::nullopt;
    WindowGeom geom;
    // Maximized with nothing saved yet, the current state is taken as it is, with maximized true.
    if (state->maximized && saved) {
        // Maximising keeps the normal size and place that were saved before.
        geom = *saved;
        geom.maximized = true;
    } else {
        // The shell's logical position is turned into device pixels by its scale and rounded.
        // create divides by the scale again.
        geom.x = saturate(std::round(state->x * state->scale));
        geom.y = saturate(std::round(state->y * state->scale));
        geom.width = state->width;  // the shell reports the client size in logical pixels already
        geom.height = state->height;
        geom.maximized = state->maximized;
    }
    // An unchanged geometry is not written again.
    if (saved && *saved == geom) return std::nullopt;
    return geom;
}

// messages counts move and resize notices, and the saver compares it with the last count it saw.
// closed ends the saver. MainWindow and the saver thread share the Channel through shared_ptr, so
// it lives until both let go.
struct MainWindow::Channel {
    std::mutex mutex;
    std::condition_variable changed;
    std::uint64_t messages = 0;
    bool closed = false;

    void close() {
        {
            std::lock_guard lock(mutex);
            closed = true;
        }
        changed.notify_all();
    }
};

namespace {

// Saves the geometry once the window has been quiet for a while; ends when the channel closes.
void window_state_saver(std::shared_ptr<MainWindow::Channel> channel, std::shared_ptr<shell::Shell> shell,
                        fs::path path) {
    ::pthread_setname_np(::pthread_self(), "kelvaris-geom");
    std::unique_lock lock(channel->mutex);
    std::uint64_t seen = 0;  // messages sent before this thread ran count too
    for (;;) {
        // Waits for the first message, or for the close.
        channel->changed.wait(lock, [&] { return channel->closed || channel->messages != seen; });
        // Each further message restarts the quiet time.
        for (;;) {
            if (channel->closed) return;
            seen = channel->messages;
            // A wait that times out with no new message and no close returns false, ending the
            // quiet time. Any new message starts another full wait.
            if (!channel->changed.wait_for(lock, kQuietTime,
                                           [&] { return channel->closed || channel->messages != seen; })) {
                break;
            }
        }
        // The channel mutex is released during the file read, the shell query and the write, so
        // moved_or_resized is not held up. Messages arriving meanwhile are caught by the next
        // outer wait, since seen lags behind them.
        lock.unlock();
        const auto saved = read_window_geom(path);
        if (const auto geom = geometry_to_save(*shell, saved)) {
            const std::string text = write_window_geom(*geom);
            // A failed write loses only the remembered place; it is not worth a message.
            (void)krvault::write_atomic(path,
                                        {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
        }
        // The lock is taken again before the outer wait, which requires it.
        lock.lock();
    }
}

}  // namespace

MainWindow::MainWindow(std::shared_ptr<shell::Monitors> monitors) : monitors_(std::move(monitors)) {}

MainWindow::~MainWindow() {
    // Closing the channel on destruction ends the saver thread.
    destroyed();
}

Expected<void, std::string> MainWindow::create(const std::shared_ptr<core::Core>& core, bool visible) {
    const auto& shell = core->services.shell;
    const fs::path path = core->data_dir / kWindowGeomFileName;
    const auto saved = read_window_geom(path);
    // Without a Monitors service the list is empty, which gives the default placement.
    const std::vector<shell::Monitor> monitors =
        monitors_ ? monitors_->monitors() : std::vector<shell::Monitor>{};
    const MainPlacement placement = place_main_window(saved, monitors);

    shell::WindowSpec spec;
    spec.label = std::string(kMainLabel);
    spec.url = "index.html";
    spec.title = std::string(kProductName);
    spec.width = static_cast<int>(std::lround(placement.width));
    spec.height = static_cast<int>(std::lround(placement.height));
    spec.min_width = static_cast<int>(std::lround(placement.min_width));
    spec.min_height = static_cast<int>(std::lround(placement.min_height));
    if (placement.position) {
        // The shell places windows in logical pixels.
        spec.x = saturate(std::floor(placement.position->first / placement.scale));
        spec.y = saturate(std::floor(placement.position->second / placement.scale));
    }
    // The window is created hidden and unfocused; it is shown and focused below only when visible
    // is asked for.
    spec.visible = false;
    spec.focused = false;
    spec.maximized = placement.maximized;
    spec.camera = true;
    // On failure the shell's error is returned, no saver is started, and any earlier channel stays
    // in place.
    if (auto made = shell->create_window(spec); !made) return unexpected(made.error());

    if (visible) {
        (void)shell->show(kMainLabel);
        (void)shell->focus(kMainLabel);
    }
    // The shown state is recorded even when it is false.
    set_main_shown(core, visible);

    auto channel = std::make_shared<Channel>();
    try {
        // The detached thread holds its own references to the channel and the shell.
        std::thread(window_state_saver, channel, shell, path).detach();
    } catch (const std::system_error&) {
        return {};  // the window works; only its place is not remembered this time
    }
    // The new channel replaces the old one under mutex_. The old one is closed outside the lock,
    // which ends its saver thread.
    std::shared_ptr<Channel> previous;
    {
        std::lock_guard lock(mutex_);
        previous = std::exchange(channel_, channel);
    }
    if (previous) previous->close();
    return {};
}

void MainWindow::moved_or_resized() {
    std::lock_guard lock(mutex_);
    // Before create, or after destroyed, messages are dropped.
    if (!channel_) return;
    {
        // The counter is raised under the channel's own mutex, taken inside mutex_. The saver
        // never takes mutex_, so the two locks are always taken in the same order.
        std::lock_guard channel_lock(channel_->mutex);
        ++channel_->messages;
    }
    channel_->changed.notify_all();
}

void MainWindow::destroyed() {
    std::shared_ptr<Channel> channel;
    {
        std::lock_guard lock(mutex_);
        // The channel is taken out under mutex_, so later moved_or_resized calls find none, and it
        // is closed outside the lock.
        channel = std::exchange(channel_, nullptr);
    }
    if (channel) channel->close();
}

void show_main_window(const std::shared_ptr<core::Core>& core, MainWindow& main_window) {
    auto& shell = *core->services.shell;
    // With no window yet, one is created visible; a failure to create it is ignored.
    if (!shell.has_window(kMainLabel)) {
        (void)main_window.create(core, true);
        return;
    }
    const auto state = shell.window_state(kMainLabel);
    // Without a state the window counts as hidden, so the page is pinged once it is shown.
    const bool was_hidden = !state || !state->visible;
    (void)shell.unminimize(kMainLabel);
    (void)shell.show(kMainLabel);
    (void)shell.focus(kMainLabel);
    set_main_shown(core, true);
    // A page that sat hidden may have died meanwhile; the ping finds out.
    if (was_hidden) ping_main_page(core);
}

}  // namespace kelvaris::app
