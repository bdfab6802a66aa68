#include <iostream>
#include <string>
#include <utility>

#include "protect/protect.hpp"
#include "settings/settings.hpp"
#include "settings/steps.hpp"

namespace kelvaris::settings {
namespace {

// Rewrites the file-manager entry for the program as it is installed now, or removes it.
Expected<void, std::string> switch_context_menu(core::Core& core, bool on) {
    const auto& menu = core.services.context_menu;
    if (!menu) return {};
    if (!core.own_exe) return unexpected(std::string("the program's own path cannot be read"));
    (void)menu->remove();  // what is not there, or cannot go, does not stop the rest
    if (on) return menu->install(*core.own_exe);
    return {};
}

}  // namespace

void switch_outside_entries(core::Core& core, const std::optional<core::Settings>& previous) {
    const auto [start_at_login, context_menu] = core.setup.settings.read([](const core::Settings& settings) {
        return std::pair{settings.start_at_login, settings.context_menu};
    });

    if (const auto& autostart = core.services.autostart;
        autostart && (!previous || previous->start_at_login != start_at_login)) {
        // A failure leaves the setting as saved; nothing is reported.
        (void)(start_at_login ? autostart->enable() : autostart->disable());
    }

    const bool menu_due = previous ? previous->context_menu != context_menu : context_menu;
    if (!menu_due) return;
    if (auto switched = switch_context_menu(core, context_menu); !switched) {
        std::cerr << "context menu: " << switched.error() << '\n';
    }
}

void apply_shell_settings(core::Core& core, const std::optional<core::Settings>& previous) {
    {
        std::lock_guard writing(core.setup.settings_writes);
        switch_outside_entries(core, previous);
    }
    protect::sync_sentinel_window(core, protect::sentinel_wanted(core));
}

}  // namespace kelvaris::settings
