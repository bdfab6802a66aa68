// The settings module's own steps, shared by its files.
#pragma once

#include <optional>
#include <string>

#include "base/expected.hpp"
#include "core/core.hpp"

namespace kelvaris::settings {

// set_settings from its availability checks to the outside entries: makes the record fit this
// computer, saves it, puts it in force and switches the outside entries, all under
// `setup.settings_writes`. Answers the record now in force, or the write error's text with
// nothing changed. Blocking; not on the main thread.
Expected<core::Settings, std::string> save_and_put_in_force(core::Core& core, const core::Settings& sent);

// apply_shell_settings without the sentinel: start at login and the file-manager entry.
void switch_outside_entries(core::Core& core, const std::optional<core::Settings>& previous);

}  // namespace kelvaris::settings
