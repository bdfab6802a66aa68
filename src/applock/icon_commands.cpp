#include "applock/command_lists.hpp"

namespace kelvaris::applock {

std::vector<commands::Command> icon_commands() {
    return {};
}

}  // namespace kelvaris::applock
