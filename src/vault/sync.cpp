#include "vault/opened.hpp"
#include "vault/vault.hpp"

namespace kelvaris::vault {

SyncReport sync_opened_items(core::Core&) {
    return {};
}

std::vector<commands::Command> relock_commands() {
    return {};
}

}  // namespace kelvaris::vault
