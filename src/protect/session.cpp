#include <nlohmann/json.hpp>

#include "core/meta.hpp"
#include "core/pause.hpp"
#include "protect/protect.hpp"
#include "tray/tray.hpp"

namespace kelvaris::protect {

void emit_session_changed(core::Core& core) {
    if (const auto& shell = core.services.shell)
        shell->emit_all("session://changed", core.unlock.unlocked.load());
    tray::refresh_tray(core);
}

void expire_session(core::Core& core) {
    if (core.unlock.unlocked.exchange(false)) emit_session_changed(core);
}

void lock_sequence(core::Core& core) {
    if (!core::is_setup_done(core.setup.setup_meta)) return;
    // Covers and app lock arrive with their own parts; until then locking ends the session.
    if (core::is_paused(core)) {
        core.protection.pause.set(core::PauseState{});
        tray::refresh_tray(core);
        if (const auto& shell = core.services.shell) shell->emit_all("pause://changed", nullptr);
    }
    core.unlock.unlocked.exchange(false);
    emit_session_changed(core);
}

void request_quit(core::Core& core) {
    core.jobs.registry->set_quitting();
    if (!core.jobs.registry->empty()) return;
    core.jobs.stopping.exchange(true);
    if (const auto& shell = core.services.shell) shell->exit(0);
}

}  // namespace kelvaris::protect
