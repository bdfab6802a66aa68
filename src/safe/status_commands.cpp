#include "safe/command_lists.hpp"

namespace kelvaris::safe {

std::vector<commands::Command> status_commands() {
    return {};
}

}  // namespace kelvaris::safe
