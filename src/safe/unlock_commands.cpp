#include "safe/command_lists.hpp"

namespace kelvaris::safe {

std::vector<commands::Command> unlock_commands() {
    return {};
}

}  // namespace kelvaris::safe
