// Placing app-lock windows: which monitors an application shows itself on, and the labels of
// a key's windows ("applock-<key>" over the application, "applock-<key>:<n>" on each further
// monitor it touches).
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/app_windows.hpp"
#include "shell/monitors.hpp"

namespace kelvaris::applock {

// Whether the label is one of the key's windows, and its index (0 for the primary one).
std::optional<std::uint64_t> match_applock_label(std::string_view label, std::string_view key);

// Whether the rectangle's centre lies on the monitor.
bool centre_on_monitor(const platform::AppWindowRect& rect, const shell::Monitor& monitor);

// The monitors to cover, primary first, without repeats: those holding the centre of, or
// overlapping by at least 48 pixels both ways, each application window in order; with none, the
// monitor under the pointer, else the first one; empty without monitors.
std::vector<shell::Monitor> choose_monitors(const std::vector<platform::AppWindowRect>& windows,
                                            const std::vector<shell::Monitor>& monitors,
                                            std::optional<shell::CursorPoint> cursor);

}  // namespace kelvaris::applock
