#include "unlock/commands.hpp"

#include "unlock/command_lists.hpp"

namespace kelvaris::unlock {

std::vector<commands::Command> unlock_commands() {
    return commands::join({challenge_commands(), secret_commands(), os_check_commands(),
                           face_check_commands(), intruder_commands()});
}

}  // namespace kelvaris::unlock
