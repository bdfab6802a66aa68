#include "setup/session.hpp"

#include <string>

namespace kelvaris::setup {

Expected<crypto::Key32, std::string> copy_session_key(core::Core& core) {
    return core.setup.session.with(
        [](const std::optional<core::SetupSession>& session) -> Expected<crypto::Key32, std::string> {
            if (!session) return unexpected(std::string(kNotStarted));
            return session->vault_key;
        });
}

}  // namespace kelvaris::setup
