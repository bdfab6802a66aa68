// The program's assembly on the window shell. The entry calls `run` with the backend the
// composition root chose; `run` registers the plug-ins, hooks and handlers in their fixed
// order, makes the application context on a thread with a deep stack, builds the application
// and hands the main thread to its event loop.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "shell/builder.hpp"
#include "shell/invoke.hpp"
#include "shell/shell.hpp"

namespace kelvaris::app {

// The exit status of a start that failed.
inline constexpr int kStartFailureExitCode = 101;
inline constexpr std::size_t kContextStackSize = 0x800000;  // 8 MiB
// The single argument of the start-at-login entry.
inline constexpr std::string_view kAutostartArg = "--autostart";
// Ctrl+Alt+L locks everything.
inline constexpr shell::Shortcut kLockShortcut{shell::Shortcut::control | shell::Shortcut::alt, u'L'};

// Serves one request of the "safe" scheme; `run` calls it on a thread of its own.
using SafeRequestServer = shell::SchemeHandler;

// The program's hooks and handlers. One left empty gets a stand-in that does nothing and lets
// everything proceed; the invoke handler's stand-in knows no command, and the scheme's answers
// 404.
struct Handlers {
    shell::SecondInstanceHandler on_second_instance;
    shell::ShortcutHandler on_lock_hotkey;
    shell::SetupHook setup_app;
    SafeRequestServer serve_safe_request;
    shell::WindowEventHandler on_window_event;
    shell::InvokeHandler invoke_handler;
    shell::RunEventHandler on_run_event;
    // Called by `run` once the event loop has returned, on the main thread, before `run` returns.
    std::function<void()> on_run_ended;
};

// 20 characters of Z85 from 16 bytes of the system's random generator, new at every start.
std::string make_invoke_key();

// Runs the program; returns its exit status. A failed start writes one line on standard error
// and returns kStartFailureExitCode: "unable to create thread with 8MiB stack", the context's
// own error, or "error while building Kelvaris: " and the build's error.
int run(shell::Builder& builder, Handlers handlers);

// Ends the program at once with one line on standard error, for failures nothing can recover.
[[noreturn]] void stop_program(std::string_view message);

}  // namespace kelvaris::app
