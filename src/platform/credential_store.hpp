// The user's keyring: secret texts kept by the system under the program's own service, each
// addressed by an entry name such as "vault-key". It never prompts the user.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/expected.hpp"
#include "crypto/secret.hpp"

namespace kelvaris::platform {

class CredentialStore {
  public:
    virtual ~CredentialStore() = default;
    // The entry's secret; none when there is no such entry; otherwise the store's own
    // description of the failure.
    virtual Expected<std::optional<crypto::SecretString>, std::string> read(std::string_view entry) = 0;
    // Creates or replaces the entry.
    virtual Expected<void, std::string> write(std::string_view entry, std::string_view secret) = 0;
    // Removing an entry that does not exist succeeds.
    virtual Expected<void, std::string> remove(std::string_view entry) = 0;
};

}  // namespace kelvaris::platform
