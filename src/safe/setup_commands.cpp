#include "safe/command_lists.hpp"

namespace kelvaris::safe {

std::vector<commands::Command> setup_commands() {
    return {};
}

}  // namespace kelvaris::safe
