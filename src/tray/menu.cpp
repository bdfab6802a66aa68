// What the tray says for a state: texts, menu and icon.
#include <string>

#include "tray/icon_bytes.hpp"
#include "tray/tray.hpp"

namespace kelvaris::tray {
namespace {

// Merges several lambdas into one visitor: the using-declaration brings every call operator into
// scope, so std::visit picks the lambda whose parameter matches the alternative held.
template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};
// Lets Overloaded{...} deduce its base classes from the lambdas it is given.
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

// A choosable entry: never a separator, and without a shortcut unless the caller sets one
// afterwards.
shell::TrayItem item(std::string_view id, std::string text, bool enabled) {
    return shell::TrayItem{std::string(id), std::move(text), enabled, false, std::nullopt};
}

// A separator keeps an empty id, which is why refresh_tray skips separators rather than setting an
// item by id.
shell::TrayItem separator() {
    shell::TrayItem entry;
    entry.separator = true;
    return entry;
}

}  // namespace

// For example, a pause with 0 or 1 minutes left reads "Paused · under a minute left" and one with
// 7 reads "Paused · 7 min left"; Protected with 0 apps reads "Protected", with 1 "Protected · 1
// app locked", with 3 "Protected · 3 apps locked".
std::string tray_status_text(const TrayState& state) {
    return std::visit(Overloaded{
                          [](const NotSetUp&) -> std::string { return "Not set up yet"; },
                          [](const Paused& paused) -> std::string {
                              if (paused.minutes_left <= 1) return "Paused · under a minute left";
                              return "Paused · " + std::to_string(paused.minutes_left) + " min left";
                          },
                          [](const Protected& on) -> std::string {
                              if (on.apps_locked == 0) return "Protected";
                              if (on.apps_locked == 1) return "Protected · 1 app locked";
                              return "Protected · " + std::to_string(on.apps_locked) + " apps locked";
                          },
                      },
                      state);
}

std::string tray_tooltip(const TrayState& state) {
    return "Kelvaris — " + tray_status_text(state);
}

// Only a pause shows the paused icon; NotSetUp and Protected share the active one.
TrayIconKind tray_icon_kind(const TrayState& state) {
    return std::holds_alternative<Paused>(state) ? TrayIconKind::paused : TrayIconKind::active;
}

// Each kind has its own icon name, so set_icon replaces the icon only when the kind changes.
shell::TrayIcon tray_icon(TrayIconKind kind) {
    if (kind == TrayIconKind::paused) return {"kelvaris-paused", paused_png()};
    return {"kelvaris-active", active_png()};
}

// refresh_tray sets each entry by its id from this list, so the ids must be the ones given at
// create. The status entry is always disabled and only shows text. Lock and pause stay disabled
// until setup is done, and the pause entry's text flips while paused.
std::vector<shell::TrayItem> tray_menu(const TrayState& state) {
    const bool set_up = !std::holds_alternative<NotSetUp>(state);
    const bool paused = std::holds_alternative<Paused>(state);
    auto lock = item(kLockItem, "Lock now", set_up);
    lock.shortcut = kLockShortcut;
    return {
        item(kStatusItem, tray_status_text(state), false),
        separator(),
        std::move(lock),
        item(kOpenItem, "Open Kelvaris", true),
        item(kPauseItem, paused ? "Resume protection" : "Pause for 15 minutes", set_up),
        separator(),
        item(kUpdateItem, "Check for updates…", true),
        separator(),
        item(kQuitItem, "Quit Kelvaris…", true),
    };
}

}  // namespace kelvaris::tray
