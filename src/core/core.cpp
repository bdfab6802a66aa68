#include "core/core.hpp"

#include <system_error>
#include <utility>

#include "core/atomic_file.hpp"
#include "core/credentials.hpp"
#include "core/data_files.hpp"
#include "core/safe_throttle.hpp"
#include "core/startup_threads.hpp"
#include "krvault/atomic_file.hpp"
#include "krvault/fsutil.hpp"
#include "krvault/io.hpp"

namespace kelvaris::core {

// What the constructor takes from disk, read before Core exists. The keyring is read afterwards,
// on a start-up thread (load_keyring_at_start).
struct Core::Loaded {
    Settings settings;
    std::optional<Meta> meta;
    std::optional<std::uint64_t> earlier_setup_key_at;
    Guard attempt_guard;
    Throttle safe_throttle;
    std::optional<std::filesystem::path> own_exe;
};

namespace {

std::optional<std::filesystem::path> own_executable() {
    std::error_code error;
    auto path = std::filesystem::canonical("/proc/self/exe", error);
    if (error) return std::nullopt;
    return path;
}

// The guard's file copy; its keyring copy is merged in by load_keyring_at_start.
Guard load_attempt_guard(const std::filesystem::path& data_dir) {
    Guard file_copy;
    if (auto read = read_whole_file(data_dir / kGuardFileName); read && *read) {
        file_copy = read_guard(**read).value_or(Guard{});
    }
    return reconcile_guards(file_copy, std::nullopt);
}

// The page's word for a state file that start-up set aside; `outcome` says what that means.
Notice set_aside_notice(const SetAside& set_aside, std::string_view what, std::string_view outcome) {
    const std::string name = set_aside.file.filename().string();
    std::string text = "Kelvaris could not read its " + std::string(what) + " \u201c" + name + "\u201d, so " +
                       std::string(outcome) + ".";
    if (set_aside.kept_as) {
        text += " The file was set aside as \u201c" + set_aside.kept_as->filename().string() + "\u201d.";
    } else {
        text += " The file could not be set aside.";
    }
    return Notice{"err", std::move(text)};
}

// The page always has a name to show for the system's check, with or without a verifier.
std::string os_check_label(platform::OsVerifier* verifier) {
    std::string label = verifier ? verifier->label() : std::string();
    return label.empty() ? std::string(kFallbackOsCheckLabel) : label;
}

}  // namespace

Expected<std::shared_ptr<Core>, std::string> Core::create(Services services, CoreConfig config) {
    if (!services.clock || !services.credentials || !services.runtime) {
        return unexpected(std::string("Core needs a clock, a keyring and a runtime"));
    }
    // A folder that cannot be made only means that every read in it finds nothing.
    (void)krvault::make_dirs(config.data_dir);
    (void)krvault::make_dirs(config.local_data_dir);
    // Writes that a crash cut off. Only here, before Core is shared: a later sweep could take
    // the temporary file of a write under way.
    krvault::remove_atomic_temp_files(config.data_dir);

    Loaded loaded;
    // A state file set aside is told to the user on the main page, who never sees standard error.
    std::vector<Notice> notices;
    const std::uint64_t now_ms = services.clock->now_ms();
    std::optional<SetAside> settings_aside;
    loaded.settings = load_settings(config.data_dir / kSettingsFileName, now_ms, &settings_aside);
    if (settings_aside) {
        notices.push_back(
            set_aside_notice(*settings_aside, "settings file", "it started with the default settings"));
    }
    std::optional<SetAside> meta_aside;
    loaded.meta = load_meta(config.data_dir, now_ms, &meta_aside);
    if (meta_aside) {
        notices.push_back(set_aside_notice(*meta_aside, "setup record", "setup counts as not done"));
    }
    if (!loaded.meta) loaded.earlier_setup_key_at = core::earlier_setup_key_at(config.data_dir);
    loaded.attempt_guard = load_attempt_guard(config.data_dir);
    if (config.safe_dir.empty()) config.safe_dir = config.data_dir / "Kelvaris Safe";
    // The keyring's copy is merged in by load_keyring_at_start.
    if (auto read = read_whole_file(config.safe_dir / kSafeThrottleFile, krvault::Follow::never);
        read && *read) {
        loaded.safe_throttle = merge_safe_throttles(read_safe_throttle(**read), std::nullopt);
    }
    loaded.own_exe = own_executable();

    auto core = std::make_shared<Core>(Token{}, std::move(services), config, std::move(loaded));
    core->page.notices.set(std::move(notices));
    if (auto started = core->start_threads(); !started) return unexpected(std::move(started).error());
    return core;
}

Core::Core(Token, Services services_in, const CoreConfig& config, Loaded loaded)
    : services(std::move(services_in)),
      data_dir(config.data_dir),
      local_data_dir(config.local_data_dir),
      protected_roots(config.protected_roots),
      home_folders(config.home_folders),
      own_exe(std::move(loaded.own_exe)),
      earlier_setup_key_at(loaded.earlier_setup_key_at),
      open_vault(config.open_vault),
      open_vault_without_key(config.open_vault_without_key),
      setup(std::move(loaded.settings), std::move(loaded.meta)),
      unlock(std::nullopt, loaded.attempt_guard,
             OsVerifier{false, "none", os_check_label(services.os_verification.get())}),
      protection(services.clock->now_ms()),
      applock(config.local_data_dir / kSuspendedFileName),
      safe(config.safe_dir, services.credentials, services.clock, loaded.safe_throttle) {
    safe.clipboard.set(this->services.clipboard);
}

Core::~Core() {
    join_startup_threads();
}

void Core::join_startup_threads() {
    for (auto& thread : startup_threads_) {
        if (thread.joinable()) thread.join();
    }
}

Expected<void, std::string> Core::start_threads() {
    try {
        // Joined by the destructor, so the thread may hold Core by a plain reference. The sweep
        // follows the keyring on the same thread: the folders it sweeps are those of the vault
        // list, which only the vault key opens.
        startup_threads_.emplace_back([this, setup_done = is_setup_done(setup.setup_meta)] {
            const std::vector<std::filesystem::path> folders = load_keyring_at_start(*this, setup_done);
            // A folder that is gone or a file in use is simply left for the next start.
            sweep_temp_files(folders, *jobs.temp_sweep_done, [](const std::filesystem::path& folder) {
                (void)krvault::remove_temp_files(folder);
            });
        });
        if (is_setup_done(setup.setup_meta)) {
            startup_threads_.emplace_back(
                [file = recovery_wrap_path(data_dir), store = services.credentials] {
                    sync_recovery_mirror(file, *store);
                });
        }
    } catch (const std::system_error&) {
        return unexpected(std::string("failed to spawn thread"));
    }
    return {};
}

}  // namespace kelvaris::core
