// Core's part for the Safe: its folder, its keyring handle, and behind the state mutex everything
// that changes while the program runs (the attempt throttle, the unlock attempt, a setup under
// way, the open session with its key and index, the generation counter). The records here are
// data only; the rules over them are the safe feature's (src/safe/).
//
// Locks, in this order: `open_lock` (no data: serialises opening the store, finishing a setup and
// the end of an export), then `throttle_save_lock`, then `inner` (the state mutex). `moving_files`,
// `picked_kit` and `cut_short` each have a lock of their own, taken alone. Under `inner` only short copies,
// swaps and the small throttle writes happen: never a key derivation, a keyring call other than the
// throttle's copy, a blob, or a wait for the main thread. The atomics are read and written without any lock.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/locked.hpp"
#include "core/state/vault.hpp"
#include "crypto/secret.hpp"
#include "platform/clipboard.hpp"
#include "platform/clock.hpp"
#include "platform/credential_store.hpp"

namespace kelvaris::core {

// ---- the header "safe.json" -------------------------------------------------------------------

// Argon2id settings of the wrapped Safe key.
struct KdfParams {
    std::uint32_t m_kib = 262144;
    std::uint32_t t = 4;
    std::uint32_t p = 1;

    bool operator==(const KdfParams&) const = default;
};

struct Header {
    std::uint32_t version = 1;
    std::string id;                // 24 lower-case hexadecimal digits
    std::uint64_t created_at = 0;  // epoch ms
    KdfParams kdf;
    std::string salt;          // Base64 of 16 bytes
    std::string wrapped_sk;    // Base64 of 72 bytes ("wrappedSk")
    std::string device_check;  // Base64 of 16 bytes ("deviceCheck")

    bool operator==(const Header&) const = default;
};

// ---- the recovery kit ----------------------------------------------------------------------------

struct Kit {
    std::uint32_t v = 1;
    std::string id;
    std::string wrap;           // Base64 of the 106-byte wrapped key
    std::string totp;           // Base64 of the 61-byte sealed authenticator secret
    std::uint64_t created = 0;  // epoch seconds

    bool operator==(const Kit&) const = default;
};

// ---- the index "index.sealed" ------------------------------------------------------------------

enum class Media : std::uint8_t { photo, video, other };

struct FileRec {
    std::string id;  // "f-" and 16 lower-case hexadecimal digits
    std::string rel;
    std::uint64_t size = 0;
    std::string blob;
    Media media = Media::other;
    std::optional<std::string> moving_from;  // "movingFrom"
    std::optional<std::string> rotating_to;  // "rotatingTo"
    bool damaged = false;

    bool operator==(const FileRec&) const = default;
};

struct Left {
    std::uint64_t files = 0;
    std::string from;

    bool operator==(const Left&) const = default;
};

struct Item {
    std::string id;  // "i-" and 16 lower-case hexadecimal digits
    std::string name;
    EntryKind kind = EntryKind::file;
    std::uint64_t added_at = 0;  // "addedAt", epoch ms
    std::vector<FileRec> files;
    bool recovered = false;
    std::optional<Left> left;

    bool operator==(const Item&) const = default;
};

// A login's secret texts wipe themselves when released.
struct Login {
    std::string id;
    std::string title;
    std::string url;
    crypto::SecretString username;
    crypto::SecretString password;
    crypto::SecretString notes;
    std::optional<crypto::SecretString> totp_secret;  // "totpSecret"
    std::uint64_t updated = 0;                        // epoch ms

    bool operator==(const Login&) const = default;
};

struct Interrupted {
    std::string name;
    std::uint64_t left = 0;
    std::string from;

    bool operator==(const Interrupted&) const = default;
};

struct Index {
    std::uint32_t version = 1;
    std::vector<Item> items;
    std::vector<Login> logins;
    std::vector<Interrupted> interrupted;
    std::vector<std::string> damaged;

    bool operator==(const Index&) const = default;
};

// ---- the attempt throttle --------------------------------------------------------------------------

struct Throttle {
    std::uint32_t failures = 0;
    std::uint64_t locked_until_ms = 0;  // "lockedUntilMs", wall clock
    std::uint64_t last_failure_ms = 0;  // "lastFailureMs", wall clock
    // Wall and monotonic milliseconds at the latest failure of this run; never stored.
    std::optional<std::pair<std::uint64_t, std::uint64_t>> anchor;

