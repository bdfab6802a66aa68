/*
 * Builds the single unlock command table by appending the challenge, secret, OS, face and intruder
 * lists, in that order, one after another.
 */
#include <initializer_list>

#include "unlock/command_lists.hpp"
#include "unlock/unlock.hpp"

namespace kelvaris::unlock {

std::vector<commands::Command> unlock_commands() {
    std::vector<commands::Command> table;
    for (auto&& list : {challenge_commands(), secret_commands(), os_check_commands(), face_check_commands(),
                        intruder_commands()})
        table.insert(table.end(), list.begin(), list.end());
    return table;
}

}  // namespace kelvaris::unlock
