// The user's answers as the page sends them (a question number and toy numbers of 0 to 255, as
// decoded) packed into SafeSecrets for sealing a setup or opening the Safe. Only the shape is
// checked here; the toys' range and distinctness, the password and the answer are checked by the
// blocking work that uses them.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "base/expected.hpp"
#include "crypto/secret.hpp"
#include "safe/keys.hpp"
#include "safe/questions.hpp"

namespace kelvaris::safe {

inline Expected<SafeSecrets, std::string> pack_safe_secrets(crypto::SecretString password,
                                                            std::uint8_t question,
                                                            crypto::SecretString answer,
                                                            const std::vector<std::uint8_t>& toys) {
    if (toys.size() != 3) return unexpected(std::string("Pick three toys."));
    if (question >= kSecurityQuestions.size())
        return unexpected(std::string("Pick a question from the list."));
    SafeSecrets secrets;
    secrets.password = std::move(password);
    secrets.question = question;
    secrets.answer = std::move(answer);
    for (std::size_t i = 0; i < 3; ++i) secrets.toys[i] = toys[i];
    return secrets;
}

}  // namespace kelvaris::safe
