// What the user picks a new protected application from: the applications running now, or a
// program file chosen on disk. Nothing here stores a rule: the page adds it to its settings.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/expected.hpp"
#include "core/core.hpp"
#include "core/settings.hpp"

namespace kelvaris::applock {

inline constexpr std::string_view kNoPathGiven = "no path given";
inline constexpr std::string_view kNotAProgram = "pick an application (a program file, not a script)";
inline constexpr std::string_view kNeverLockedRefusal = "this is a system process Kelvaris will never lock";

struct RunningApp {
    std::string name;  // the desktop's name, else the executable's stem
    std::string path;  // the executable as the system reports it (ill-formed UTF-8 replaced)
    bool locked = false;

    bool operator==(const RunningApp&) const = default;
};

// One entry per distinct executable running now (the exact path: /opt/Tool/tool and
// /opt/tool/tool are two), locked when an enabled rule matches any of its processes; never-
// locked processes and processes whose executable is hidden are left out. Sorted by lower-cased
// name, equal names by path. Reads the desktop's names, so never on the main thread. A failed
// process listing is the error.
Expected<std::vector<RunningApp>, std::string> collect_running_apps(core::Core& core);

// The rule for a program file the user picked: the path trimmed, resolved (links and all)
// and checked to be a regular, executable ELF file that app lock may lock. Refusals:
// kNoPathGiven, kNotAProgram, kNeverLockedRefusal. The rule's path is the resolved one, as
// running processes report it; it is enabled and named as app_display_name names it.
Expected<core::AppRule, std::string> app_rule_from_path(core::Core& core, std::string_view path);

}  // namespace kelvaris::applock
