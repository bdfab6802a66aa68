// The file vault as locking the computer sees it: items opened for use are sealed back when the
// session locks and before the program ends.
#pragma once

#include "core/core.hpp"

namespace kelvaris::vault {

// Seals every item opened for use back into the vault. Any thread; it may take long, so never
// call it on the main thread or under a lock of Core.
void sync_opened_items(core::Core& core);

}  // namespace kelvaris::vault
