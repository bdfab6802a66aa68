/*
 * Joins the rule and icon command lists into app lock's one list.
 */
#include "applock/commands.hpp"

#include "applock/command_lists.hpp"

namespace kelvaris::applock {

std::vector<commands::Command> applock_commands() {
    return commands::join({rule_commands(), icon_commands()});
}

}  // namespace kelvaris::applock
