#include "vault/opened.hpp"

namespace kelvaris::vault {

std::vector<commands::Command> unlock_commands() {
    return {};
}

}  // namespace kelvaris::vault
