// The commands of protection, for the program's command table.
#pragma once

#include <vector>

#include "commands/command.hpp"

namespace kelvaris::protect {

// lock_now, presence.
std::vector<commands::Command> protect_commands();

}  // namespace kelvaris::protect
