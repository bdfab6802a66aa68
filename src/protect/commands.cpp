#include <string>

#include "protect/protect.hpp"

namespace kelvaris::protect {

using commands::View;
using commands::Views;

std::vector<commands::Command> protect_commands() {
    std::vector<commands::Command> table;
    return table;
}

}  // namespace kelvaris::protect
