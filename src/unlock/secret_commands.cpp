#include "unlock/command_lists.hpp"

namespace kelvaris::unlock {

std::vector<commands::Command> secret_commands() {
    return {};
}

}  // namespace kelvaris::unlock
