// The settings module's own steps, shared by its files.
#pragma once

#include <optional>
#include <string>

#include "base/expected.hpp"
#include "core/core.hpp"

namespace kelvaris::settings {

// apply_shell_settings without the sentinel: start at login and the file-manager entry.
void switch_outside_entries(core::Core& core, const std::optional<core::Settings>& previous);

}  // namespace kelvaris::settings
