// Opening the Safe: the answer check of an unlock attempt (unlock_safe), and bringing the Safe
// folder into a consistent state under a key (open_store): committing or rolling back a re-set,
// loading the index (an unreadable one set aside), clearing temporary files, settling moves cut
// short, the re-keying pass, and adopting blobs no record names. Finishing a setup or a re-set
// (finish_setup) writes the Safe and opens it.
//
// open_store and commit_pending_index run with the open lock held and the state mutex not held.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/core.hpp"
#include "core/state/safe.hpp"
#include "crypto/secret.hpp"
#include "safe/error.hpp"
#include "safe/keys.hpp"

namespace kelvaris::safe {

// The page's SafeVerifyResult.
struct VerifyResult {
    bool ok = false;
    std::optional<std::string> reason;  // "invalid", "noAttempt", "outOfOrder", "notThisComputer",
                                        // "lockedOut", "wrongAnswers", ...
    std::optional<std::string> message;
    bool capture_intruder = false;
    std::uint64_t retry_after_ms = 0;

    bool operator==(const VerifyResult&) const = default;
};

// The blocking answer check of `safe_unlock`.
VerifyResult unlock_safe(core::Core& core, std::string_view attempt_id, const SafeSecrets& secrets,
                         bool capture_intruder);

SafeResult<void> commit_pending_index(core::SafeState& state, const crypto::Key32& key);
SafeResult<core::Index> open_store(core::SafeState& state, const crypto::Key32& key, std::uint64_t now);

// ---- re-keying (rotate.cpp) ---------------------------------------------------------------------

// 32-byte keys in order; a shorter tail is ignored. The keys wipe themselves.
std::vector<crypto::Key32> split_keys(std::span<const std::uint8_t> journal);

// The previous keys of a rotation under way: std::nullopt when "rotate.sealed" does not exist (no
// pass). A journal that does not open under `key` is taken back from "rotate.prev.sealed" when
// that opens (Io when the rename fails); otherwise it is logged and the pass runs with no keys.
SafeResult<std::optional<std::vector<crypto::Key32>>> read_journal(const std::filesystem::path& folder,
                                                                   const crypto::Key32& key);

// Whether the blob opens under the key (its header reads).
bool blob_opens(const crypto::Key32& key, const std::filesystem::path& blob);

// The pass inside open_store when "rotate.sealed" exists: re-encrypts every stored file that
// does not open under `key` from the journal's keys, saving the index as it goes. It ends the
// rotation (deletes "rotate.sealed") only when no file failed and no blob in "blobs" still opens
// under a journal key alone. It never deletes a set-aside "index.sealed.unreadable-*". True when
// it saved the index as it leaves it.
SafeResult<bool> rekey_pass(core::SafeState& state, const crypto::Key32& key,
                            const std::vector<crypto::Key32>& journal, core::Index& index);

// The blocking task of "Open my Safe": an error text or nothing.
Expected<void, std::string> finish_setup(core::Core& core);

}  // namespace kelvaris::safe
