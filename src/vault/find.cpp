#include "vault/opened.hpp"

namespace kelvaris::vault {

std::vector<commands::Command> scan_commands() {
    return {};
}

}  // namespace kelvaris::vault
