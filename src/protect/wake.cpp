/*
 * Turns a platform wake event into session flags, then, once setup is done, locks the session on
 * every event except SessionUnlock and DisplayOn. On a return while not paused, it shows covers
 * when lock_on_wake is set and locks the apps, and it always ends by syncing the sentinel window.
 */
#include "applock/applock.hpp"
#include "core/meta.hpp"
#include "core/pause.hpp"
#include "protect/protect.hpp"

namespace kelvaris::protect {

void handle_wake_event(core::Core& core, platform::WakeEvent event) {
    using Event = platform::WakeEvent;
    core.protection.session_flags.with([&](core::SessionFlags& flags) {
        switch (event) {
            case Event::Suspend:
            case Event::DisplayOff:
                flags.machine_away = true;
                break;
            case Event::Resume:
            case Event::DisplayOn:
                flags.machine_away = false;
                break;
            case Event::SessionLock:
                flags.os_session_locked = true;
                break;
            case Event::SessionUnlock:
                flags.os_session_locked = false;
                break;
        }
    });
    // The flags are recorded even before setup is done; only the locking and covering below wait
    // for it.
    if (!core::is_setup_done(core.setup.setup_meta)) return;
    // Going away ends the session at once; so does coming back from sleep, which may have been
    // long enough for anyone to sit down.
    if (event != Event::SessionUnlock && event != Event::DisplayOn) lock_session(core);
    const bool coming_back =
        event == Event::Resume || event == Event::SessionUnlock || event == Event::DisplayOn;
    // A pause holds back the covers and the app lock, but not the session lock above.
    if (coming_back && !core::is_paused(core)) {
        const bool cover = core.setup.settings.read([](const core::Settings& s) { return s.lock_on_wake; });
        if (cover) show_covers(core);
        applock::lock_apps(core, true);
    }
    sync_sentinel_window(core, sentinel_wanted(core));
}

}  // namespace kelvaris::protect
