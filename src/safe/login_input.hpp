// What a save of a login takes from the page, how it is read, and the length limits a login's
// fields keep (a save and an import measure them alike).
//
// The page's whole message has already passed the strict JSON reader at the bridge, which refuses
// a key given twice at any depth, so the record read here holds each key at most once.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/expected.hpp"
#include "commands/command.hpp"
#include "crypto/secret.hpp"

namespace kelvaris::safe {

struct LoginInput {
    std::optional<std::string> id;  // none: a new login
    std::string title;
    std::string url;
    crypto::SecretString username;
    std::optional<crypto::SecretString> password;  // none: keep the saved one
    crypto::SecretString notes;
    std::optional<crypto::SecretString> totp_secret;  // none: keep the saved key
};

// Reads the record: title, url, username and notes are required texts; id, password and
// totpSecret are texts, null or absent; other keys are ignored. The error names the key.
Expected<LoginInput, std::string> read_login_input(const commands::Json& value);

// The refusal of the first field over its limit, in the order title (trimmed), url (trimmed),
// username, password, notes, each counted in characters; none when all fit.
std::optional<std::string> login_length_refusal(std::string_view title, std::string_view url,
                                                std::string_view username, std::string_view password,
                                                std::string_view notes);

}  // namespace kelvaris::safe

namespace kelvaris::commands {

template <>
struct ArgDecoder<safe::LoginInput> {
    static Expected<safe::LoginInput, std::string> decode(const Json& value) {
        return safe::read_login_input(value);
    }
};

}  // namespace kelvaris::commands
