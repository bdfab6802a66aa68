// The records of the unlock checks and of first-run setup that Core holds. Their rules live
// with the commands that use them; here they are plain data.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "crypto/secret.hpp"
#include "krvault/key.hpp"

namespace kelvaris::core {

// What a granted challenge unlocks. An app challenge names the protected application's rule;
// the other types carry no payload and leave both texts empty.
struct ChallengeKind {
    enum class Type : std::uint8_t { main, wake, app, quit, pause };

    Type type = Type::main;
    std::string rule_id;   // app only: the AppRule id
    std::string app_name;  // app only: the AppRule name

    static ChallengeKind app(std::string rule_id, std::string app_name) {
        return {Type::app, std::move(rule_id), std::move(app_name)};
    }

    bool operator==(const ChallengeKind&) const = default;
};

// The word the page sees and an intruder record keeps: "main", "wake", "app", "quit", "pause".
constexpr std::string_view challenge_kind_word(ChallengeKind::Type type) {
    switch (type) {
        case ChallengeKind::Type::main:
            return "main";
        case ChallengeKind::Type::wake:
            return "wake";
        case ChallengeKind::Type::app:
            return "app";
        case ChallengeKind::Type::quit:
            return "quit";
        case ChallengeKind::Type::pause:
            return "pause";
    }
    return "main";
}

// Whether the page may offer to cancel such a challenge: every type but the lock screen's.
constexpr bool challenge_cancellable(ChallengeKind::Type type) {
    return type != ChallengeKind::Type::wake;
}

// One pending verification, in memory only.
struct Challenge {
    std::string id;  // "ch-" and 24 lower-case hexadecimal digits; also its key in the map
    ChallengeKind kind;
    std::uint32_t failures = 0;           // wrong answers recorded so far
    bool photo_requested = false;         // once true it stays true
    std::optional<std::string> intruder;  // the intruder record stored when the photo was asked for

    bool operator==(const Challenge&) const = default;
};

using ChallengeMap = std::unordered_map<std::string, Challenge>;

// What the system's own user check is called while no verifier of the system names it.
inline constexpr std::string_view kFallbackOsCheckLabel = "Login password";

// Whether the system's own user check can be offered. Starts unavailable until probed.
struct OsVerifier {
    bool available = false;
    std::string kind = "none";
    std::string label{kFallbackOsCheckLabel};  // what the user calls it on this system; never empty

    bool operator==(const OsVerifier&) const = default;
};

// The recovery key a setup made, with the vault key wrapped under it.
struct RecoveryCopy {
    crypto::SecretString display_key;  // six groups of four symbols joined by "-"
    krvault::WrappedKey recovery_wrapped{};
};

// The first-run setup in progress, in memory only: the vault key it will install and what the
// wizard has made so far. Its secrets are zeroed when it is dropped.
struct SetupSession {
    std::optional<crypto::SecretBytes> face_templates;  // the plaintext templates record
    std::optional<krvault::WrappedKey> pin_wrapped;     // the vault key wrapped under the PIN
    std::optional<RecoveryCopy> recovery;
    crypto::Key32 vault_key;
    bool restored = false;  // the key came from an existing vault, not from the random generator
};

}  // namespace kelvaris::core
