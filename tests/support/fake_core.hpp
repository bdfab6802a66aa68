// Core built on fakes in a temporary folder, for tests of anything that takes Core.
#pragma once

#include <memory>
#include <string>
#include <utility>

#include "core/core.hpp"
#include "support/fake_app_info.hpp"
#include "support/fake_app_windows.hpp"
#include "support/fake_clipboard.hpp"
#include "support/fake_clock.hpp"
#include "support/fake_credential_store.hpp"
#include "support/fake_monitors.hpp"
#include "support/fake_open_files.hpp"
#include "support/fake_processes.hpp"
#include "support/fake_services.hpp"
#include "support/fake_shell.hpp"
#include "support/fake_tray.hpp"
#include "support/temp_dir.hpp"

namespace kelvaris::testing {

struct FakeServices {
    // Full-screen windows cover the fake monitors.
    FakeServices() { shell->use_monitors(monitors); }

    std::shared_ptr<FakeShell> shell = std::make_shared<FakeShell>();
    std::shared_ptr<FakeDialogs> dialogs = std::make_shared<FakeDialogs>();
    std::shared_ptr<FakeOpener> opener = std::make_shared<FakeOpener>();
    std::shared_ptr<FakeAutostart> autostart = std::make_shared<FakeAutostart>();
    std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
    std::shared_ptr<FakeCredentialStore> credentials = std::make_shared<FakeCredentialStore>();
    std::shared_ptr<FakeOsVerifier> os_verification = std::make_shared<FakeOsVerifier>();
    std::shared_ptr<FakeContextMenu> context_menu = std::make_shared<FakeContextMenu>();
    std::shared_ptr<core::Runtime> runtime = std::make_shared<core::Runtime>(2, 2);
    std::shared_ptr<FakeTray> tray = std::make_shared<FakeTray>();
    std::shared_ptr<FakeMonitors> monitors = std::make_shared<FakeMonitors>();
    std::shared_ptr<FakeProcesses> processes = std::make_shared<FakeProcesses>();
    std::shared_ptr<FakeAppWindows> app_windows = std::make_shared<FakeAppWindows>();
    std::shared_ptr<FakeAppInfo> app_info = std::make_shared<FakeAppInfo>();
    std::shared_ptr<FakeSessionLocker> session_locker = std::make_shared<FakeSessionLocker>();
    std::shared_ptr<FakeIdle> idle = std::make_shared<FakeIdle>();
    std::shared_ptr<FakeOpenFiles> open_files = std::make_shared<FakeOpenFiles>();
    std::shared_ptr<FakeClipboard> clipboard = std::make_shared<FakeClipboard>();

    core::Services services() const {
        return {shell,           dialogs,      opener,         autostart, clock,      credentials,
                os_verification, context_menu, runtime,        tray,      monitors,   processes,
                app_windows,     app_info,     session_locker, idle,      open_files, clipboard};
    }
};

inline core::CoreConfig fake_core_config(const TempDir& dir) {
    core::CoreConfig config;
    config.data_dir = dir / "data";
    config.local_data_dir = dir / "local";
    return config;
}

// Builds Core over the fakes and waits for its start-up threads, so that what the start reads
// from the keyring is in; a failure to build is a fault of the test. A test may give its own
// configuration (the vault's start in open_vault, say) in place of fake_core_config's.
inline std::shared_ptr<core::Core> make_fake_core(const FakeServices& fakes, core::CoreConfig config) {
    auto core = core::Core::create(fakes.services(), std::move(config));
    if (!core) std::abort();
    (*core)->join_startup_threads();
    return std::move(*core);
}

inline std::shared_ptr<core::Core> make_fake_core(const FakeServices& fakes, const TempDir& dir) {
    return make_fake_core(fakes, fake_core_config(dir));
}

}  // namespace kelvaris::testing
