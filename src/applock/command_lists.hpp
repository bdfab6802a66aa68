// App lock's commands, one list per job; applock_commands() joins them.
#pragma once

#include <vector>

#include "commands/command.hpp"

namespace kelvaris::applock {

std::vector<commands::Command> rule_commands();  // list_running_apps, app_rule_from_path
std::vector<commands::Command> icon_commands();  // app_icon

}  // namespace kelvaris::applock
