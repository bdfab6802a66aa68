/*
 * Opens, places and closes the lock windows of one app-lock key: a primary window that carries the
 * challenge, and side windows on the further monitors the protected application reaches.
 * open_applock_windows gathers the application's window rectangles, the monitors and the pointer,
 * and lets choose_monitors pick the monitors. It then creates or moves the primary window onto the
 * first monitor, and open_side_windows keeps one side window per remaining monitor. Labels built
 * by label_of are parsed back by match_applock_label, so the two must keep the same form.
 */
#include "applock/windows.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <string>

#include "applock/applock.hpp"
#include "shell/appearance.hpp"

namespace kelvaris::applock {
namespace {

constexpr std::string_view kPrefix = "applock-";
constexpr int kWidth = 440;
constexpr int kHeight = 600;
// A window counts as touching a monitor only when both its horizontal and vertical overlap reach
// this many pixels, so a 20-pixel sliver across a border is ignored.
constexpr std::int64_t kMinOverlap = 48;

// Index 0 gives the bare primary label; any other index appends ":<n>", e.g. key "k" with index 2
// gives "applock-k:2", the form match_applock_label reads back.
std::string label_of(std::string_view key, std::uint64_t index) {
    std::string label = std::string(kPrefix) + std::string(key);
    if (index > 0) label += ":" + std::to_string(index);
    return label;
}

std::string page_of(std::string_view challenge_id, bool primary) {
    std::string url = "index.html?view=applock&challenge=" + std::string(challenge_id);
    if (!primary) url += "&primary=0";
    return url;
}

bool same_monitor(const shell::Monitor& a, const shell::Monitor& b) {
    return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height && a.scale == b.scale;
}

void add_once(std::vector<shell::Monitor>& chosen, const shell::Monitor& monitor) {
    if (std::none_of(chosen.begin(), chosen.end(), [&](const auto& m) { return same_monitor(m, monitor); }))
        chosen.push_back(monitor);
}

// Length of the intersection of two ranges on one axis, negative when they are apart: 0..100 and
// 150..250 give 100 - 150 = -50.
std::int64_t overlap(std::int64_t a_start, std::int64_t a_length, std::int64_t b_start,
                     std::int64_t b_length) {
    return std::min(a_start + a_length, b_start + b_length) - std::max(a_start, b_start);
}

// Non-finite values become 0, fractions round down (-0.5 gives -1), and the value is clamped into
// the int32 range before the cast, because converting an out-of-range double to an integer is
// undefined.
std::int32_t clamp_coordinate(double value) {
    if (!std::isfinite(value)) return 0;
    const double floor = std::floor(value);
    return static_cast<std::int32_t>(std::clamp<double>(floor, std::numeric_limits<std::int32_t>::min(),
                                                        std::numeric_limits<std::int32_t>::max()));
}

// Index 0 is the primary window: it alone is focused, gets the camera and loads without primary=0.
shell::WindowSpec lock_window_spec(std::string_view key, std::string_view challenge_id, std::uint64_t index) {
    shell::WindowSpec spec;
    spec.label = label_of(key, index);
    spec.url = page_of(challenge_id, index == 0);
    spec.title = "Kelvaris";
    spec.width = kWidth;
    spec.height = kHeight;
    spec.resizable = false;
    spec.decorations = false;
    spec.always_on_top = true;
    spec.skip_taskbar = true;
    spec.skip_pager = true;
    spec.focused = index == 0;
    spec.map_at_once = true;
    spec.background_until_drawn = shell::kDarkPageBackground;
    spec.camera = index == 0;
    return spec;
}

// The shell places windows in logical pixels; monitors come in physical ones.
void place_on_monitor(shell::Shell& shell, const std::string& label, const shell::Monitor& monitor) {
    const auto area = shell::logical_area(monitor);
    (void)shell.set_bounds(label, area.x, area.y, area.width, area.height);
}

void raise_topmost(shell::Shell& shell, const std::string& label) {
    (void)shell.set_always_on_top(label, true);
}

// Starts at index 1 because chosen[0] is covered by the primary window. An existing side window is
// only moved; a new one is created and raised first, and a failed creation skips that monitor
// without stopping the rest.
void open_side_windows(shell::Shell& shell, std::string_view key, std::string_view challenge_id,
                       const std::vector<shell::Monitor>& chosen) {
    for (std::size_t i = 1; i < chosen.size(); ++i) {
        const std::string label = label_of(key, i);
        if (!shell.has_window(label)) {
            if (!shell.create_window(lock_window_spec(key, challenge_id, i))) continue;
            raise_topmost(shell, label);
        }
        place_on_monitor(shell, label, chosen[i]);
    }
    // Monitors the application no longer reaches lose their windows; the primary one stays.
    const std::uint64_t count = chosen.size();
    for (const auto& label : shell.window_labels()) {
        const auto index = match_applock_label(label, key);
        // The >= 1 test keeps the primary window; with two chosen monitors ":1" stays and ":2" and
        // above are destroyed.
        if (index && *index >= 1 && *index >= count) (void)shell.destroy(label);
    }
}

}  // namespace

// Checks the prefix, the exact key, then an optional suffix; a longer key fails at the suffix,
// e.g. key "ab" against "applock-abc" leaves "c". The suffix may begin with one "+" and must be
// all digits, non-zero and within uint64, so ":", ":0" and an overflowing number are refused.
std::optional<std::uint64_t> match_applock_label(std::string_view label, std::string_view key) {
    if (!label.starts_with(kPrefix)) return std::nullopt;
    label.remove_prefix(kPrefix.size());
    if (!label.starts_with(key)) return std::nullopt;
    label.remove_prefix(key.size());
    if (label.empty()) return 0;
    if (label.front() != ':') return std::nullopt;
    label.remove_prefix(1);
    if (!label.empty() && label.front() == '+') label.remove_prefix(1);
    if (label.empty() ||
        !std::all_of(label.begin(), label.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    std::uint64_t index = 0;
    const auto [end, error] = std::from_chars(label.data(), label.data() + label.size(), index);
    if (error != std::errc() || end != label.data() + label.size() || index == 0) return std::nullopt;
    return index;
}

// Ranges are half-open, so a centre on the edge two monitors share belongs to the right or lower
// one. Integer halving puts x 100, width 801 at centre 500, and the sums are widened to 64 bits.
bool centre_on_monitor(const platform::AppWindowRect& rect, const shell::Monitor& monitor) {
    const std::int64_t cx = std::int64_t{rect.x} + rect.width / 2;
    const std::int64_t cy = std::int64_t{rect.y} + rect.height / 2;
    return monitor.x <= cx && cx < std::int64_t{monitor.x} + monitor.width && monitor.y <= cy &&
           cy < std::int64_t{monitor.y} + monitor.height;
}

// Each window first adds the monitor holding its centre, then every monitor it touches, so the
// first window's centre monitor, when it has one, leads the list. Example: a window at x 1900,
// width 200, over monitors 0..1920 and 1920..3840 has its centre at 2000, so only the second is
// added; its overlap with the first is 20 pixels.
std::vector<shell::Monitor> choose_monitors(const std::vector<platform::AppWindowRect>& windows,
                                            const std::vector<shell::Monitor>& monitors,
                                            std::optional<shell::CursorPoint> cursor) {
    std::vector<shell::Monitor> chosen;
    for (const auto& window : windows) {
        const auto centre = std::find_if(monitors.begin(), monitors.end(),
                                         [&](const auto& m) { return centre_on_monitor(window, m); });
        if (centre != monitors.end()) add_once(chosen, *centre);
        for (const auto& monitor : monitors) {
            const bool touches = overlap(window.x, window.width, monitor.x, monitor.width) >= kMinOverlap &&
                                 overlap(window.y, window.height, monitor.y, monitor.height) >= kMinOverlap;
            if (centre_on_monitor(window, monitor) || touches) add_once(chosen, monitor);
        }
    }
    // The pointer and first-monitor fallbacks apply only when no window reached any monitor.
    if (!chosen.empty() || monitors.empty()) return chosen;
    if (cursor) {
        // The pointer becomes a 1x1 rectangle so that centre_on_monitor can test it.
        const platform::AppWindowRect point{clamp_coordinate(cursor->x), clamp_coordinate(cursor->y), 1, 1};
        const auto under = std::find_if(monitors.begin(), monitors.end(),
                                        [&](const auto& m) { return centre_on_monitor(point, m); });
        if (under != monitors.end()) return {*under};
    }
    return {monitors.front()};
}

void open_applock_windows(core::Core& core, std::string_view key, std::string_view challenge_id,
                          const std::vector<std::uint32_t>& pids) {
    const auto& shell = core.services.shell;
    if (!shell) return;
    std::vector<platform::AppWindowRect> windows;
    if (!pids.empty() && core.services.app_windows) windows = core.services.app_windows->windows_of(pids);
    std::vector<shell::Monitor> monitors;
    std::optional<shell::CursorPoint> cursor;
    if (core.services.monitors) {
        monitors = core.services.monitors->monitors();
        cursor = core.services.monitors->cursor();
    }
    const auto chosen = choose_monitors(windows, monitors, cursor);

    const std::string label = label_of(key, 0);
    // An existing primary window is moved and its side windows synced only when application
    // windows were found; otherwise it keeps its place and is just shown and focused again.
    if (shell->has_window(label)) {
        if (!windows.empty()) {
            if (!chosen.empty()) place_on_monitor(*shell, label, chosen.front());
            open_side_windows(*shell, key, challenge_id, chosen);
        }
        (void)shell->show(label);
        (void)shell->focus(label);
        return;
    }
    // Returning here means no side windows are made without a primary one; with no monitor chosen,
    // the new window stays where the shell puts it.
    if (!shell->create_window(lock_window_spec(key, challenge_id, 0))) return;
    if (!chosen.empty()) place_on_monitor(*shell, label, chosen.front());
    raise_topmost(*shell, label);
    open_side_windows(*shell, key, challenge_id, chosen);
    (void)shell->focus(label);
}

// Removes the primary window and every side window of the key; other keys' labels fail the match.
void close_applock_windows(core::Core& core, std::string_view key) {
    const auto& shell = core.services.shell;
    if (!shell) return;
    for (const auto& label : shell->window_labels()) {
        if (match_applock_label(label, key)) (void)shell->destroy(label);
    }
}

}  // namespace kelvaris::applock
