// Core's part for the unlock checks: whether the session is unlocked, the vault key, the
// pending challenges, the attempt guards and the OS check.
//
// Locks: each field has its own mutex (`os_verifier` a reader/writer lock); flags and times are
// atomics. Take one at a time. Under a lock: look up, insert, remove, copy out; never a key
// derivation, keyring or file step, and never a wait for the main thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "core/guard.hpp"
#include "core/locked.hpp"
#include "crypto/secret.hpp"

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

struct UnlockState {
    UnlockState(std::optional<crypto::Key32> key, Guard guard, OsVerifier verifier)
        : vault_key(std::move(key)), attempt_guard(guard), os_verifier(std::move(verifier)) {}

    // The session is unlocked: the payload of "session://changed".
    std::atomic<bool> unlocked{false};
    // Zeroed when Core goes.
    Locked<std::optional<crypto::Key32>> vault_key;
    // The key in memory was accepted while the keyring could not be read, so nothing has
    // confirmed it: the next acceptance asks the keyring again. Written only while holding
    // `vault_key`'s lock, and read under it where the two must agree.
    std::atomic<bool> vault_key_unconfirmed{false};
    Locked<ChallengeMap> challenges;
    Locked<Guard> attempt_guard;  // PIN and recovery key; persisted
    // Orders the saves of `attempt_guard`: a save holds it from copying the guard through
    // writing "guard.json" and the keyring entry, so the copies on disk are always the last
    // one taken and a slower, older save never lands over a newer one. Held across those
    // writes by design; never taken on the main thread, and the guard's own lock is taken
    // inside it, never the other way round.
    std::mutex guard_writes;
    Locked<Guard> face_guard;  // in memory only
    std::atomic<std::uint64_t> last_face_hint_at{0};
    SharedLocked<OsVerifier> os_verifier;
    // A prompt of the OS check is on screen.
    std::atomic<bool> os_prompt_open{false};
};

}  // namespace kelvaris::core
