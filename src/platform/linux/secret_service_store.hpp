// The user's keyring on Linux: the desktop's Secret Service (e.g. GNOME Keyring, KWallet)
// through libsecret. Every entry is an item of the schema named by the application id, with the
// attributes `service` (the application id) and `entry` (the entry name).
//
// It never prompts: a look-up never unlocks anything, a write goes only into the default
// collection and only while that is unlocked, and any prompt the service asks for is refused.
// A locked keyring is therefore an error, never "no entry".
//
// Failure texts: no Secret Service, no default collection, a locked collection or a refused
// prompt give "Couldn't access platform secure storage: {}"; any other failure gives "Platform
// secure storage failure: {}".
// Secrets are bytes: they come back exactly as written (whether they are text is for the
// caller to check). A secret larger than kMaxSecretSize is refused in both directions.
//
// Each call opens its own proxy of the service on the session bus, so any thread may call, and
// calls may overlap. Calls block until the service answers (D-Bus's own time limit applies).
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "platform/credential_store.hpp"

namespace kelvaris::platform::secret_service {

inline constexpr std::size_t kMaxSecretSize = 1024 * 1024;

// `app_id` names the schema and is the `service` attribute of every entry.
std::shared_ptr<CredentialStore> make_store(std::string app_id);

}  // namespace kelvaris::platform::secret_service
