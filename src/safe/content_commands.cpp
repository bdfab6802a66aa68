#include "safe/command_lists.hpp"

namespace kelvaris::safe {

std::vector<commands::Command> content_commands() {
    return {};
}

}  // namespace kelvaris::safe
