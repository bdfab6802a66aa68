#include "app/status.hpp"

#include <sys/stat.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "app/identity.hpp"
#include "app/main_window.hpp"
#include "applock/applock.hpp"
#include "core/credentials.hpp"
#include "core/data_files.hpp"
#include "core/meta.hpp"
#include "core/pause.hpp"
#include "unlock/unlock.hpp"
#include "vault/vault.hpp"

namespace kelvaris::app {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

bool has_metadata(const fs::path& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0;
}

// The keyring as one status sees it: once a read finds that the keyring does not answer, the
// reads after it get that failure at once, as a locked keyring fails them all, so that a status
// waits for the keyring's bound at most once.
class OneLook final : public platform::CredentialStore {
  public:
    explicit OneLook(platform::CredentialStore& store) : store_(store) {}

    Expected<std::optional<crypto::SecretString>, std::string> read(std::string_view entry) override {
        if (silent_) return unexpected(*silent_);
        auto read = store_.read(entry);
        if (!read && platform::no_answer_in(read.error())) silent_ = read.error();
        return read;
    }
    // A status only reads.
    Expected<void, std::string> write(std::string_view, std::string_view) override {
        return unexpected(std::string("a status writes nothing"));
    }
    Expected<void, std::string> remove(std::string_view) override {
        return unexpected(std::string("a status removes nothing"));
    }

  private:
    platform::CredentialStore& store_;
    std::optional<std::string> silent_;
};

// What only the keyring and the folders can tell, read before any lock of Core is taken.
struct OnDisk {
    bool face_enrolled = false;
    std::uint64_t unseen_intruders = 0;
    bool existing_vault = false;
    bool recovery_here = false;
    bool pin_restore = false;
};

OnDisk read_on_disk(core::Core& core, bool setup_done, bool unlocked) {
    OnDisk disk;
    disk.face_enrolled = has_metadata(core.data_dir / core::kFaceTemplatesFileName);
    if (unlocked) {
        const std::uint64_t seen_at = core.setup.setup_meta.with([](const std::optional<core::Meta>& meta) {
            return meta ? meta->intruders_seen_at : std::uint64_t{0};
        });
        disk.unseen_intruders = unlock::unseen_intruder_count(core.data_dir, seen_at);
    }
    if (!setup_done) {
        OneLook store(*core.services.credentials);
        disk.existing_vault = core::vault_exists(core.data_dir, store).has_value();
        disk.recovery_here = core::load_recovery_wrap(core.data_dir, store).has_value();
        // As restore_with_pin decides: a PIN copy, and a "vault-key" entry that reads (or none).
        const auto pin_wrap = core::load_pin_wrap(store);
        if (pin_wrap && *pin_wrap)
            disk.pin_restore = core::load_vault_key(store).has_value();  // zeroed as it goes
    }
    return disk;
}

}  // namespace

nlohmann::ordered_json app_status(core::Core& core) {
    const bool paused = core::is_paused(core);
    const bool setup_done = core::is_setup_done(core.setup.setup_meta);
    const bool unlocked = core.unlock.unlocked.load();
    // The vault's error stands whether or not the session is unlocked; its notices show only to
    // an unlocked session.
    Json vault_error = nullptr;
    Json vault_restored = false;
    core.vault.state.with([&](const core::VaultState& state) {
        if (state.unreadable) vault_error = *state.unreadable;
        if (state.restored_note && unlocked) vault_restored = *state.restored_note;
    });
    Json interrupted_locks = Json::array();
    if (unlocked) {
        for (auto& notice : core.vault.interrupted_locks.get())
            interrupted_locks.push_back(std::move(notice));
    }
    // Files and the keyring first: no lock of Core is held while they are read.
    const OnDisk disk = read_on_disk(core, setup_done, unlocked);
    // Copies that could not be sealed back; a missing "kept" holds none.
    const std::uint64_t kept_copies = unlocked ? vault::count_kept_copies(core.local_data_dir) : 0;
    const bool face_needs_reenrol = unlock::face_needs_reenrol(core);
    Json os_check = unlock::os_biometric_status(core);
    // A pause that ended since the first look reports null.
    Json paused_until = nullptr;
    if (paused) {
        if (const auto until = core::paused_until(core)) paused_until = *until;
    }
    Json earlier_key = nullptr;
    if (!setup_done && core.earlier_setup_key_at) earlier_key = *core.earlier_setup_key_at;

    Json status;
    status["version"] = version();
    status["platform"] = "linux";
    status["setupDone"] = setup_done;
    status["unlocked"] = unlocked;
    status["faceEnrolled"] = disk.face_enrolled;
    status["faceNeedsReenrol"] = face_needs_reenrol;
    status["osBiometric"] = std::move(os_check);
    status["pausedUntil"] = std::move(paused_until);
    status["unseenIntruders"] = disk.unseen_intruders;
    status["appLockWarnings"] = applock::applock_warnings(core);
    status["keptCopies"] = kept_copies;
    status["vaultError"] = std::move(vault_error);
    status["earlierSetupKeyAt"] = std::move(earlier_key);
    status["vaultRestored"] = std::move(vault_restored);
    status["existingVault"] = disk.existing_vault;
    status["mainShown"] = main_window_shown(core);
    status["recoveryHere"] = disk.recovery_here;
    status["pinRestore"] = disk.pin_restore;
    status["interruptedLocks"] = std::move(interrupted_locks);
    return status;
}

}  // namespace kelvaris::app
