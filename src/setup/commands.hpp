// First-run setup and key custody. The setup session lives only in memory (Core's setup part)
// until setup_finish writes the vault key, its PIN and recovery copies, the sealed face, the
// settings and the setup record. The restore commands bring back the key of a vault that exists
// already, from the PIN copy or from a recovery kit.
#pragma once

#include <vector>

#include "commands/command.hpp"

namespace kelvaris::setup {

// Every setup command, for the program's command table.
std::vector<commands::Command> setup_commands();

}  // namespace kelvaris::setup
