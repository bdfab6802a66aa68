// The program's per-user folders and the folders it must never lock, resolved from the
// XDG base-directory variables.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/expected.hpp"

namespace kelvaris::app {

// Reads one environment variable; none when it is unset.
using Environment = std::function<std::optional<std::string>(std::string_view name)>;
Environment process_environment();

struct Folders {
    std::filesystem::path data;    // $XDG_DATA_HOME/<id>: every data file of Core
    std::filesystem::path local;   // $XDG_STATE_HOME/<id>: local files of Core
    std::filesystem::path safe;    // $XDG_STATE_HOME/Kelvaris Safe: beside the local folder, not in it
    std::filesystem::path config;  // $XDG_CONFIG_HOME/<id>
    std::filesystem::path cache;   // $XDG_CACHE_HOME/<id>: the web engine's cache lives below it
    std::filesystem::path home;    // the user's home folder
};

// Each base folder is its XDG variable when that holds an absolute path, else its default below
// $HOME. Fails only when there is no home folder to fall back on.
Expected<Folders, std::string> resolve_folders(std::string_view app_id, const Environment& environment);

// Folders that may never be locked, each entry twice: canonical (or unchanged when it cannot be
// made canonical), then unchanged. The system's folders ("/", "/usr", "/etc", "/lib*", ...),
// the program's own folders, the folder of the executable.
std::vector<std::filesystem::path> protected_roots(const Folders& folders,
                                                   const std::optional<std::filesystem::path>& executable);

// The home folder, which may not be locked as a whole: canonical, then unchanged.
std::vector<std::filesystem::path> home_folders(const Folders& folders);

// The running program's own file, canonical; none when it cannot be read.
std::optional<std::filesystem::path> executable_path();

}  // namespace kelvaris::app
