// The commands of the unlock checks, for the program's command table.
#pragma once

#include <vector>

#include "commands/command.hpp"

namespace kelvaris::unlock {

// The challenges, the four checks and the intruder records' commands.
std::vector<commands::Command> unlock_commands();

}  // namespace kelvaris::unlock
