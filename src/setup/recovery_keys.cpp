// Making a recovery key, and replacing the current one from the settings page.
#include <utility>

#include "core/access.hpp"
#include "core/atomic_file.hpp"
#include "core/credentials.hpp"
#include "core/meta.hpp"
#include "krvault/atomic_file.hpp"
#include "setup/recovery.hpp"

namespace kelvaris::setup {

Expected<MadeRecoveryKey, std::string> make_recovery_key(const crypto::Key32& vault_key) {
    const crypto::SecretString key = krvault::generate_recovery_key();
    auto wrapped = krvault::wrap_key(vault_key.span(), key.view());
    if (!wrapped) return unexpected(wrapped.error().message());
    return MadeRecoveryKey{krvault::format_recovery_key(key.view()), *wrapped};
}

namespace {

// Replaces "recovery.wrap", the setup record's times and the keyring's mirror with the new key's.
Expected<void, std::string> store_new_key(core::Core& core, const MadeRecoveryKey& made) {
    const auto file = core::recovery_wrap_path(core.data_dir);
    if (auto written = krvault::write_atomic(file, made.wrapped); !written)
        return unexpected(written.error().message());
    const std::uint64_t now = core.services.clock->now_ms();
    core.setup.setup_meta.with([&](std::optional<core::Meta>& meta) {
        if (!meta) return;
        meta->recovery_created_at = now;
        meta->recovery_last_used_at.reset();
        // A failed write leaves the record in memory with the new times.
        (void)core::save_meta(core.data_dir, *meta);
    });
    // The mirror follows the file as it now is on disk; a file that cannot be read back leaves
    // no mirror, so that no copy of an older key lingers in the keyring.
    auto& store = *core.services.credentials;
    const auto back = core::read_whole_file(file, krvault::Follow::never);
    if (back && *back) {
        core::mirror_recovery_wrap(store, crypto::as_bytes(**back));
    } else {
        (void)core::delete_keychain_recovery_wrap(store);
    }
    return {};
}

}  // namespace

void forget_waiting_key(std::optional<crypto::SecretString>& waiting) {
    if (waiting) crypto::secure_zero(waiting->data(), waiting->capacity());
    waiting.reset();
}

Expected<crypto::SecretString, std::string> regenerate_recovery_key(core::Core& core,
                                                                    const crypto::Key32& vault_key,
                                                                    std::uint64_t made_when_asked,
                                                                    const RecoveryKeyMaker& make) {
    const std::lock_guard writing(core.setup.recovery_writes);
    // Asked at the same time as another: the key that one made is the answer to both, so that
    // no answer shows a key that the next one replaced at once.
    if (core.setup.recovery_keys_made.load() != made_when_asked) {
        if (auto current = core.setup.recovery_waiting.get()) return std::move(*current);
    }
    auto made = make(vault_key);
    if (!made) return unexpected(std::move(made).error());
    // Whoever locked the session meanwhile did not agree to a new key.
    if (!core.unlock.unlocked.load()) return unexpected(std::string(core::kLockedRefusal));
    if (auto stored = store_new_key(core, *made); !stored) return unexpected(std::move(stored).error());
    core.setup.recovery_waiting.with([&](std::optional<crypto::SecretString>& waiting) {
        forget_waiting_key(waiting);
        waiting = made->display_key;
    });
    ++core.setup.recovery_keys_made;
    return std::move(made->display_key);
}

}  // namespace kelvaris::setup
