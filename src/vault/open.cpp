#include "vault/opened.hpp"

namespace kelvaris::vault {

std::vector<commands::Command> open_commands() {
    return {};
}

}  // namespace kelvaris::vault
