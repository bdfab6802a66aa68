// The commands of app lock, for the program's command table.
#pragma once

#include <vector>

#include "commands/command.hpp"

namespace kelvaris::applock {

// list_running_apps, app_rule_from_path, app_icon.
std::vector<commands::Command> applock_commands();

}  // namespace kelvaris::applock
