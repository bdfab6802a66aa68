// The shell's own commands: status, settings, the main window and its page, and the hooks of
// automated end-to-end runs.
#pragma once

#include <vector>

#include "commands/command.hpp"

namespace kelvaris::app {

std::vector<commands::Command> shell_commands();

}  // namespace kelvaris::app
