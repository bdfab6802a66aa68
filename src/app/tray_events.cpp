// The tray's menu, its refresher, and Ctrl+Alt+L.
#include "app/tray_events.hpp"

#include <pthread.h>

#include <asio/post.hpp>
#include <cstdio>
#include <system_error>
#include <utility>

#include "app/program.hpp"
#include "core/meta.hpp"
#include "core/pause.hpp"
#include "protect/protect.hpp"
#include "tray/tray.hpp"

namespace kelvaris::app {
namespace {

// Ends a running pause at once.
void resume_protection(core::Core& core) {
    // The sentinel window is synced to what is wanted once the pause is gone.
    protect::set_paused_until(core, std::nullopt);
    protect::sync_sentinel_window(core, protect::sentinel_wanted(core));
}

// A message box blocks until it is answered, so it waits on the blocking pool, not here.
void tell_no_update_check(core::Core& core) {
    // The lambda holds its own `dialogs` handle; with no dialogs or no runtime nothing is shown.
    const auto dialogs = core.services.dialogs;
    if (!dialogs || !core.services.runtime) return;
    asio::post(core.services.runtime->blocking_pool(), [dialogs] {
        shell::MessageBox box;
        box.title = "Check for updates";
        box.text = "This build of Kelvaris cannot check for updates.";
        (void)dialogs->message(box);
    });
}

}  // namespace

void tray_refresh_loop(shell::Shell& shell, platform::Clock& clock, std::stop_token stop,
                       const std::function<void()>& refresh) {
    // `sleep_for` returning false (stop requested) ends the loop, as does a failed post once the
    // event loop has gone.
    while (clock.sleep_for(kTrayRefreshInterval, stop)) {
        if (!shell.post(refresh)) return;
    }
}

Expected<void, std::string> Program::start_tray(const std::shared_ptr<core::Core>& core) {
    // A weak pointer keeps tray callbacks from holding Program alive; clicks after Program is gone
    // are ignored.
    std::weak_ptr<Program> weak = weak_from_this();
    shell::TrayHandlers handlers;
    handlers.on_menu = [weak](std::string_view item_id) {
        if (auto self = weak.lock()) self->on_tray_menu(item_id);
    };
    // A tray that cannot be created is reported before any refresher thread starts.
    if (auto shown = tray::create_tray(*core, std::move(handlers)); !shown) return shown;

    std::weak_ptr<core::Core> weak_core = core;
    // Holding Core weakly lets the refresher outlive Core without keeping it alive.
    auto refresh = [weak_core] {
        if (auto alive = weak_core.lock()) tray::refresh_tray(*alive);
    };
    try {
        // The thread takes its own shell and clock handles, so it does not reach through `core`
        // while it runs.
        tray_refresher_ = std::jthread([shell = core->services.shell, clock = core->services.clock,
                                        refresh = std::move(refresh)](std::stop_token stop) {
            ::pthread_setname_np(::pthread_self(), "kelvaris-tray");
            tray_refresh_loop(*shell, *clock, stop, refresh);
        });
    } catch (const std::system_error&) {
        stop_program("failed to spawn thread");
    }
    return {};
}

void Program::register_lock_shortcut() {
    if (!parts_.hotkey) return;
    // A shortcut that cannot be grabbed is only logged; the program goes on without it.
    if (auto grabbed = parts_.hotkey->register_shortcut(kLockShortcut); !grabbed) {
        std::fprintf(stderr, "panic hotkey: %s\n", grabbed.error().c_str());
        std::fflush(stderr);
    }
}

void Program::on_tray_menu(std::string_view item_id) {
    const auto current = core();
    // With no Core, every menu item is ignored.
    if (!current) return;
    if (item_id == tray::kUpdateItem) {
        tell_no_update_check(*current);
    } else if (item_id == tray::kPauseItem) {
        // The pause item toggles: a running pause ends at once, otherwise the user is asked before
        // pausing.
        if (core::is_paused(*current)) {
            resume_protection(*current);
        } else {
            protect::ask_to_pause(*current);
        }
    } else if (item_id == tray::kLockItem) {
        protect::lock_sequence(*current);
    } else if (item_id == tray::kOpenItem) {
        show_main_window(current, main_window_);
    } else if (item_id == tray::kQuitItem) {
        // Once setup is done, quitting must be confirmed; before that it is requested directly.
        if (core::is_setup_done(current->setup.setup_meta)) {
            protect::ask_to_quit(*current);
        } else {
            protect::request_quit(*current);
        }
    }
}

void Program::on_lock_hotkey() {
    if (const auto current = core()) protect::lock_sequence(*current);
}

}  // namespace kelvaris::app
