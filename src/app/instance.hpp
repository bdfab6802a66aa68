// A later start of the program, handed over to the running instance, and the "--lock" command
// line that both the first start and later ones may carry.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/main_window.hpp"
#include "core/core.hpp"
#include "shell/single_instance.hpp"

namespace kelvaris::app {

inline constexpr std::string_view kLockArg = "--lock";
// How long a later start waits for the running instance's answer; an instance still starting
// up answers once it is ready.
inline constexpr std::chrono::seconds kAnswerPatience{10};
// How long "--lock" paths wait for the keyring's part of the start, which puts the vault key in
// memory, before they are handed over all the same (and refused without the key).
inline constexpr std::chrono::milliseconds kKeyringPatience{120'000};

// Taken first thing at start: none when this start is the one instance and goes on; otherwise
// the exit status of this start, 0 once its command line was handed over (the running
// instance's answer, if any, written on the error output), 1 (with a line on the error output)
// when it could be neither.
std::optional<int> settle_instance(shell::SingleInstance& instance, const shell::Handover& mine);

// The paths that follow "--lock" (exactly that argument) in the argument list, the program path
// included, in their order. A path that is not absolute is joined to the working folder when
// that is known; nothing else is normalised.
std::vector<std::string> parse_lock_args(const std::vector<std::string>& args, std::string_view cwd);

// What became of the "--lock" paths of one command line.
struct LockRequest {
    std::vector<std::string> paths;  // none: the command line named no path
    std::string refusal;             // why they are not being locked; empty when they are
};

// Hands the "--lock" paths of the argument list to the vault now, when it names any, with the
// message box's reporter: what becomes of each path is shown in the box, and the refusal is that
// of the whole call (before setup, without the vault key, an unreadable list).
LockRequest handle_lock_args(core::Core& core, const std::vector<std::string>& args, std::string_view cwd);

// Whether the keyring's part of the start has ended (the start-up sweep that follows it is done),
// so that the vault key is in memory if the keyring gave it.
bool keyring_start_ended(const core::Core& core);

// handle_lock_args on a thread of its own (holding Core) once the keyring's part of the start has
// ended, or `patience` has passed: the paths of a start come before the keyring has given the
// vault key. When stop is requested or the program stops first, nothing is handed over. `told`
// hears the request on that thread.
std::jthread handle_lock_args_when_ready(std::shared_ptr<core::Core> core, std::vector<std::string> args,
                                         std::string cwd, std::function<void(const LockRequest&)> told,
                                         std::chrono::milliseconds patience = kKeyringPatience);

// For the terminal of the start that named the paths: "--lock: ", the refusal and the paths it
// concerns, one a line (as many as fit in a few KiB, then how many more). Empty when nothing was
// refused. Control characters in a path are written as \xNN, so a name cannot steer a terminal.
std::string lock_refusal_text(const LockRequest& request);

// A later start's command line: lock the paths it names, or else bring the main window forward.
// Returns the answer for the start's terminal.
std::string on_second_instance(const std::shared_ptr<core::Core>& core, MainWindow& main_window,
                               const std::vector<std::string>& args, std::string_view cwd);

}  // namespace kelvaris::app
