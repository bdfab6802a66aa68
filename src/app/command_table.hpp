// The program's command table: the commands of every feature, joined. A name without a row
// answers as unknown; a feature adds its rows in its own commands.cpp as they are built.
#pragma once

#include <vector>

#include "commands/command.hpp"

namespace kelvaris::app {

std::vector<commands::Command> command_table();

}  // namespace kelvaris::app
