// Which running process is which protected application: the process snapshot, the comparison
// form of executable paths, the version-free forms that keep a rule matching after its
// application updates itself, and the processes app lock never touches.
//
// Paths are Linux paths: they compare exactly (case-sensitive); the comparison form only
// trims white space and a trailing "/"; "\" is an ordinary character. Only the never-locked
// name test folds case.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/expected.hpp"
#include "core/core.hpp"
#include "core/settings.hpp"

namespace kelvaris::applock {

struct RunningProcess {
    std::uint32_t pid = 0;
    std::string name;
    std::optional<std::string> exe;

    bool operator==(const RunningProcess&) const = default;
};

// Every running process but the program's own. A listing that fails is an error, never an
// empty snapshot.
Expected<std::vector<RunningProcess>, std::string> running_processes(core::Core& core);

// White space (Unicode) trimmed at both ends, then trailing "/" removed while more than one
// character is left ("/" stays "/").
std::string normalise_exe_path(std::string_view path);
// The last component after trailing "/" are removed; the whole text when it has no "/".
std::string exe_file_name(std::string_view path);
// The file name without its last extension; a name whose only dot is its first is kept whole.
std::string exe_stem(std::string_view path);
// Two or more dot-separated parts, each one or more ASCII digits.
bool is_version(std::string_view text);
// The version-free forms of a path in comparison form, split at "/".
std::string strip_package_version(std::string_view path);
std::string strip_version_folders(std::string_view path);

bool rule_matches_process(const core::AppRule& rule, const RunningProcess& process);

// System processes, the desktop's shell and agents, the web engine, the program itself and
// everything in the program's own folder.
bool is_never_locked(std::string_view name, const std::optional<std::string>& exe,
                     const std::optional<std::string>& own_exe);

// The first enabled rule, in the user's order, that locks the process; none for a
// never-locked process.
std::optional<core::AppRule> find_locking_rule(const std::vector<core::AppRule>& rules,
                                               const RunningProcess& process,
                                               const std::optional<std::string>& own_exe);

// "app-" and 16 lower-case hex digits: FNV-1a 64 of the version-free comparison form, so an
// application keeps its id across version folders.
std::string app_rule_id(std::string_view path);

// The readable name of an executable: the desktop's name for it, else its stem.
std::string app_display_name(core::Core& core, const std::string& exe);

}  // namespace kelvaris::applock
