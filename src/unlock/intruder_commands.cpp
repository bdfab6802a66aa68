#include "unlock/command_lists.hpp"

namespace kelvaris::unlock {

std::vector<commands::Command> intruder_commands() {
    return {};
}

}  // namespace kelvaris::unlock
