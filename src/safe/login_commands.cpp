#include "safe/command_lists.hpp"

namespace kelvaris::safe {

std::vector<commands::Command> login_commands() {
    return {};
}

}  // namespace kelvaris::safe
