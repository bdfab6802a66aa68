// The program's own hooks on the window shell, and what they share: the start-up sequence that
// builds Core and the main window, the hand-over of later starts, and the main window's part of
// the window and run events.
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/folders.hpp"
#include "app/main_window.hpp"
#include "app/run.hpp"
#include "commands/dispatcher.hpp"
#include "core/core.hpp"
#include "platform/session_events.hpp"
#include "protect/protect.hpp"
#include "shell/hotkey.hpp"
#include "shell/monitors.hpp"

namespace kelvaris::app {

// What the entry chose and read before anything was built.
struct ProgramParts {
    core::Services services;  // every service but the shell, which the setup hook is given
    std::shared_ptr<shell::Monitors> monitors;
    std::shared_ptr<shell::Hotkey> hotkey;                    // none: the program runs without Ctrl+Alt+L
    std::shared_ptr<platform::SessionEvents> session_events;  // none: no sleep or session events
    std::shared_ptr<commands::Dispatcher> dispatcher;
    Environment environment;
    std::vector<std::string> args;  // the command line, the program path first
    std::string cwd;                // the working folder; empty when it could not be read
    std::optional<std::filesystem::path> executable;
};

// Only the program itself may close the lock windows.
using protect::is_lock_window_label;

class Program : public std::enable_shared_from_this<Program> {
    struct Token {};

  public:
    static std::shared_ptr<Program> create(ProgramParts parts);
    Program(Token, ProgramParts parts);

    // The hooks for `run`; they keep the program alive.
    Handlers handlers();

    // The start-up sequence, once, on the main thread before the event loop: folders, Core (and
    // the resuming of what the last run left suspended), the
    // command line and its "--lock" paths, the tray and its refresher, Ctrl+Alt+L (a shortcut that
    // cannot be grabbed is reported as "panic hotkey: ..." and the program goes on), app lock's
    // threads, the main
    // window (hidden when started at login after setup, or when "--lock" paths were given), the
    // walk-away sentinel when wanted, and last the "--lock" paths, handed to the vault on a
    // thread of their own once the keyring's part of the start has ended (a refusal of them all
    // goes to the error output as "--lock: " and the reason). The OS check is probed meanwhile on a thread of
    // its own; a thread that cannot be started fails the start with "failed to spawn thread".
    Expected<void, std::string> setup_app(const std::shared_ptr<shell::Shell>& shell);
    // A later start's command line; returns the answer for that start's terminal.
    std::string on_second_instance(const std::vector<std::string>& args, const std::string& cwd);
    shell::Verdict on_window_event(const shell::WindowEvent& event);
    shell::Verdict on_run_event(const shell::RunEvent& event);
    // After the event loop has returned: stops the tray's refresher, the waits of "--lock" paths
    // and app lock's threads, waits for the OS check's probe and lets go of Core, so that it is
    // destroyed.
    void on_run_ended();
    // The tray's menu, by item id, on the main thread.
    void on_tray_menu(std::string_view item_id);
    // A press of Ctrl+Alt+L.
    void on_lock_hotkey();

    // None until the start-up sequence has built it, and again once the run has ended.
    std::shared_ptr<core::Core> core() const;

  private:
    Expected<void, std::string> start_tray(const std::shared_ptr<core::Core>& core);
    void register_lock_shortcut();

    ProgramParts parts_;
    MainWindow main_window_;
    mutable std::mutex mutex_;
    std::shared_ptr<core::Core> core_;
    std::jthread os_probe_;  // the OS check's probe at start; holds Core until it ends
    // "--lock" paths waiting for the keyring's part of the start; they hold Core until they end.
    std::vector<std::jthread> lock_args_;
    // App lock's watcher and renaming; they hold Core and end when it is stopping.
    std::vector<std::jthread> applock_threads_;
    std::jthread ticker_;          // protection's one-second rules; holds Core and ends when it is stopping
    std::jthread tray_refresher_;  // last, so that it stops first
};

}  // namespace kelvaris::app
