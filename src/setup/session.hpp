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

// Runs `change` on the session slot unless a finish has taken the session or succeeded (the
// slot is closed); false then, and nothing changes. The one way a session comes into the slot.
template <class Change>
bool change_open_slot(core::Core& core, Change&& change) {
    return core.setup.session.with([&](std::optional<core::SetupSession>& session) {
        if (core.setup.session_closed) return false;
        change(session);
        return true;
    });
}

// Whether a finish has taken the session or succeeded.
bool session_slot_closed(core::Core& core);
// Takes the session out for setup_finish and closes the slot; none when there is no session.
std::optional<core::SetupSession> take_session_to_finish(core::Core& core);
// A finish that failed puts its session back and opens the slot again; any session that
// appeared meanwhile is dropped, its secrets zeroed.
void put_back_unfinished(core::Core& core, core::SetupSession session);

}  // namespace kelvaris::setup
