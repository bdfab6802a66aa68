/*
 * Covers every monitor with a full-screen lock window and ties those windows to a wake challenge
 * through a generation number written into each window's label. show_covers opens or reuses the
 * current generation in the cover registry, then open_cover_windows creates or restores one window
 * per monitor and records the monitor set in the cover displays. When the monitors change, a
 * replacement generation's windows open first and the old generation's windows are destroyed only
 * afterwards. end_cover_generation moves the current generation to the ended list with a deadline,
 * tells the pages, and starts a detached thread whose cover_backstop destroys whatever is still
 * open after that deadline. Ended covers may close themselves through cover_done, and
 * keep_cover_in_place undoes minimising and moving.
 */
#include "protect/covers.hpp"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstdio>
#include <memory>
#include <nlohmann/json.hpp>
#include <system_error>
#include <thread>
#include <tuple>

#include "core/challenges.hpp"
#include "core/meta.hpp"
#include "protect/protect.hpp"
#include "shell/appearance.hpp"

namespace kelvaris::protect {
namespace {

// Decimal digits, an optional "+" before them, within 64 bits.
std::optional<std::uint64_t> read_number(std::string_view text, bool plus_allowed) {
    // A lone "+" leaves empty text and is rejected by the next check.
    if (plus_allowed && text.starts_with('+')) text.remove_prefix(1);
    if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // With only digits left, from_chars fails here only when the value does not fit in 64 bits.
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

core::MonitorKey key_of(const shell::Monitor& monitor) {
    return {monitor.x, monitor.y, monitor.width, monitor.height, monitor.scale};
}

bool same_key(const core::MonitorKey& a, const core::MonitorKey& b) {
    // Scales are compared by bit pattern, the same key order_monitors sorts on, so 0.0 and -0.0
    // differ and a NaN scale equals itself.
    return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height &&
           std::bit_cast<std::uint64_t>(a.scale) == std::bit_cast<std::uint64_t>(b.scale);
}

std::vector<shell::Monitor> current_monitors(core::Core& core) {
    // Without a monitor service the list is empty, and callers treat that as no known monitor set.
    return core.services.monitors ? core.services.monitors->monitors() : std::vector<shell::Monitor>{};
}

std::string cover_page(const std::string& challenge, bool primary) {
    // primary=1 marks the one cover that runs the checks.
    return "index.html?view=cover&challenge=" + challenge + "&primary=" + (primary ? "1" : "0");
}

// Which monitor's cover runs the checks: the system's primary one, and of monitors mirrored at its
// position only the first; the first monitor when none is primary.
std::size_t primary_index(const std::vector<shell::Monitor>& monitors) {
    const auto primary =
        std::find_if(monitors.begin(), monitors.end(), [](const auto& m) { return m.primary; });
    // An empty list also yields 0, which matches no window.
    if (primary == monitors.end()) return 0;
    // For example, with A at (0,0), B primary at (0,0) and C elsewhere, this returns 0, so
    // mirrored A runs the checks instead of B.
    const auto first_there = std::find_if(monitors.begin(), monitors.end(), [&](const auto& m) {
        return m.x == primary->x && m.y == primary->y;
    });
    return static_cast<std::size_t>(first_there - monitors.begin());
}

void place(shell::Shell& shell, const std::string& label, const shell::Monitor& monitor, std::size_t index) {
    // The three steps run in this order and their results are ignored, so one failing step does
    // not stop the rest.
    const auto area = shell::logical_area(monitor);
    (void)shell.set_bounds(label, area.x, area.y, area.width, area.height);
    (void)shell.fullscreen_on_monitor(label, static_cast<int>(index));
    (void)shell.set_always_on_top(label, true);
}

shell::WindowSpec cover_spec(const std::string& label, const std::string& challenge,
                             const shell::Monitor& monitor, std::size_t index, bool primary) {
    const auto area = shell::logical_area(monitor);
    shell::WindowSpec spec;
    spec.label = label;
    spec.url = cover_page(challenge, primary);
    spec.title = "Kelvaris";
    spec.x = area.x;
    spec.y = area.y;
    spec.width = area.width;
    spec.height = area.height;
    spec.resizable = false;
    spec.minimizable = false;
    spec.decorations = false;
    spec.always_on_top = true;
    spec.skip_taskbar = true;
    spec.skip_pager = true;
    spec.all_workspaces = true;
    spec.fullscreen_monitor = static_cast<int>(index);
    // Only the primary cover takes focus and the camera.
    spec.focused = primary;
    spec.camera = primary;
    // On screen at once in the lock page's own colour: a monitor is never left uncovered while
    // the page loads.
    spec.map_at_once = true;
    // With map_at_once, this keeps the window the page's dark colour until the page first draws.
    spec.background_until_drawn = shell::kDarkPageBackground;
    return spec;
}

// Puts an existing cover back over its monitor, on top, shown.
void put_back(shell::Shell& shell, const std::string& label, const shell::Monitor& monitor, std::size_t index,
              bool primary) {
    (void)shell.unminimize(label);
    if (const auto state = shell.window_state(label); state && !state->visible) (void)shell.hide(label);
    (void)shell.show(label);
    place(shell, label, monitor, index);
    if (primary) (void)shell.focus(label);
}

}  // namespace

std::optional<CoverLabel> read_cover_label(std::string_view label) {
    // Labels read as prefix, generation, "-", index. For example, prefix followed by "7-1" gives
    // generation 7 and index 1, and "+7-1" reads the same.
    if (!label.starts_with(kCoverPrefix)) return std::nullopt;
    label.remove_prefix(kCoverPrefix.size());
    const auto dash = label.find('-');
    if (dash == std::string_view::npos) return std::nullopt;
    const auto generation = read_number(label.substr(0, dash), true);
    // The index part takes no "+", and any further dash in it fails the digit check.
    const auto index = read_number(label.substr(dash + 1), false);
    if (!generation || !index) return std::nullopt;
    return CoverLabel{*generation, *index};
}

std::optional<std::uint64_t> parse_cover_label(std::string_view label) {
    const auto read = read_cover_label(label);
    return read ? std::optional(read->generation) : std::nullopt;
}

std::string cover_label(std::uint64_t generation, std::size_t index) {
    // This writes the form that read_cover_label reads back, without a "+".
    return std::string(kCoverPrefix) + std::to_string(generation) + "-" + std::to_string(index);
}

std::vector<core::MonitorKey> order_monitors(const std::vector<shell::Monitor>& monitors) {
    std::vector<core::MonitorKey> keys;
    keys.reserve(monitors.size());
    for (const auto& monitor : monitors) keys.push_back(key_of(monitor));
    // The order depends only on the keys and not on the order the system lists monitors in, so two
    // listings of the same displays compare equal.
    std::stable_sort(keys.begin(), keys.end(), [](const core::MonitorKey& a, const core::MonitorKey& b) {
        const auto bits = [](double scale) { return std::bit_cast<std::uint64_t>(scale); };
        return std::tuple(a.x, a.y, a.width, a.height, bits(a.scale)) <
               std::tuple(b.x, b.y, b.width, b.height, bits(b.scale));
    });
    return keys;
}

bool same_monitor_set(const std::vector<core::MonitorKey>& a, const std::vector<core::MonitorKey>& b) {
    // The sizes are checked first, so std::equal never reads past b.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), same_key);
}

bool covers_outdated(core::Core& core, const std::vector<core::MonitorKey>& ordered) {
    // An empty report never counts as outdated, so a moment with no monitors does not replace the
    // covers.
    if (ordered.empty()) return false;
    return core.protection.cover_displays.with([&](const core::CoverDisplays& displays) {
        return !displays.monitors || !same_monitor_set(*displays.monitors, ordered);
    });
}

void show_covers(core::Core& core) {
    // Before setup is done, no cover is shown and no challenge is opened.
    if (!core::is_setup_done(core.setup.setup_meta)) return;
    const std::string challenge = core.unlock.challenges.with([&](core::ChallengeMap& map) {
        return core::open_challenge(map, core::ChallengeKind{core::ChallengeKind::Type::wake, {}, {}});
    });
    // With a wake challenge pending the walk-away sentinel is not wanted: it closes.
    sync_sentinel_window(core, sentinel_wanted(core));

    std::vector<std::uint64_t> to_close;
    const std::uint64_t generation = core.protection.covers.with([&](core::CoverRegistry& covers) {
        // Ended generations are closed now instead of waiting for their deadlines.
        for (const auto& ended : covers.ended) to_close.push_back(ended.generation);
        covers.ended.clear();
        // The same challenge keeps its generation, so its labels match the existing windows and
        // those are put back instead of recreated.
        if (covers.current_challenge == challenge) return covers.current_generation;
        // For a different challenge, the old generation's windows close and a fresh number comes
        // from the counter.
        if (covers.current_challenge) to_close.push_back(covers.current_generation);
        covers.current_generation = ++covers.generation_counter;
        covers.current_challenge = challenge;
        return covers.current_generation;
    });
    for (const std::uint64_t old : to_close) close_cover_generation(core, old);

    const auto monitors = current_monitors(core);
    const auto ordered = order_monitors(monitors);
    // This is true only when the recorded set belongs to this same generation and differs. A new
    // generation never matches an older record, so it opens plainly.
    const bool changed =
        !ordered.empty() && core.protection.cover_displays.with([&](const core::CoverDisplays& displays) {
            return displays.monitors && displays.generation == generation &&
                   !same_monitor_set(*displays.monitors, ordered);
        });
    if (changed) {
        // When the registry has moved on to another challenge, no replacement is made and the
        // plain open below runs.
        if (const auto replacement = start_replacement_generation(core, challenge)) {
            open_cover_windows(core, replacement->first, challenge, monitors, true, replacement->second);
            return;
        }
    }
    open_cover_windows(core, generation, challenge, monitors, false, 0);
}

void open_cover_windows(core::Core& core, std::uint64_t generation, const std::string& challenge,
                        const std::vector<shell::Monitor>& monitors, bool replace,
                        std::uint64_t old_generation) {
    const auto& shell = core.services.shell;
    if (!shell) return;
    const std::size_t primary = primary_index(monitors);
    for (std::size_t i = 0; i < monitors.size(); ++i) {
        const std::string label = cover_label(generation, i);
        const bool is_primary = i == primary;
        // An existing window of this label is restored and placed instead of created. A failed
        // creation is logged and leaves only that monitor uncovered.
        if (shell->has_window(label)) {
            put_back(*shell, label, monitors[i], i, is_primary);
            continue;
        }
        if (auto made = shell->create_window(cover_spec(label, challenge, monitors[i], i, is_primary));
            !made) {
            std::fprintf(stderr, "cover %s: %s\n", label.c_str(), made.error().c_str());
            continue;
        }
        place(*shell, label, monitors[i], i);
        if (is_primary) (void)shell->focus(label);
    }
    if (monitors.empty()) std::fputs("no monitors reported; cover not shown\n", stderr);
    // The set is recorded even when it is empty, so the next non-empty report differs in size and
    // counts as outdated.
    core.protection.cover_displays.set(core::CoverDisplays{generation, order_monitors(monitors)});
    // The old generation is destroyed only after the new windows exist, so no monitor goes bare in
    // between.
    if (replace) close_cover_generation(core, old_generation);
    // Ended or replaced while its windows were being opened: they go again.
    const bool still_current = core.protection.covers.with([&](const core::CoverRegistry& covers) {
        return covers.current_challenge && covers.current_generation == generation;
    });
    // For example, if end_cover_generation ran while these windows were opening, current_challenge
    // is now reset, and the windows just made are destroyed.
    if (!still_current) close_cover_generation(core, generation);
}

std::optional<std::pair<std::uint64_t, std::uint64_t>> start_replacement_generation(
    core::Core& core, const std::string& challenge) {
    return core.protection.covers.with(
        [&](core::CoverRegistry& covers) -> std::optional<std::pair<std::uint64_t, std::uint64_t>> {
            // Nothing is started for a challenge that is no longer current.
            if (covers.current_challenge != challenge) return std::nullopt;
            const std::uint64_t old = covers.current_generation;
            // The counter only grows, so labels of different generations never collide.
            covers.current_generation = ++covers.generation_counter;
            return std::pair(covers.current_generation, old);
        });
}

void refresh_covers_for_displays(core::Core& core, const std::string& challenge) {
    const auto monitors = current_monitors(core);
    // Windows are reopened only when the reported set differs from the recorded one, or when none
    // is recorded.
    if (!covers_outdated(core, order_monitors(monitors))) return;
    if (const auto replacement = start_replacement_generation(core, challenge))
        open_cover_windows(core, replacement->first, challenge, monitors, true, replacement->second);
}

void end_cover_generation(core::Core& core, std::string_view challenge) {
    // The deadline is on the monotonic clock, while closeBy below is wall-clock milliseconds for
    // the page.
    const auto deadline = core.services.clock->monotonic() + kCoverGoodbye;
    const bool ended = core.protection.covers.with([&](core::CoverRegistry& covers) {
        // A challenge that is not the current one leaves the registry unchanged and sends nothing.
        if (!covers.current_challenge || *covers.current_challenge != challenge) return false;
        covers.current_challenge.reset();
        covers.ended.push_back({covers.current_generation, deadline});
        return true;
    });
    // Not (or no longer) shown by the current covers: nothing ends.
    if (!ended) return;
    if (const auto& shell = core.services.shell) {
        nlohmann::ordered_json payload;
        payload["challenge"] = std::string(challenge);
        payload["closeBy"] =
            core.services.clock->now_ms() + static_cast<std::uint64_t>(kCoverGoodbye.count());
        shell->emit_all("cover://unlocked", nlohmann::json::parse(payload.dump()));
    }
    try {
        // Core is not held while the backstop waits: a program that ends meanwhile ends it.
        std::thread([weak = core.weak_from_this(), clock = core.services.clock, deadline] {
            // The time left is measured again inside the thread, so a late-starting thread does
            // not wait too long.
            const auto left = deadline - clock->monotonic();
            if (left > std::chrono::nanoseconds::zero())
                clock->sleep_for(std::chrono::ceil<std::chrono::milliseconds>(left));
            // If Core is gone, the weak pointer yields nothing and no backstop runs.
            if (const auto alive = weak.lock()) cover_backstop(*alive);
        }).detach();
    } catch (const std::system_error&) {
        // Without the backstop the pages still close themselves; the next lock closes the rest.
    }
}

void cover_backstop(core::Core& core) {
    std::vector<std::uint64_t> passed;
    core.protection.covers.with([&](core::CoverRegistry& covers) {
        const auto now = core.services.clock->monotonic();
        std::vector<core::EndedGeneration> waiting;
        for (const auto& ended : covers.ended) {
            // A deadline equal to now counts as passed. Later deadlines stay for their own
            // backstop threads.
            if (ended.deadline <= now) {
                passed.push_back(ended.generation);
            } else {
                waiting.push_back(ended);
            }
        }
        covers.ended = std::move(waiting);
    });
    // Windows are destroyed after the registry lock is released.
    for (const std::uint64_t generation : passed) close_cover_generation(core, generation);
}

std::size_t close_cover_generation(core::Core& core, std::uint64_t generation) {
    const auto& shell = core.services.shell;
    if (!shell) return 0;
    std::size_t closed = 0;
    for (const auto& label : shell->window_labels()) {
        // A label that is not a cover's parses to none, which never equals a generation.
        if (parse_cover_label(label) != generation) continue;
        // Destroyed, not asked to close: a cover refuses a close request.
        (void)shell->destroy(label);
        ++closed;
    }
    return closed;
}

bool cover_done(core::Core& core, std::string_view label) {
    const auto generation = parse_cover_label(label);
    if (!generation) return false;
    const bool accepted = core.protection.covers.with([&](const core::CoverRegistry& covers) {
        // The current generation still waits for its verification.
        if (covers.current_challenge && covers.current_generation == *generation) return false;
        // Only a generation still on the ended list is accepted. Once the backstop has taken it
        // off, its windows are already destroyed.
        return std::any_of(covers.ended.begin(), covers.ended.end(),
                           [&](const auto& ended) { return ended.generation == *generation; });
    });
    // Only the calling window is destroyed; the other covers of its generation stay until they ask
    // or the backstop runs.
    if (accepted && core.services.shell) (void)core.services.shell->destroy(label);
    return accepted;
}

void keep_cover_in_place(core::Core& core, const shell::WindowEvent& event) {
    const auto read = read_cover_label(event.label);
    const auto& shell = core.services.shell;
    if (!read || !shell) return;
    const auto state = shell->window_state(event.label);
    // A resize is checked for minimising, either from the event itself or from the window's
    // current state.
    if (event.kind == shell::WindowEvent::Kind::resized) {
        if (!event.minimized && !(state && state->minimized)) return;
        (void)shell->unminimize(event.label);
        (void)shell->show(event.label);
        (void)shell->set_always_on_top(event.label, true);
        (void)shell->focus(event.label);
        return;
    }
    // Moves of a minimised cover are left for the resize handling.
    if (event.kind != shell::WindowEvent::Kind::moved || (state && state->minimized)) return;
    const auto monitors = current_monitors(core);
    // A cover whose monitor index no longer exists is left where it is.
    if (read->index >= monitors.size()) return;
    const auto& monitor = monitors[read->index];
    const auto area = shell::logical_area(monitor);
    // A move that ends at the monitor's logical origin needs no placing.
    if (event.x == area.x && event.y == area.y) return;
    place(*shell, event.label, monitor, static_cast<std::size_t>(read->index));
}

}  // namespace kelvaris::protect
