#include "app/program.hpp"

#include <algorithm>
#include <cstdio>
#include <system_error>
#include <utility>

#include "app/identity.hpp"
#include "app/instance.hpp"
#include "app/page_watchdog.hpp"
#include "applock/applock.hpp"
#include "core/meta.hpp"
#include "core/pause.hpp"
#include "protect/protect.hpp"
#include "unlock/unlock.hpp"
#include "vault/vault.hpp"

namespace kelvaris::app {
namespace {

// A refusal of all of this process's own "--lock" paths, for its terminal; the paths themselves
// were logged one by one as they were refused.
void tell_terminal(const LockRequest& request) {
    if (!request.refusal.empty()) std::fprintf(stderr, "--lock: %s\n", request.refusal.c_str());
}

}  // namespace

std::shared_ptr<Program> Program::create(ProgramParts parts) {
    return std::make_shared<Program>(Token{}, std::move(parts));
}

Program::Program(Token, ProgramParts parts) : parts_(std::move(parts)), main_window_(parts_.monitors) {}

std::shared_ptr<core::Core> Program::core() const {
    std::lock_guard lock(mutex_);
    return core_;
}

Handlers Program::handlers() {
    auto self = shared_from_this();
    Handlers handlers;
    handlers.setup_app = [self](const std::shared_ptr<shell::Shell>& shell) {
        return self->setup_app(shell);
    };
    handlers.on_second_instance = [self](const std::shared_ptr<shell::Shell>&, std::vector<std::string> args,
                                         std::string cwd) { return self->on_second_instance(args, cwd); };
    handlers.on_window_event = [self](const shell::WindowEvent& event) {
        return self->on_window_event(event);
    };
    handlers.on_run_event = [self](const shell::RunEvent& event) { return self->on_run_event(event); };
    handlers.on_run_ended = [self] { self->on_run_ended(); };
    // Weakly: the shortcut's backend keeps this handler and the program keeps the backend.
    handlers.on_lock_hotkey = [weak = weak_from_this()](const std::shared_ptr<shell::Shell>&,
                                                        const shell::Shortcut&) {
        if (auto alive = weak.lock()) alive->on_lock_hotkey();
    };
    if (parts_.dispatcher) handlers.invoke_handler = commands::make_invoke_handler(parts_.dispatcher);
    return handlers;
}

Expected<void, std::string> Program::setup_app(const std::shared_ptr<shell::Shell>& shell) {
    // The folders.
    auto folders = resolve_folders(kAppIdentifier, parts_.environment);
    if (!folders) return unexpected(folders.error());

    // What may never be locked.
    core::CoreConfig config;
    config.data_dir = folders->data;
    config.local_data_dir = folders->local;
    config.protected_roots = protected_roots(*folders, parts_.executable);
    config.home_folders = home_folders(*folders);
    config.safe_dir = folders->safe;
    config.open_vault = vault::open_vault_at_start;
    config.open_vault_without_key = vault::open_vault_without_key;

    // Core, reachable from every command from here on.
    core::Services services = parts_.services;
    services.shell = shell;
    auto made = core::Core::create(std::move(services), std::move(config));
    if (!made) return unexpected(made.error());
    std::shared_ptr<core::Core> core = std::move(*made);
    {
        std::lock_guard lock(mutex_);
        core_ = core;
    }
    if (parts_.dispatcher) parts_.dispatcher->manage(core);
    if (core->services.processes) applock::reconcile_frozen_at_start(*core);

    // The command line.
    const auto& args = parts_.args;
    const bool started_at_login = std::find(args.begin(), args.end(), kAutostartArg) != args.end();

    // The paths named after "--lock", handed to the vault at the end.
    const bool locking_paths = !parse_lock_args(args, parts_.cwd).empty();

    // The tray and Ctrl+Alt+L.
    if (auto tray = start_tray(core); !tray) return unexpected(tray.error());
    register_lock_shortcut();

    // Whether the system's own user check can be offered. The probe may wait on the system, so
    // it runs on a thread of its own; commands see the check as unavailable until it is done.
    try {
        os_probe_ = std::jthread([core] { unlock::detect_os_verifier(*core); });
    } catch (const std::system_error&) {
        return unexpected(std::string("failed to spawn thread"));
    }

    // Sleep, the desktop session and the display; the program goes on without them.
    if (parts_.session_events) {
        if (auto listening = protect::start_wake_listener(core, *parts_.session_events); !listening)
            std::fprintf(stderr, "wake listener: %s\n", listening.error().c_str());
    }

    // App lock: its watcher and the renaming of rules after their applications; the ticker.
    if (core->services.processes) applock_threads_ = applock::start_threads(core);
    ticker_ = protect::start_ticker(core);

    // The main window: hidden when the program starts at login after setup, or to lock paths.
    const bool hidden = (core::is_setup_done(core->setup.setup_meta) && started_at_login) || locking_paths;
    if (auto window = main_window_.create(core, !hidden); !window) return unexpected(window.error());

    // The lock screen at start, when the settings ask for it, whoever started the program.
    const bool lock_at_start =
        core->setup.settings.read([](const core::Settings& s) { return s.lock_at_login; });
    if (core::is_setup_done(core->setup.setup_meta) && lock_at_start && !core::is_paused(*core))
        protect::show_covers(*core);

    // The walk-away sentinel, which nothing may open before this point.
    core->page.sentinel_allowed.exchange(true);
    protect::sync_sentinel_window(*core, protect::sentinel_wanted(*core));

    // The "--lock" paths, once the keyring has given the vault key; a refusal of them all goes to
    // the terminal that started us, each path's outcome to the message box.
    if (locking_paths) {
        try {
            std::lock_guard lock(mutex_);
            lock_args_.push_back(handle_lock_args_when_ready(core, args, parts_.cwd, tell_terminal));
        } catch (const std::system_error&) {
            return unexpected(std::string("failed to spawn thread"));
        }
    }
    return {};
}

std::string Program::on_second_instance(const std::vector<std::string>& args, const std::string& cwd) {
    auto current = core();
    if (!current) return {};
    // Paths that come while the keyring is still starting wait for it, as the first start's do;
    // a refusal of them then reaches this instance's error output only.
    if (!keyring_start_ended(*current) && !parse_lock_args(args, cwd).empty()) {
        try {
            std::lock_guard lock(mutex_);
            lock_args_.push_back(handle_lock_args_when_ready(current, args, cwd, tell_terminal));
            return {};
        } catch (const std::system_error&) {
            // Handed over now instead, and refused without the key.
        }
    }
    return app::on_second_instance(current, main_window_, args, cwd);
}

shell::Verdict Program::on_window_event(const shell::WindowEvent& event) {
    using Kind = shell::WindowEvent::Kind;
    const auto current = core();
    const bool main = event.label == kMainLabel;
    switch (event.kind) {
        case Kind::resized:
            if (main) {
                main_window_.moved_or_resized();
                if (!current) break;
                // Minimising the main window locks the Safe.
                const auto state = current->services.shell->window_state(kMainLabel);
                if (event.minimized || (state && state->minimized)) protect::lock_safe_now(*current);
                post_refresh_main_shown(current);
            } else if (current) {
                protect::keep_cover_in_place(*current, event);
            }
            break;
        case Kind::moved:
            if (main) main_window_.moved_or_resized();
            if (!main && current) protect::keep_cover_in_place(*current, event);
            break;
        case Kind::close_requested:
            if (!current || current->jobs.stopping.load()) break;
            if (main) {
                // Closing the main window only hides it; the program goes on.
                hide_main_window(current);
                return shell::Verdict::prevent;
            }
            if (is_lock_window_label(event.label)) return shell::Verdict::prevent;
            break;
        case Kind::destroyed:
            if (main) main_window_.destroyed();
            // A sentinel closed while it is still wanted comes back.
            if (event.label == protect::kSentinelLabel && current)
                protect::sync_sentinel_window(*current, protect::sentinel_wanted(*current));
            break;
        case Kind::focus_changed:
            if (!current) break;
            if (main) {
                current->page.main_focused.exchange(event.focused);
                post_refresh_main_shown(current);
                if (event.focused) main_window_focused(current);
            } else if (!event.focused && is_lock_window_label(event.label) &&
                       !current->unlock.os_prompt_open.load()) {
                // Lock windows stay above everything, without taking the focus back.
                (void)current->services.shell->set_always_on_top(event.label, true);
            }
            break;
    }
    return shell::Verdict::proceed;
}

shell::Verdict Program::on_run_event(const shell::RunEvent& event) {
    const auto current = core();
    if (event.kind == shell::RunEvent::Kind::exit_requested) {
        // The last window gone is no reason to end; only an explicit exit is.
        if (!event.exit_code && current && !current->jobs.stopping.load()) return shell::Verdict::prevent;
        return shell::Verdict::proceed;
    }
    if (current) {
        current->jobs.stopping.exchange(true);
        protect::shutdown_cleanup(*current, true);
    }
    return shell::Verdict::proceed;
}

void Program::on_run_ended() {
    // The shell outlives the run and holds these hooks and the dispatcher, while Core's
    // services hold the shell: only letting go of Core here lets it be destroyed, its start-up
    // threads joined and its vault key zeroed. The dispatcher lets go first, so a command from
    // now on finds no Core rather than one being taken apart.
    if (tray_refresher_.joinable()) {
        tray_refresher_.request_stop();
        tray_refresher_.join();
    }
    if (os_probe_.joinable()) os_probe_.join();
    std::vector<std::jthread> lock_args;
    {
        std::lock_guard lock(mutex_);
        lock_args.swap(lock_args_);
    }
    lock_args.clear();  // each asked to stop, then joined
    if (parts_.session_events) parts_.session_events->stop();
    applock_threads_.clear();  // each asked to stop, then joined
    ticker_ = {};
    if (parts_.dispatcher) parts_.dispatcher->manage(nullptr);
    std::shared_ptr<core::Core> last;
    {
        std::lock_guard lock(mutex_);
        last = std::exchange(core_, nullptr);
    }
    // Destroyed here, outside the lock, unless a command under way still holds it.
    last.reset();
}

}  // namespace kelvaris::app
