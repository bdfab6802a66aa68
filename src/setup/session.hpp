// The setup session in Core's setup part, as the setup commands share it: each copies out what
// it needs under the session lock and never holds that lock across slow work.
#pragma once

#include <optional>
#include <string_view>

#include "base/expected.hpp"
#include "core/core.hpp"

namespace kelvaris::setup {

inline constexpr std::string_view kNotStarted = "setup has not started";
// setup_begin's and the restores' refusal once setup is done (setup_finish says it shorter).
inline constexpr std::string_view kAlreadySetUpLong = "Kelvaris is already set up";
// The keyring holds another vault's key: nothing of the session replaces it.
inline constexpr std::string_view kDifferentVault =
    "This kit belongs to a different vault than the one on this computer. Kelvaris will not replace it.";

// A copy of the session's vault key; "setup has not started" without a session.
Expected<crypto::Key32, std::string> copy_session_key(core::Core& core);

}  // namespace kelvaris::setup
