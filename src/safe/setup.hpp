// Making a Safe and taking one back: the pending setup with its ten-minute life (seal_setup
// wraps the key under the answers and the recovery code), the recovery kit (its text, reading it,
// saving it with read-back), and the recovery with kit, code and authenticator.
//
// The functions marked "under the state mutex" take the inner record their caller holds.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/core.hpp"
#include "core/state/safe.hpp"
#include "crypto/secret.hpp"
#include "safe/error.hpp"
#include "safe/gate.hpp"
#include "safe/keys.hpp"
#include "safe/kit_text.hpp"

namespace kelvaris::safe {

inline constexpr std::uint64_t kSetupLifetimeMs = 600000;
inline constexpr std::size_t kMaxDroppedEntries = 8;

inline constexpr std::string_view kSetupGoneText =
    "This setup has timed out or the Safe locked. Start again (after a recovery: recover again).";
inline constexpr std::string_view kFinishingText =
    "\u201cOpen my Safe\u201d is finishing this right now (after a recovery: re-encrypting every file under "
    "the "
    "new key). Wait until it is done.";

// ---- the pending setup (setup.cpp), under the state mutex ---------------------------------------

// A setup of a new Safe begun at `now`: a new Safe id and Safe key, and an authenticator secret
// whose entry name is none of `avoid`; nothing confirmed or sealed yet.
core::PendingSetup new_pending_setup(const std::vector<std::string>& avoid, std::uint64_t now);
SafeResult<core::PendingSetup*> current_setup(core::SafeInner& inner, std::uint64_t now);
// Refused with the "finishing" text while a setup finishes.
SafeResult<core::PendingSetup*> setup_for_change(core::SafeInner& inner, std::uint64_t now);
void drop_pending_setup(core::SafeInner& inner);
void remember_dropped_entry(core::SafeInner& inner, std::string_view entry, bool reset);

// The blocking task of `safe_setup_seal`: the recovery code in display form, or the refusal.
Expected<crypto::SecretString, std::string> seal_setup(core::Core& core, const SafeSecrets& secrets);

// Tests only: called by seal_setup between its two turns under the state mutex, where the slow
// work runs, so a test can change the setup meanwhile. Empty in the product.
void set_seal_test_hook(std::function<void()> hook);

// ---- the recovery kit (kit.cpp; the text and its reader in kit_text.hpp) -------------------

inline constexpr std::uint64_t kMaxKitFileBytes = 65536;

SafeResult<void> write_recovery_kit(core::Core& core, const std::filesystem::path& destination,
                                    std::uint64_t now);
// Any of "index.sealed", "index.sealed.bak", "index.next.sealed", "gate.sealed", "blobs".
bool safe_files_present(const std::filesystem::path& folder);
// A kit file picked for a recovery: at most 64 KiB of UTF-8 that reads as a kit; the text, or the
// refusal ("That is not a Kelvaris Safe recovery kit." for a file that cannot be used).
Expected<crypto::SecretString, std::string> read_kit_file(const std::filesystem::path& path);

// ---- recovery (recover.cpp) ----------------------------------------------------------------------

// The blocking task of `safe_recover`: the enrolment of the new authenticator entry, or the text.
Expected<Enrolment, std::string> recover_safe(core::Core& core, std::string_view kit_text,
                                              std::string_view recovery_code, std::string_view totp_code);

}  // namespace kelvaris::safe
