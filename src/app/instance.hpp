// A later start of the program, handed over to the running instance, and the "--lock" command
// line that both the first start and later ones may carry.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/main_window.hpp"
#include "core/core.hpp"
#include "shell/single_instance.hpp"

namespace kelvaris::app {

inline constexpr std::string_view kLockArg = "--lock";

// Taken first thing at start: none when this start is the one instance and goes on; otherwise
// the exit status of this start, 0 once its command line was handed over, 1 (with a line on the
// error output) when it could be neither.
std::optional<int> settle_instance(shell::SingleInstance& instance, const shell::Handover& mine);

// The paths that follow "--lock" (exactly that argument) in the argument list, the program path
// included, in their order. A path that is not absolute is joined to the working folder when
// that is known; nothing else is normalised.
std::vector<std::string> parse_lock_args(const std::vector<std::string>& args, std::string_view cwd);

// True when the argument list named at least one "--lock" path, whether locking it worked or not.
bool handle_lock_args(core::Core& core, const std::vector<std::string>& args, std::string_view cwd);

// A later start's command line: lock the paths it names, or else bring the main window forward.
void on_second_instance(const std::shared_ptr<core::Core>& core, MainWindow& main_window,
                        const std::vector<std::string>& args, std::string_view cwd);

}  // namespace kelvaris::app
