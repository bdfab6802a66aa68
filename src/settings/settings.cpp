/*
 * Syncs the walk-away sentinel window to whether it is wanted, and gives an empty command list.
 */
#include "settings/settings.hpp"

#include "protect/protect.hpp"

namespace kelvaris::settings {

void apply_shell_settings(core::Core& core, const std::optional<core::Settings>&) {
    protect::sync_sentinel_window(core, protect::sentinel_wanted(core));
}

std::vector<commands::Command> settings_commands() {
    return {};
}

}  // namespace kelvaris::settings
