/*
 * Guards Core's setup session slot so that every helper takes the session lock once and changes
 * the closed flag only under it. take_session_to_finish and put_back_unfinished bracket a finish:
 * taking closes the slot, so change_open_slot refuses restores, and a failed finish reopens it.
 */
#include "setup/session.hpp"

#include <string>
#include <utility>

namespace kelvaris::setup {

Expected<crypto::Key32, std::string> copy_session_key(core::Core& core) {
    return core.setup.session.with(
        [](const std::optional<core::SetupSession>& session) -> Expected<crypto::Key32, std::string> {
            if (!session) return unexpected(std::string(kNotStarted));
            return session->vault_key;
        });
}

bool session_slot_closed(core::Core& core) {
    // Read under the session lock so the answer agrees with a take or put back in progress.
    return core.setup.session.with(
        [&](const std::optional<core::SetupSession>&) { return core.setup.session_closed.load(); });
}

std::optional<core::SetupSession> take_session_to_finish(core::Core& core) {
    return core.setup.session.with([&](std::optional<core::SetupSession>& session) {
        if (!session) return std::optional<core::SetupSession>{};
        core.setup.session_closed = true;
        return std::exchange(session, std::nullopt);
    });
}

void put_back_unfinished(core::Core& core, core::SetupSession session) {
    core.setup.session.with([&](std::optional<core::SetupSession>& slot) {
        slot = std::move(session);
        core.setup.session_closed = false;
    });
}

}  // namespace kelvaris::setup
