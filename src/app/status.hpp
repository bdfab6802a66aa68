// The answer of app_status: the page's one look at the whole program, gathered from Core, the
// keyring and the data folders at the moment of the call.
#pragma once

#include <nlohmann/json.hpp>

#include "core/core.hpp"

namespace kelvaris::app {

// Nineteen keys, always all of them, in the page's order. Never fails: what cannot be read
// gives the key's empty value. Changes nothing, except that a pause whose end has come is
// cleared. The keyring and the folders are read before the OS check's lock is taken; before
// setup it reads the keyring, so it waits for the keyring's bound at most once (a keyring that
// does not answer counts as a locked one) and is never called on the main thread.
nlohmann::ordered_json app_status(core::Core& core);

}  // namespace kelvaris::app
