// Core: the one shared state of the running program. It is built once at start-up, handed to
// the shell as managed state, and shared by every command and thread through a
// std::shared_ptr. It names the fixed facts, written once by the constructor and needing no
// lock, and one part per area of the program, each in src/core/state/ with its own locks.
// There is no lock over Core as a whole. Take one part's lock at a time.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/expected.hpp"
#include "core/runtime.hpp"
#include "core/state/applock.hpp"
#include "core/state/jobs.hpp"
#include "core/state/page.hpp"
#include "core/state/protection.hpp"
#include "core/state/safe.hpp"
#include "core/state/setup.hpp"
#include "core/state/unlock.hpp"
#include "core/state/vault.hpp"
#include "platform/app_info.hpp"
#include "platform/app_windows.hpp"
#include "platform/autostart.hpp"
#include "platform/clipboard.hpp"
#include "platform/clock.hpp"
#include "platform/context_menu.hpp"
#include "platform/credential_store.hpp"
#include "platform/idle.hpp"
#include "platform/open_files.hpp"
#include "platform/os_verifier.hpp"
#include "platform/processes.hpp"
#include "platform/session_locker.hpp"
#include "shell/dialogs.hpp"
#include "shell/monitors.hpp"
#include "shell/opener.hpp"
#include "shell/shell.hpp"
#include "shell/tray.hpp"

namespace kelvaris::core {

// What Core works through: the real backends in the program, fakes in tests.
struct Services {
    std::shared_ptr<shell::Shell> shell;  // the application handle
    std::shared_ptr<shell::Dialogs> dialogs;
    std::shared_ptr<shell::Opener> opener;
    std::shared_ptr<platform::Autostart> autostart;
    std::shared_ptr<platform::Clock> clock;
    std::shared_ptr<platform::CredentialStore> credentials;
    std::shared_ptr<platform::OsVerifier> os_verification;
    std::shared_ptr<platform::ContextMenu> context_menu;
    std::shared_ptr<Runtime> runtime;
    std::shared_ptr<shell::Tray> tray;
    std::shared_ptr<shell::Monitors> monitors;
    std::shared_ptr<platform::Processes> processes;
    std::shared_ptr<platform::AppWindows> app_windows;
    std::shared_ptr<platform::AppInfo> app_info;
    std::shared_ptr<platform::SessionLocker> session_locker;
    std::shared_ptr<platform::Idle> idle;
    std::shared_ptr<platform::OpenFiles> open_files;
    std::shared_ptr<platform::Clipboard> clipboard;  // main thread only; none: copies are refused
};

// What the start-up sequence decides before Core exists.
class Core;

struct CoreConfig {
    std::filesystem::path data_dir;                      // per-user data folder; created if missing
    std::filesystem::path local_data_dir;                // per-user local data folder; created if missing
    std::vector<std::filesystem::path> protected_roots;  // folders that may not be locked
    std::vector<std::filesystem::path> home_folders;     // may not be locked as a whole
    std::filesystem::path safe_dir;  // the Safe's folder; empty: "Kelvaris Safe" in the data folder
    // The file vault's part of the start, run on the keyring's start-up thread once the keyring
    // gave the vault key: it puts the key in place with the list it opens and returns the folders
    // whose left-over temporary files the sweep then removes. Unset: the key goes in alone.
    std::function<std::vector<std::filesystem::path>(Core&, const crypto::Key32&)> open_vault;
    // The file vault's part of the start when the vault key is not known (no setup, none in the
    // keyring, or a keyring that did not answer), run on the same thread. Unset: nothing.
    std::function<void(Core&)> open_vault_without_key;
};

// Shared from this: a thread that outlives the call that started it takes its own reference.
class Core : public std::enable_shared_from_this<Core> {
    struct Token {};
    struct Loaded;

  public:
    // Builds Core: creates the folders, removes the data folder's left-over temporary files of
    // write_atomic, loads the settings, the setup record and the attempt guard's file copy
    // (anything missing or malformed gives its default; a settings or setup file that cannot
    // be used is set aside and named in an "err" notice for the main page), and starts the
    // start-up threads: the keyring's part of the start (the vault key and the guard's keyring
    // copy, see load_keyring_at_start), the recovery-mirror check (only when setup is done) and
    // the temporary-file sweep. It never waits for the keyring. Fails only when one of those
    // threads cannot be started.
    static Expected<std::shared_ptr<Core>, std::string> create(Services services, CoreConfig config);

    Core(Token, Services services, const CoreConfig& config, Loaded loaded);
    Core(const Core&) = delete;
    Core& operator=(const Core&) = delete;
    // Waits for the start-up threads; the vault key is zeroed as it goes.
    ~Core();

    // Waits until the keyring's part of the start, the recovery-mirror check and the sweep have
    // ended.
    void join_startup_threads();

    // Fixed facts.
    const Services services;
    const std::filesystem::path data_dir;
    const std::filesystem::path local_data_dir;
    const std::vector<std::filesystem::path> protected_roots;
    const std::vector<std::filesystem::path> home_folders;
    const std::optional<std::filesystem::path> own_exe;  // canonical; none when it cannot be resolved
    // When setup is not done: when a setup that never finished showed a recovery key.
    const std::optional<std::uint64_t> earlier_setup_key_at;
    // The vault's part of the start (CoreConfig::open_vault); may be empty.
    const std::function<std::vector<std::filesystem::path>(Core&, const crypto::Key32&)> open_vault;
    const std::function<void(Core&)> open_vault_without_key;

    // The parts, each with its own locks (see its header).
    SetupState setup;
    UnlockState unlock;
    PageState page;
    JobsState jobs;
    ProtectionState protection;
    AppLockState applock;
    SafeState safe;
    VaultPart vault;

  private:
    Expected<void, std::string> start_threads();

    std::vector<std::thread> startup_threads_;
};

}  // namespace kelvaris::core
