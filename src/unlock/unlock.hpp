// Unlock checks: the challenges a page answers, the four ways to answer them (face, the OS
// check, PIN, recovery key), the attempt guard that slows guessing down, and the vault key's
// acceptance after a PIN or recovery key. The intruder records (intruders.hpp) come with it, for
// the other features whose failed checks keep a photo (the Safe).
//
// Locks: Core's challenge map, the guards, the vault key, the settings and the OS check state are
// taken one at a time, never while a key is unwrapped or a prompt is open. `accept_vault_key`
// holds the vault key's lock while it asks the keyring, so two acceptances store one key, and
// puts the key in with its list afterwards (vault::put_key_in_place: the vault mutex first).
#pragma once

#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/core.hpp"
#include "core/guard.hpp"
#include "crypto/secret.hpp"
#include "unlock/intruders.hpp"

namespace kelvaris::unlock {

// The answer of every verification command. A wrong answer is not an error of the command.
struct VerifyResult {
    bool ok = false;
    std::optional<std::string> reason;  // a result word such as "wrongPin"; none when ok
    bool capture_intruder = false;      // the page should take a photo and send save_intruder
    std::uint64_t retry_after_ms = 0;   // 0: no lock-out

    bool operator==(const VerifyResult&) const = default;
};

// {"ok", "reason" (text or null), "captureIntruder", "retryAfterMs"}, in this order.
nlohmann::json verify_result_json(const VerifyResult& result);
// Not verified, for this reason, asking for no photo.
VerifyResult verify_refusal(std::string_view reason, std::uint64_t retry_after_ms = 0);

// "notShown" when the challenge is a main one and the main window is not in front of the user;
// none otherwise, an unknown id included.
std::optional<VerifyResult> check_challenge_shown(core::Core& core, std::string_view id);
// "face", "os", "pin" as the settings, the vault key and the enrolled face allow, then "recovery".
std::vector<std::string> available_methods(core::Core& core);
bool method_enabled(core::Core& core, std::string_view method);
// What an intruder record says was being unlocked: the kind's word, or "app:" and the app's name.
std::string challenge_context(const core::ChallengeKind& kind);

// Counts a wrong answer on the challenge and decides whether the page takes a photo; may store
// a first intruder record. Never fails.
VerifyResult record_failed_attempt(core::Core& core, std::string_view id, std::string_view reason,
                                   std::string_view method);

// Which attempt guard a method's tries count on.
enum class GuardUse {
    none,    // the OS check: the system counts its own tries
    shared,  // the PIN and the recovery key, in checks and restores alike; kept on disk
    face,    // the face; in memory only
};
// Charges one attempt at `now` (none: nothing is charged). A charge of the shared guard is saved
// (when it changed) before this returns, so it is on disk before the secret is checked.
core::Charge charge_guard(core::Core& core, GuardUse guard, std::uint64_t now);

// Whether an unwrapped key is this computer's vault key; with none in memory it is installed
// with the vault list it opens (and stored in the keyring) unless the keyring holds another.
// While the keyring cannot be read, the key is taken only when it opens this computer's vault
// list (or there is none yet), and then installed unconfirmed and stored nowhere, so that it
// never replaces an entry that may hold the real key; the next acceptance asks the keyring
// again, and once it answers its key is the one that counts.
bool accept_vault_key(core::Core& core, const crypto::Key32& candidate);

// The start-up probe of the system's own user check; records the result in Core and, after
// setup, keeps the PIN on when no other way in would be left. Runs on a thread of its own.
void detect_os_verifier(core::Core& core);
// {"available", "kind", "label"} of the OS check, as Core knows it.
nlohmann::json os_biometric_status(core::Core& core);
// Whether the enrolled face is of an old form that must be enrolled again.
bool face_needs_reenrol(core::Core& core);

// The entries of the data folder's "intruders" whose names count as photos taken after `seen_at`
// (is_unseen_intruder_name in intruders.hpp), whatever their kind or extension; 0 when it cannot
// be listed.
std::uint64_t unseen_intruder_count(const std::filesystem::path& data_dir, std::uint64_t seen_at);

}  // namespace kelvaris::unlock
