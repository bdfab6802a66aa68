#include "unlock/command_lists.hpp"

namespace kelvaris::unlock {

std::vector<commands::Command> os_check_commands() {
    return {};
}

}  // namespace kelvaris::unlock
