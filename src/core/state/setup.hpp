// Core's part for settings and first-run setup.
//
// Locks: `settings` has a reader/writer lock, every other field its own mutex. Under a lock:
// copy in or out, compare, swap; never a file, keyring or key-derivation step (those run on a
// copy, and the result is stored only if the state they started from still holds). The one
// exception is `settings_writes`, which exists to order file writes (see there).
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>

#include "core/locked.hpp"
#include "core/meta.hpp"
#include "core/settings.hpp"
#include "crypto/secret.hpp"
#include "krvault/key.hpp"

namespace kelvaris::core {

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

struct SetupState {
    explicit SetupState(Settings loaded, std::optional<Meta> meta)
        : settings(std::move(loaded)), setup_meta(std::move(meta)) {}

    // Always normalised; changed only through the settings commands.
    SharedLocked<Settings> settings;
    // Serialises the writers of the settings: a writer holds it from saving "settings.json"
    // through putting the record in force and switching the start-at-login and file-manager
    // entries, so that the file, `settings` and those entries end on one record. Held across
    // those file writes by design; never taken on the main thread, never held while waiting
    // for it, and `settings` is taken inside it, never the other way round.
    std::mutex settings_writes;
    // Present exactly when setup is done.
    SetupRecord setup_meta;
    // The setup in progress; at most one.
    Locked<std::optional<SetupSession>> session;
    // Set when setup_finish takes the session and cleared only when it puts it back: while a
    // finish runs and once it has succeeded, no new session may appear beside the finished one.
    // Written and read only while holding `session`'s lock.
    std::atomic<bool> session_closed{false};
    // A new recovery key that the page has not yet closed.
    Locked<std::optional<crypto::SecretString>> recovery_waiting;
    // Orders the makers of a new recovery key: one holds it from making the key through
    // replacing "recovery.wrap", its keyring mirror and `recovery_waiting`, so the key a maker
    // answers is the key stored. Held across those writes by design, on the blocking pool only;
    // the other locks of this part are taken inside it, never the other way round.
    std::mutex recovery_writes;
    // Recovery keys made since start; a maker that waited while another made one takes that key.
    std::atomic<std::uint64_t> recovery_keys_made{0};
};

}  // namespace kelvaris::core
