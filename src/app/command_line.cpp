/*
 * Decides from the arguments alone whether the program runs, or answers and ends.
 * answer_command_line walks the arguments in order and returns at the first help, version or
 * error. terminal_text escapes control bytes in any argument that is echoed back in an error.
 */
#include "app/command_line.hpp"

#include <string_view>

#include "app/identity.hpp"
#include "app/instance.hpp"
#include "app/run.hpp"

namespace kelvaris::app {
namespace {

constexpr std::string_view kUsageLine = "Usage: kelvaris [--autostart] [--lock PATH]...\n";
constexpr std::string_view kHelp =
    "Puts a check of who you are in front of the computer, locks apps and files, and keeps a\n"
    "password Safe. One instance runs per user: a later start hands its command line to it.\n"
    "\n"
    "  --lock PATH   lock the file or folder PATH; may be given more than once\n"
    "  --autostart   start as the login entry does: hidden once set up\n"
    "  -h, --help    print this help and end\n"
    "  --version     print the version and end\n";

// `problem` is shown as it is: it names an argument only through terminal_text.
CommandLineAnswer refuse(const std::string& problem) {
    // Errors go only to the error output, followed by the short usage line and a pointer to
    // --help, with exit code 2.
    std::string err = "kelvaris: " + problem + "\n";
    err += kUsageLine;
    err += "Try 'kelvaris --help' for more.\n";
    return CommandLineAnswer{kUsageExitCode, {}, std::move(err)};
}

}  // namespace

std::optional<CommandLineAnswer> answer_command_line(const std::vector<std::string>& args) {
    // Starts at 1 to skip the program path, so an empty list, or one holding only the path, runs
    // the program.
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == kLockArg) {
            // The path that follows, whatever it looks like; none, or an empty one, names no file
            // (an empty one would be taken as the working folder).
            if (++i >= args.size() || args[i].empty())
                return refuse("option '" + std::string(kLockArg) + "' needs a path");
        } else if (arg == kAutostartArg) {
            // Accepted here and left to the caller; it changes nothing in what is answered.
            continue;
        } else if (arg == "--help" || arg == "-h") {
            return CommandLineAnswer{0, std::string(kUsageLine) + "\n" + std::string(kHelp), {}};
        } else if (arg == "--version") {
            return CommandLineAnswer{0, std::string(kProductName) + " " + std::string(version()) + "\n", {}};
        } else if (arg.starts_with("-")) {
            return refuse("unknown option '" + terminal_text(arg) + "'");
        } else {
            return refuse("unexpected argument '" + terminal_text(arg) + "'");
        }
    }
    return std::nullopt;
}

std::string terminal_text(std::string_view text) {
    std::string shown;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        // Bytes 0x00 to 0x1f and 0x7f become \x and two lowercase hex digits; for example, ESC
        // (0x1b) shows as \x1b. Bytes from 0x80 up pass through unchanged.
        if (byte < 0x20 || byte == 0x7f) {
            constexpr char kHex[] = "0123456789abcdef";
            shown += "\\x";
            shown += kHex[byte >> 4];
            shown += kHex[byte & 0xf];
        } else {
            shown += c;
        }
    }
    return shown;
}

}  // namespace kelvaris::app
