// The Vault page's commands, for the program's command table.
#pragma once

#include <vector>

#include "commands/command.hpp"

namespace kelvaris::vault {

// vault_add, vault_list, vault_lock_new, vault_forget, vault_interrupted_seen, vault_thumbnail.
std::vector<commands::Command> vault_commands();

}  // namespace kelvaris::vault
