#include "vault/opened.hpp"

namespace kelvaris::vault {

std::vector<commands::Command> kept_commands() {
    return {};
}

}  // namespace kelvaris::vault