    bool operator==(const Throttle&) const = default;
};

// ---- what lives behind the state mutex ---------------------------------------------------------

struct UnlockAttempt {
    std::string id;  // "sa-" and 24 lower-case hexadecimal digits
    std::uint64_t started = 0;
    std::uint32_t photo_requests = 0;
    bool face_ok = false;
    bool code_ok = false;
};

// A setup or a re-set after a recovery, between its commands. Its keys and secret wipe themselves.
struct PendingSetup {
    std::optional<std::uint64_t> confirmed_step;
    std::string safe_id;
    crypto::SecretBytes secret;  // the 20-byte authenticator secret
    std::vector<Kit> superseded_kits;
    std::optional<std::pair<Header, Kit>> sealed;
    std::optional<std::string> old_entry;
    crypto::Key32 safe_key;
    std::uint64_t started = 0;
    bool reset = false;
    std::optional<crypto::Key32> old_safe_key;
    bool kit_saved = false;
};

// The open Safe. Dropping it wipes the key, the token and the logins' secret texts.
struct SafeSession {
    Index index;
    crypto::SecretString token;  // 48 lower-case hexadecimal digits
    crypto::Key32 key;
    std::uint64_t generation = 0;
};

struct DroppedNotice {
    std::string entry;
    bool reset = false;

    bool operator==(const DroppedNotice&) const = default;
};

enum class Finishing : std::uint8_t { none, setup, recovery };

struct SafeInner {
    Throttle throttle;
    std::optional<PendingSetup> pending;
    std::vector<std::string> dropped_entries;  // at most 8, oldest first
    std::optional<UnlockAttempt> attempt;
    std::optional<SafeSession> session;
    std::optional<DroppedNotice> dropped;
    std::uint64_t generation = 0;
    Finishing finishing = Finishing::none;
};

// ---- moves into the Safe and the clipboard -------------------------------------------------------

// What a move into the Safe did; kept as the cut-short notice when the Safe locked under it.
struct MoveSummary {
    std::uint64_t moved = 0;
    std::vector<std::string> failed;
    std::uint64_t skipped = 0;
    std::uint64_t left = 0;
    std::vector<std::string> left_in;  // "leftIn"
    bool locked = false;
    std::vector<std::string> stopped;
    std::uint64_t deleted = 0;

    bool operator==(const MoveSummary&) const = default;
};

// The last copy of a login's field: which copy, and the SHA-256 of its text (never the text).
struct CopiedText {
    std::uint64_t generation = 0;
    std::array<std::uint8_t, 32> digest{};

    bool operator==(const CopiedText&) const = default;
};

struct SafeState {
    SafeState(std::filesystem::path folder_in, std::shared_ptr<platform::CredentialStore> keychain_in,
              std::shared_ptr<platform::Clock> clock_in, Throttle throttle)
        : folder(std::move(folder_in)), keychain(std::move(keychain_in)), clock(std::move(clock_in)) {
        inner.with([&](SafeInner& state) { state.throttle = throttle; });
    }

    const std::filesystem::path folder;                         // "Kelvaris Safe"
    const std::shared_ptr<platform::CredentialStore> keychain;  // "safe-device", "safe-attempt-guard"
    const std::shared_ptr<platform::Clock> clock;               // wall and monotonic time
    Locked<SafeInner> inner;                                    // the state mutex
    Locked<std::set<std::string>> moving_files;   // FileRec ids a move into the Safe has in hand
    std::atomic<std::uint64_t> last_activity{0};  // epoch ms of the last Safe activity
    std::atomic<std::uint64_t> open_dialogs{0};   // Safe file dialogs open now
    KdfParams kdf_defaults;                       // for new wrappings; tests make it cheap
    std::mutex open_lock;
    std::mutex throttle_save_lock;          // orders the throttle's writes; taken before `inner`
    std::atomic<bool> page_visible{false};  // the Safe page is on screen
    // The text of the recovery kit picked for a recovery, until used or the Safe locks.
    Locked<std::optional<crypto::SecretString>> picked_kit;
    std::atomic<std::uint64_t> moves_running{0};   // moves into the Safe running now
    Locked<std::optional<MoveSummary>> cut_short;  // the notice of a move the Safe's lock cut short

    // The clipboard, taken on the main thread only (it is never held while waiting for anything),
    // always before `last_copy`. Empty when the program has no clipboard.
    Locked<std::shared_ptr<platform::Clipboard>> clipboard;
    std::atomic<std::uint64_t> copy_counter{0};  // copies made since start; a copy's generation
    Locked<std::optional<CopiedText>> last_copy;
};

}  // namespace kelvaris::core
