#include <initializer_list>

#include "setup/command_lists.hpp"
#include "setup/setup.hpp"

namespace kelvaris::setup {

std::vector<commands::Command> setup_commands() {
    std::vector<commands::Command> table;
    for (auto&& list : {session_commands(), recovery_commands()})
        table.insert(table.end(), list.begin(), list.end());
    return table;
}

}  // namespace kelvaris::setup
