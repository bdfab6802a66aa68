// The program's own hooks on the window shell, and what they share: the start-up sequence that
// builds Core and the main window, the hand-over of later starts, and the main window's part of
// the window and run events.
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/folders.hpp"
#include "app/main_window.hpp"
#include "app/run.hpp"
#include "commands/dispatcher.hpp"
#include "core/core.hpp"
#include "shell/monitors.hpp"

namespace kelvaris::app {

// What the entry chose and read before anything was built.
struct ProgramParts {
    core::Services services;  // every service but the shell, which the setup hook is given
    std::shared_ptr<shell::Monitors> monitors;
    std::shared_ptr<commands::Dispatcher> dispatcher;
    Environment environment;
    std::vector<std::string> args;  // the command line, the program path first
    std::string cwd;                // the working folder; empty when it could not be read
    std::optional<std::filesystem::path> executable;
};

// True for the windows that only the program itself may close: lock-screen covers
// ("cover-...") and app challenges ("applock-...").
bool is_lock_window_label(std::string_view label);

class Program : public std::enable_shared_from_this<Program> {
    struct Token {};

  public:
    static std::shared_ptr<Program> create(ProgramParts parts);
    Program(Token, ProgramParts parts);

    // The hooks for `run`; they keep the program alive.
    Handlers handlers();

    // The start-up sequence, once, on the main thread before the event loop: folders, Core, the
    // command line, the main window (hidden when started at login after setup, or with "--lock"
    // paths), then the "--lock" paths.
    Expected<void, std::string> setup_app(const std::shared_ptr<shell::Shell>& shell);
    void on_second_instance(const std::vector<std::string>& args, const std::string& cwd);
    shell::Verdict on_window_event(const shell::WindowEvent& event);
    shell::Verdict on_run_event(const shell::RunEvent& event);
    // After the event loop has returned: lets go of Core, so that it is destroyed.
    void on_run_ended();

    // None until the start-up sequence has built it, and again once the run has ended.
    std::shared_ptr<core::Core> core() const;

  private:
    ProgramParts parts_;
    MainWindow main_window_;
    mutable std::mutex mutex_;
    std::shared_ptr<core::Core> core_;
};

}  // namespace kelvaris::app
