// The user's keyring on Linux: the desktop's Secret Service (e.g. GNOME Keyring, KWallet)
// through libsecret. Every entry is an item of the schema named by the application id, with the
// attributes `service` (the application id) and `entry` (the entry name).
//
// It never prompts: a look-up never unlocks anything, a write goes only into the default
// collection and only while that is unlocked, and any prompt the service asks for is refused.
// A locked keyring is therefore an error, never "no entry".
//
// Failure texts: no Secret Service, no default collection, a locked collection, a refused prompt
// or a service that did not answer in time give "Couldn't access platform secure storage: {}";
// any other failure gives "Platform secure storage failure: {}".
// Secrets are bytes: they come back exactly as written (whether they are text is for the
// caller to check). A secret larger than kMaxSecretSize is refused in both directions.
//
// Each call opens its own proxy of the service on the session bus, so any thread may call, and
// calls may overlap. A call blocks until the service has answered each of its D-Bus steps, but
// never longer than Options::timeout in all: a thread of the call's own then cancels the step it
// waits in, and the call fails with platform::no_answer_error's text naming the service's bus
// name, e.g. "Couldn't access platform secure storage: org.freedesktop.secrets did not answer
// within 5 s". (libsecret takes that name from SECRET_SERVICE_BUS_NAME when it is set.)
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

#include "platform/credential_store.hpp"

namespace kelvaris::platform::secret_service {

inline constexpr std::size_t kMaxSecretSize = 1024 * 1024;

struct Options {
    // The bound on each whole call. A service that answers at all answers within milliseconds;
    // a few seconds leave room for the bus to start it on first use.
    std::chrono::milliseconds timeout = std::chrono::seconds(5);
};

// `app_id` names the schema and is the `service` attribute of every entry.
std::shared_ptr<CredentialStore> make_store(std::string app_id, Options options = {});

}  // namespace kelvaris::platform::secret_service
