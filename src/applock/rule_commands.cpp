#include "applock/command_lists.hpp"

namespace kelvaris::applock {

std::vector<commands::Command> rule_commands() {
    return {};
}

}  // namespace kelvaris::applock
