/*
 * Builds the program's single command table by handing the shell's command list and each feature's
 * list, in this fixed order, to commands::join, which combines them into one vector.
 */
#include "app/command_table.hpp"

#include "app/commands.hpp"
#include "applock/commands.hpp"
#include "face/commands.hpp"
#include "protect/commands.hpp"
#include "safe/commands.hpp"
#include "settings/commands.hpp"
#include "setup/commands.hpp"
#include "unlock/commands.hpp"
#include "vault/commands.hpp"

namespace kelvaris::app {

std::vector<commands::Command> command_table() {
    return commands::join({
        shell_commands(),
        protect::protect_commands(),
        settings::settings_commands(),
        unlock::unlock_commands(),
        face::face_commands(),
        applock::applock_commands(),
        setup::setup_commands(),
        vault::vault_commands(),
        safe::safe_commands(),
    });
}

}  // namespace kelvaris::app
