// Making a recovery key, and replacing the current one from the settings page.
#include <utility>

#include "core/access.hpp"
#include "core/atomic_file.hpp"
#include "core/credentials.hpp"
#include "core/meta.hpp"
#include "setup/recovery.hpp"

namespace kelvaris::setup {

Expected<MadeRecoveryKey, std::string> make_recovery_key(const crypto::Key32& vault_key) {
    const crypto::SecretString key = krvault::generate_recovery_key();
    auto wrapped = krvault::wrap_key(vault_key.span(), key.view());
    if (!wrapped) return unexpected(wrapped.error().message());
    return MadeRecoveryKey{krvault::format_recovery_key(key.view()), *wrapped};
}

Expected<crypto::SecretString, std::string> regenerate_recovery_key(core::Core& core,
                                                                    const crypto::Key32& vault_key,
                                                                    const RecoveryKeyMaker& make) {
    auto made = make(vault_key);
    if (!made) return unexpected(std::move(made).error());
    // Whoever locked the session meanwhile did not agree to a new key.
    if (!core.unlock.unlocked.load()) return unexpected(std::string(core::kLockedRefusal));
    if (auto written = core::write_atomic(core::recovery_wrap_path(core.data_dir), made->wrapped); !written) {
        return unexpected(written.error().message());
    }
    const std::uint64_t now = core.services.clock->now_ms();
    core.setup.setup_meta.with([&](std::optional<core::Meta>& meta) {
        if (!meta) return;
        meta->recovery_created_at = now;
        meta->recovery_last_used_at.reset();
        // A failed write leaves the record in memory with the new times.
        (void)core::save_meta(core.data_dir, *meta);
    });
    return std::move(made->display_key);
}

}  // namespace kelvaris::setup
