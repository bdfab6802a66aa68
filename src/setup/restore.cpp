#include "setup/restore.hpp"

#include <algorithm>
#include <filesystem>
#include <string_view>
#include <utility>
#include <vector>

#include "core/access.hpp"
#include "core/attempt_guard.hpp"
#include "core/credentials.hpp"
#include "core/meta.hpp"
#include "krvault/atomic_file.hpp"
#include "krvault/io.hpp"
#include "krvault/key.hpp"
#include "setup/blocking.hpp"
#include "setup/kit.hpp"
#include "setup/recovery.hpp"
#include "setup/session.hpp"
#include "unlock/unlock.hpp"
#include "vault/vault.hpp"

namespace kelvaris::setup {
namespace {

using commands::Call;
using commands::Json;
using commands::Reply;

constexpr std::string_view kKitHint =
    "Pick the \u201cKelvaris recovery kit.txt\u201d file you saved at setup.";
constexpr std::string_view kCannotOpen = "That file could not be opened. ";
constexpr std::string_view kNotAKit = "That file is not a Kelvaris recovery kit. ";
constexpr std::string_view kNoBackup =
    "That file has no vault backup in it, so it is not a Kelvaris recovery kit. ";
constexpr std::string_view kNoRecoveryData =
    "There is no Kelvaris recovery data on this computer. Pick the recovery kit file you saved at setup "
    "\u2014 \u201cKelvaris recovery kit.txt\u201d.";
constexpr std::string_view kNotARecoveryKey =
    "That is not a recovery key: it has 24 letters and digits, like XXXX-XXXX-XXXX-XXXX-XXXX-XXXX.";
constexpr std::string_view kKeyDoesNotOpen = "That recovery key does not open this vault backup.";
constexpr std::string_view kPinGone =
    "Kelvaris's PIN is not on this computer any more. Use your recovery key and the kit file you saved at "
    "setup.";
constexpr std::string_view kPinForm = "Enter the PIN you used to unlock Kelvaris (6 digits or more).";
constexpr std::string_view kWrongPin = "That PIN isn't right.";

std::string with_hint(std::string_view refusal) {
    std::string text(refusal);
    text += kKitHint;
    return text;
}

// The kit as the page named it. The name may be a link the user picked, but what is read must
// be a regular file, as the opened descriptor says: a FIFO or a device is never waited on, and
// no more than one byte beyond a kit's largest size is read.
Expected<KitContents, std::string> read_kit_file(const std::string& path) {
    auto file = krvault::File::open_existing(path, krvault::Follow::links);
    if (!file) return unexpected(with_hint(kCannotOpen));
    const auto status = file->status();
    if (!status || status->type != krvault::FileType::regular) return unexpected(with_hint(kCannotOpen));
    crypto::SecretString text(kMaxKitSize + 1, '\0');
    const auto read = file->read_up_to({reinterpret_cast<std::uint8_t*>(text.data()), text.size()});
    if (!read) return unexpected(with_hint(kCannotOpen));
    text.resize(*read);
    auto kit = read_kit(text.view());
    if (!kit) return unexpected(with_hint(kit.error() == KitProblem::not_a_kit ? kNotAKit : kNoBackup));
    return std::move(*kit);
}

// Charges the shared guard for one try, as the lock screen's PIN and recovery key do.
Expected<void, std::string> charge_restore_attempt(core::Core& core, std::uint64_t now) {
    const core::Charge charge = unlock::charge_guard(core, unlock::GuardUse::shared, now);
    if (!charge.refused) return {};
    const std::uint64_t seconds = charge.retry_ms / 1000 + (charge.retry_ms % 1000 != 0 ? 1 : 0);
    return unexpected("Too many attempts. Try again in " + std::to_string(seconds) + " s.");
}

void clear_restore_attempts(core::Core& core) {
    core.unlock.attempt_guard.set(core::Guard{});
    core::save_guard(core);
}

struct RestoredKey {
    crypto::SecretString display_key;
    crypto::Key32 vault_key;
    krvault::WrappedKey wrapped{};  // the copy that opened
};

// The blocking part of restore_vault: reads the kit (or the local copy), checks the key's
// form, charges the guard and unwraps. The guard is not cleared here: the caller does it once
// the key proves to be this computer's.
Expected<RestoredKey, std::string> restore_from_kit(core::Core& core,
                                                    const std::optional<std::string>& kit_path,
                                                    const crypto::SecretString& typed) {
    const std::uint64_t now = core.services.clock->now_ms();
    std::vector<std::uint8_t> blob;
    crypto::SecretString key_text;
    if (kit_path) {
        auto kit = read_kit_file(*kit_path);
        if (!kit) return unexpected(std::move(kit).error());
        blob = std::move(kit->backup);
        key_text = crypto::SecretString(key_to_try(typed.view(), kit->key));
    } else {
        auto local = core::load_recovery_wrap(core.data_dir, *core.services.credentials);
        if (!local) return unexpected(std::string(kNoRecoveryData));
        blob = std::move(*local);
        key_text = typed;
    }
    const auto canonical = krvault::parse_recovery_key(key_text.view());
    if (!canonical) return unexpected(std::string(kNotARecoveryKey));
    if (auto charged = charge_restore_attempt(core, now); !charged)
        return unexpected(std::move(charged).error());
    auto vault_key = krvault::unwrap_key(blob, canonical->view());
    if (!vault_key) return unexpected(std::string(kKeyDoesNotOpen));
    RestoredKey restored{krvault::format_recovery_key(canonical->view()), std::move(*vault_key), {}};
    // A wrapped key that opened has exactly the wrapped form's size.
    std::copy_n(blob.begin(), restored.wrapped.size(), restored.wrapped.begin());
    return restored;
}

// The blocking part of restore_with_pin: the PIN must open the keyring's PIN copy and give the
// key the keyring holds, when it holds one.
Expected<crypto::Key32, std::string> check_restore_pin(core::Core& core,
                                                       const std::vector<std::uint8_t>& pin_wrap,
                                                       const std::optional<crypto::Key32>& stored_key,
                                                       const crypto::SecretString& pin) {
    const bool digits = std::all_of(pin.begin(), pin.end(), [](char c) { return c >= '0' && c <= '9'; });
    if (pin.size() < 6 || !digits) return unexpected(std::string(kPinForm));
    if (auto charged = charge_restore_attempt(core, core.services.clock->now_ms()); !charged) {
        return unexpected(std::move(charged).error());
    }
    auto key = krvault::unwrap_key(pin_wrap, pin.view());
    if (!key || (stored_key && !crypto::constant_time_equal(key->span(), stored_key->span()))) {
        return unexpected(std::string(kWrongPin));
    }
    clear_restore_attempts(core);
    return std::move(*key);
}

// After setup: puts back what the computer lost, never replacing a stored key or file.
Expected<void, std::string> put_back_after_setup(core::Core& core, const RestoredKey& restored,
                                                 bool key_stored) {
    auto& store = *core.services.credentials;
    if (!key_stored) {
        if (auto saved = core::store_credential(store, core::kVaultKeyEntry, restored.vault_key.span());
            !saved) {
            return unexpected(std::move(saved).error());
        }
    }
    const auto wrap_path = core::recovery_wrap_path(core.data_dir);
    const auto present = krvault::path_status(wrap_path);
    if (!present && present.error() == std::errc::no_such_file_or_directory) {
        if (auto written = krvault::write_atomic(wrap_path, restored.wrapped); !written) {
            return unexpected(written.error().message());
        }
        core::mirror_recovery_wrap(store, restored.wrapped);
    }
    // The keyring holds this key now: it goes in with its list, and one held already is only compared.
    (void)vault::put_key_in_place(core, restored.vault_key, true);
    return {};
}

// Replaces whatever session there is (its key is zeroed as it goes) with the restored one;
// false once a finish has taken or completed the setup, which no restore may seed again.
bool seed_restored_session(core::Core& core, core::SetupSession restored) {
    return change_open_slot(
        core, [&](std::optional<core::SetupSession>& session) { session = std::move(restored); });
}

}  // namespace

asio::awaitable<Reply> restore_vault(Call call, std::optional<std::string> kit_path,
                                     crypto::SecretString typed_key) {
    core::Core& core = *call.core;
    if (core::is_setup_done(core.setup.setup_meta) && !core::require_unlocked(core)) {
        // A locked session may still put back a key the computer lost, but not trade one it has.
        const bool key_in_memory = core.unlock.vault_key.with(
            [](const std::optional<crypto::Key32>& key) { return key.has_value(); });
        if (key_in_memory) co_return unexpected(std::string(core::kLockedRefusal));
    }
    auto work = [&] { return restore_from_kit(core, kit_path, typed_key); };
    auto restored = co_await on_blocking_pool(core, work);
    if (!restored) co_return unexpected(std::move(restored).error());

    const auto stored = core::load_vault_key(*core.services.credentials);
    if (!stored) co_return unexpected(stored.error());
    if (*stored && !crypto::constant_time_equal((*stored)->span(), restored->vault_key.span())) {
        co_return unexpected(std::string(kDifferentVault));
    }
    // Only a key accepted as this computer's ends the run of failed tries.
    clear_restore_attempts(core);

    if (core::is_setup_done(core.setup.setup_meta)) {
        if (auto put = put_back_after_setup(core, *restored, stored->has_value()); !put) {
            co_return unexpected(std::move(put).error());
        }
    } else {
        core::SetupSession session;
        session.recovery = core::RecoveryCopy{restored->display_key, restored->wrapped};
        session.vault_key = restored->vault_key;
        session.restored = true;
        if (!seed_restored_session(core, std::move(session)))
            co_return unexpected(std::string(kAlreadySetUpLong));
    }
    co_return Json{{"recoveryKey", restored->display_key.view()}};
}

asio::awaitable<Reply> restore_with_pin(Call call, crypto::SecretString pin) {
    core::Core& core = *call.core;
    if (core::is_setup_done(core.setup.setup_meta)) co_return unexpected(std::string(kAlreadySetUpLong));
    auto& store = *core.services.credentials;
    auto pin_wrap = core::load_pin_wrap(store);
    if (!pin_wrap) co_return unexpected(std::move(pin_wrap).error());
    if (!*pin_wrap) co_return unexpected(std::string(kPinGone));
    // Without "vault-key" (a setup that stopped before storing it, or an entry removed since),
    // the PIN copy in this user's keyring is this computer's, and the key it opens is taken.
    auto stored = core::load_vault_key(store);
    if (!stored) co_return unexpected(std::move(stored).error());

    auto work = [&] { return check_restore_pin(core, **pin_wrap, *stored, pin); };
    auto key = co_await on_blocking_pool(core, work);
    if (!key) co_return unexpected(std::move(key).error());
    core::SetupSession session;
    session.vault_key = *key;
    session.restored = true;
    if (!seed_restored_session(core, std::move(session)))
        co_return unexpected(std::string(kAlreadySetUpLong));
    co_return Json(nullptr);
}

}  // namespace kelvaris::setup
