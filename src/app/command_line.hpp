// What the command line asks for, read before anything else happens (before the one-instance
// step, so that asking for help never reaches a running instance): the program itself, or its
// usage or version and the end.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelvaris::app {

// What to print and how to end instead of running.
struct CommandLineAnswer {
    int exit_code = 0;
    std::string out;  // for the standard output
    std::string err;  // for the error output
};

inline constexpr int kUsageExitCode = 2;

// None when the command line is the program's to run: after the program path only
// "--autostart" and "--lock" each followed by a path (whatever it looks like, but not empty).
// Otherwise: "--help" or "-h" prints the usage and "--version" the version (exit 0); the first
// other argument, or a "--lock" without a path, is refused with the short usage (exit 2). Which
// of these comes first decides.
std::optional<CommandLineAnswer> answer_command_line(const std::vector<std::string>& args);

// The text as a terminal should show it: control characters as \xNN, so that an argument or a
// file name cannot steer the terminal.
std::string terminal_text(std::string_view text);

}  // namespace kelvaris::app
