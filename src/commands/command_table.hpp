// The program's command table: a row for every command whose body exists. A name without a
// row answers as unknown; each part of the program adds its rows as its commands are built.
#pragma once

#include <vector>

#include "commands/command.hpp"

namespace kelvaris::commands {

std::vector<Command> command_table();

}  // namespace kelvaris::commands
