// The Safe's commands for the program's command table.
#pragma once

#include <vector>

#include "commands/command.hpp"

namespace kelvaris::safe {

// Every command of the Safe page, for the main window.
std::vector<commands::Command> safe_commands();

}  // namespace kelvaris::safe
