#include "vault/vault.hpp"

namespace kelvaris::vault {

void sync_opened_items(core::Core&) {
    // No item can be opened for use yet, so there is nothing to seal back.
}

}  // namespace kelvaris::vault
