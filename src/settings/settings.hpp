// The settings the user changes on the settings page, and the two of them that reach outside
// the program: starting at login and the file manager's "Lock with Kelvaris" entry.
#pragma once

#include <optional>
#include <vector>

#include "commands/command.hpp"
#include "core/core.hpp"

namespace kelvaris::settings {

// Puts `startAtLogin` and `contextMenu` in force where they changed from `previous` (with no
// previous record: start at login always, the menu entry only when on), then opens or closes
// the walk-away sentinel. Failures are written to standard error only.
void apply_shell_settings(core::Core& core, const std::optional<core::Settings>& previous);

// get_settings, set_settings.
std::vector<commands::Command> settings_commands();

}  // namespace kelvaris::settings
