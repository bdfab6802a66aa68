// The Vault page's commands, for the program's command table.
#pragma once

#include <vector>

#include "commands/command.hpp"

namespace kelvaris::vault {

// Every command of the Vault page.
std::vector<commands::Command> vault_commands();

}  // namespace kelvaris::vault
