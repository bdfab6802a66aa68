// The user's keyring: secret texts kept by the system under the program's own service, each
// addressed by an entry name such as "vault-key". It never prompts the user.
//
// No call waits for the keyring without end: each call as a whole is bounded by its store (the
// bound is the backend's, chosen when it is made). A call that the keyring did not answer within
// that bound fails as a keyring that cannot be reached does, with no_answer_error's text, e.g.
// "Couldn't access platform secure storage: org.freedesktop.secrets did not answer within 5 s".
#pragma once

#include <algorithm>
#include <chrono>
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

// The start of every failure that means the keyring cannot be reached.
inline constexpr std::string_view kNoAccessText = "Couldn't access platform secure storage: ";
inline constexpr std::string_view kDidNotAnswerText = " did not answer within ";

// The failure of a call that `service` (its D-Bus name) did not answer within `bound`: the
// bound in whole seconds ("5 s"), or in milliseconds when it is not a whole number of seconds.
inline std::string no_answer_error(std::string_view service, std::chrono::milliseconds bound) {
    const auto ms = bound.count() < 0 ? 0 : bound.count();
    const std::string within = ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms";
    return std::string(kNoAccessText) + std::string(service) + std::string(kDidNotAnswerText) + within;
}

// When `error` (whatever a caller put before it) is a no_answer_error: its part after
// kNoAccessText, e.g. "org.freedesktop.secrets did not answer within 5 s". None for any other
// failure.
inline std::optional<std::string> no_answer_in(std::string_view error) {
    const auto digits = [](std::string_view text) {
        return !text.empty() &&
               std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    const auto bus_name_char = [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
               c == '_' || c == '-' || c == ':';
    };
    const auto from = error.find(kNoAccessText);
    if (from == std::string_view::npos) return std::nullopt;
    // "<bus name> did not answer within <digits> s" or "... ms", nothing more.
    const std::string_view said = error.substr(from + kNoAccessText.size());
    const auto at = said.find(kDidNotAnswerText);
    if (at == std::string_view::npos) return std::nullopt;
    const std::string_view service = said.substr(0, at);
    if (service.empty() || !std::all_of(service.begin(), service.end(), bus_name_char)) return std::nullopt;
    const std::string_view within = said.substr(at + kDidNotAnswerText.size());
    for (const std::string_view unit : {std::string_view(" s"), std::string_view(" ms")}) {
        if (within.ends_with(unit) && digits(within.substr(0, within.size() - unit.size())))
            return std::string(said);
    }
    return std::nullopt;
}

}  // namespace kelvaris::platform
