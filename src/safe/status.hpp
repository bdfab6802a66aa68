// The Safe's state as the status command and the update check read it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "core/state/safe.hpp"
#include "crypto/secret.hpp"

namespace kelvaris::safe {

struct AttemptView {
    std::string id;
    bool face_ok = false;
    bool code_ok = false;

    bool operator==(const AttemptView&) const = default;
};

struct SafeStatus {
    bool exists = false;
    bool open = false;
    bool other_computer = false;
    std::uint64_t retry_after_ms = 0;
    bool setup_in_progress = false;
    core::Finishing finishing = core::Finishing::none;
    bool leftover = false;
    std::optional<AttemptView> attempt;
    std::optional<core::DroppedNotice> dropped;
    std::optional<std::string> entry;
    // The keyring failed (locked or not answering) while checking the device: not another computer.
    std::optional<std::string> keychain_error;

    bool operator==(const SafeStatus&) const = default;
};

SafeStatus read_safe_status(core::SafeState& state, std::uint64_t now);
std::uint64_t safe_generation(core::SafeState& state);
// close_safe on the state alone (the feature's close_safe(Core&) calls it).
bool close_safe_state(core::SafeState& state);
void forget_copied_text(std::optional<crypto::SecretString>& text);
// The access token of an open session: 48 lower-case hexadecimal digits from 24 random bytes,
// never in a buffer that is not wiped.
crypto::SecretString new_session_token();

}  // namespace kelvaris::safe
