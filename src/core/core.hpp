// Core: the one shared state of the running program. It is built once at start-up, handed to
// the shell as managed state, and shared by every command and thread through a
// std::shared_ptr. There is no lock over Core as a whole: each part has its own, and the
// fixed parts, written once by the constructor, need none. Take one part's lock at a time.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/expected.hpp"
#include "core/guard.hpp"
#include "core/jobs.hpp"
#include "core/locked.hpp"
#include "core/meta.hpp"
#include "core/runtime.hpp"
#include "core/settings.hpp"
#include "core/unlock_state.hpp"
#include "crypto/secret.hpp"
#include "platform/clock.hpp"
#include "platform/context_menu.hpp"
#include "platform/credential_store.hpp"
#include "platform/os_verifier.hpp"
#include "shell/autostart.hpp"
#include "shell/dialogs.hpp"
#include "shell/opener.hpp"
#include "shell/shell.hpp"

namespace kelvaris::core {

// What Core works through: the real backends in the program, fakes in tests.
struct Services {
    std::shared_ptr<shell::Shell> shell;  // the application handle
    std::shared_ptr<shell::Dialogs> dialogs;
    std::shared_ptr<shell::Opener> opener;
    std::shared_ptr<shell::Autostart> autostart;
    std::shared_ptr<platform::Clock> clock;
    std::shared_ptr<platform::CredentialStore> credentials;
    std::shared_ptr<platform::OsVerifier> os_verification;
    std::shared_ptr<platform::ContextMenu> context_menu;
    std::shared_ptr<Runtime> runtime;
};

// What the start-up sequence decides before Core exists.
struct CoreConfig {
    std::filesystem::path data_dir;                      // per-user data folder; created if missing
    std::filesystem::path local_data_dir;                // per-user local data folder; created if missing
    std::vector<std::filesystem::path> protected_roots;  // folders that may not be locked
    std::vector<std::filesystem::path> home_folders;     // may not be locked as a whole
};

// A message queued for the main page.
struct Notice {
    std::string kind;  // "ok", "err", ...
    std::string text;

    bool operator==(const Notice&) const = default;
};

// The main page's watchdog.
struct PageWatch {
    std::optional<std::uint64_t> last_reload_at;  // epoch ms of the last reload it ordered
    std::uint64_t pings_sent = 0;                 // number of the last ping sent; the first is 1
    std::uint64_t last_answered = 0;              // highest ping answered or given up on

    bool operator==(const PageWatch&) const = default;
};

class Core {
    struct Token {};
    struct Loaded;

  public:
    // Builds Core: creates the folders, loads the settings, the setup record, the vault key
    // and the attempt guard (anything missing or malformed gives its default), and starts the
    // recovery-mirror check (only when setup is done) and the temporary-file sweep. Fails
    // only when one of those threads cannot be started.
    static Expected<std::shared_ptr<Core>, std::string> create(Services services, CoreConfig config);

    Core(Token, Services services, const CoreConfig& config, Loaded loaded);
    Core(const Core&) = delete;
    Core& operator=(const Core&) = delete;
    // Waits for the start-up threads.
    ~Core();

    // Waits until the recovery-mirror check and the sweep have ended.
    void join_startup_threads();

    // Fixed parts.
    const Services services;
    const std::filesystem::path data_dir;
    const std::filesystem::path local_data_dir;
    const std::vector<std::filesystem::path> protected_roots;
    const std::vector<std::filesystem::path> home_folders;
    const std::optional<std::filesystem::path> own_exe;  // canonical; none when it cannot be resolved
    // When setup is not done: when a setup that never finished showed a recovery key.
    const std::optional<std::uint64_t> earlier_setup_key_at;

    // Settings and setup.
    SharedLocked<Settings> settings;
    SetupRecord setup_meta;  // present exactly when setup is done
    Locked<std::optional<SetupSession>> setup;
    Locked<std::optional<crypto::Key32>> vault_key;
    Locked<ChallengeMap> challenges;
    Locked<Guard> attempt_guard;  // PIN and recovery key; persisted
    Locked<Guard> face_guard;     // in memory only
    std::atomic<std::uint64_t> last_face_hint_at{0};
    SharedLocked<OsVerifier> os_verifier;
    Locked<std::optional<crypto::SecretString>> recovery_waiting;  // a new recovery key not yet closed

    // Shell and jobs.
    const std::shared_ptr<JobRegistry> jobs = std::make_shared<JobRegistry>();
    Locked<std::vector<Notice>> notices;
    Locked<PageWatch> page_watch;
    std::atomic<bool> unlocked{false};
    std::atomic<bool> stopping{false};
    std::atomic<bool> sentinel_opening{false};
    std::atomic<bool> sentinel_allowed{false};
    std::atomic<bool> main_focused{false};
    std::atomic<bool> main_shown_wanted{false};
    std::atomic<bool> main_shown_reported{false};
    std::atomic<bool> os_prompt_open{false};

    // Set once the start-up sweep of temporary files has finished; shared with that thread.
    const std::shared_ptr<std::atomic<bool>> temp_sweep_done = std::make_shared<std::atomic<bool>>(false);

  private:
    Expected<void, std::string> start_threads();

    std::vector<std::thread> startup_threads_;
};

inline constexpr std::string_view kLockedRefusal = "locked";

// Succeeds only when setup is done and the session is unlocked; otherwise "locked".
Expected<void, std::string> require_unlocked(const Core& core);

}  // namespace kelvaris::core
