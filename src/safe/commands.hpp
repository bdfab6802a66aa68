// The Safe's commands for the program's command table.
#pragma once

#include <vector>

#include "commands/command.hpp"

namespace kelvaris::safe {

// Saving the setup's recovery kit and picking a kit for a recovery.
std::vector<commands::Command> safe_commands();

}  // namespace kelvaris::safe
