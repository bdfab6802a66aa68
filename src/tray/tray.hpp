// The tray icon: what its status line, tooltip, menu and icon say about protection, built once at
// start-up and kept current by refresh_tray.
//
// Locks: the state is read under the setup record's lock, the pause lock and the settings lock,
// one at a time, and none is held while the tray changes (on the main thread).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/expected.hpp"
#include "core/core.hpp"
#include "shell/tray.hpp"

namespace kelvaris::tray {

inline constexpr std::string_view kTrayId = "kelvaris-tray";
// Ctrl+Alt+L locks everything: shown beside "Lock now", and grabbed system-wide at start-up.
inline constexpr shell::Shortcut kLockShortcut{shell::Shortcut::control | shell::Shortcut::alt, u'L'};

// The ids of the menu's items.
inline constexpr std::string_view kStatusItem = "status";
inline constexpr std::string_view kLockItem = "lock";
inline constexpr std::string_view kOpenItem = "open";
inline constexpr std::string_view kPauseItem = "pause";
inline constexpr std::string_view kUpdateItem = "update";
inline constexpr std::string_view kQuitItem = "quit";

struct NotSetUp {
    bool operator==(const NotSetUp&) const = default;
};
struct Paused {
    std::uint64_t minutes_left = 1;  // rounded up, so at least 1
    bool operator==(const Paused&) const = default;
};
struct Protected {
    std::size_t apps_locked = 0;  // app rules that are enabled
    bool operator==(const Protected&) const = default;
};
using TrayState = std::variant<NotSetUp, Paused, Protected>;

// In this order: not set up; paused while the pause's end lies ahead (an ended pause is
// cleared); protected.
TrayState tray_state(core::Core& core);

// "Not set up yet", "Paused · under a minute left", "Paused · 5 min left", "Protected",
// "Protected · 1 app locked", "Protected · 3 apps locked".
std::string tray_status_text(const TrayState& state);
// "Kelvaris — " and the status text.
std::string tray_tooltip(const TrayState& state);

enum class TrayIconKind { active, paused };
TrayIconKind tray_icon_kind(const TrayState& state);
// The embedded image of the kind, named "kelvaris-active" or "kelvaris-paused".
shell::TrayIcon tray_icon(TrayIconKind kind);

// The nine entries in their order: status, separator, lock, open, pause, separator, update,
// separator, quit; with the texts and enabled flags of the state.
std::vector<shell::TrayItem> tray_menu(const TrayState& state);

// Shows the tray with the current state; a middle click on the icon runs "Open Kelvaris". Once,
// at start-up; an error ends the start.
Expected<void, std::string> create_tray(core::Core& core, shell::TrayHandlers handlers);

// Brings the tray's texts, enabled items, tooltip and icon up to date with Core; the icon is
// replaced only when its kind changed. Any thread; the tray itself changes on the main thread
// and a caller elsewhere waits for it, so never call it while holding a lock of Core. A change
// that fails is dropped: the next refresh tries again.
void refresh_tray(core::Core& core);

}  // namespace kelvaris::tray
