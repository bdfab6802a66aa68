/*
 * Joins the session and recovery command lists into one setup table.
 */
#include "setup/commands.hpp"

#include "setup/command_lists.hpp"

namespace kelvaris::setup {

std::vector<commands::Command> setup_commands() {
    return commands::join({session_commands(), recovery_commands()});
}

}  // namespace kelvaris::setup
