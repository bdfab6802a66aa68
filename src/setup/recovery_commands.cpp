#include "setup/command_lists.hpp"

namespace kelvaris::setup {

std::vector<commands::Command> recovery_commands() {
    return {};
}

}  // namespace kelvaris::setup
