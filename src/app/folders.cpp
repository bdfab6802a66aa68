/*
 * Resolves the per-user folders from the XDG variables, falling back on the home folder, and
 * builds the lists of folders that may not be locked. The home folder is $HOME, or else the
 * password database entry of the effective user. Environment is an injected reader, so a fake
 * environment can stand in for process_environment. protected_roots and home_folders pass every
 * root through add_twice, which stores the canonical form followed by the form as given.
 */
#include "app/folders.hpp"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <system_error>

namespace kelvaris::app {
namespace {

namespace fs = std::filesystem;

// The folders of the system itself; every folder directly under "/" whose name begins "lib"
// counts as well (/lib, /lib32, /lib64, /libx32).
constexpr const char* kSystemFolders[] = {"/",     "/usr", "/etc", "/bin", "/sbin", "/boot", "/dev",
                                          "/proc", "/sys", "/run", "/var", "/opt",  "/root"};

std::optional<fs::path> absolute_variable(const Environment& environment, std::string_view name) {
    const auto value = environment(name);
    // Only an absolute value counts. An unset, empty or relative value such as "foo" gives none,
    // so the caller falls back on its default.
    if (!value || value->empty() || value->front() != '/') return std::nullopt;
    return fs::path(*value);
}

std::optional<fs::path> home_folder(const Environment& environment) {
    if (auto home = absolute_variable(environment, "HOME")) return home;
    // sysconf can return -1 when the system sets no limit; the buffer then falls back to 16384
    // bytes.
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::string buffer(size > 0 ? static_cast<std::size_t>(size) : 16384, '\0');
    passwd entry{};
    passwd* found = nullptr;
    // A home folder is found only when the call returns 0, a record was found, and its folder is
    // an absolute path.
    if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
        found->pw_dir && found->pw_dir[0] == '/') {
        return fs::path(found->pw_dir);
    }
    return std::nullopt;
}

void add_twice(std::vector<fs::path>& list, const fs::path& path) {
    std::error_code error;
    // canonical fails for a path that does not exist, and then the given path is stored twice. For
    // example, /home/u as a link to /data/u gives /data/u, then /home/u.
    fs::path canonical = fs::canonical(path, error);
    list.push_back(error ? path : canonical);
    list.push_back(path);
}

}  // namespace

Environment process_environment() {
    return [](std::string_view name) -> std::optional<std::string> {
        // The name is copied into a std::string because a string_view need not end in a null
        // character.
        const char* value = std::getenv(std::string(name).c_str());
        if (!value) return std::nullopt;
        return std::string(value);
    };
}

Expected<Folders, std::string> resolve_folders(std::string_view app_id, const Environment& environment) {
    const auto home = home_folder(environment);
    if (!home) return unexpected(std::string("cannot find the user's home folder: HOME is not set"));
    const auto base = [&](std::string_view variable, const char* fallback) {
        // With the variable unset, HOME=/home/u and app_id "id", the data folder comes out as
        // /home/u/.local/share/id.
        return absolute_variable(environment, variable).value_or(*home / fallback);
    };
    Folders folders;
    folders.data = base("XDG_DATA_HOME", ".local/share") / app_id;
    folders.local = base("XDG_STATE_HOME", ".local/state") / app_id;
    // Beside the program's own local folder, not inside it.
    folders.safe = base("XDG_STATE_HOME", ".local/state") / "Kelvaris Safe";
    folders.config = base("XDG_CONFIG_HOME", ".config") / app_id;
    folders.cache = base("XDG_CACHE_HOME", ".cache") / app_id;
    folders.home = *home;
    return folders;
}

std::vector<fs::path> protected_roots(const Folders& folders, const std::optional<fs::path>& executable) {
    std::vector<fs::path> roots;
    for (const char* folder : kSystemFolders) roots.emplace_back(folder);
    std::error_code error;
    std::vector<fs::path> libraries;
    // If "/" cannot be listed, error is set and the loop adds nothing. Every entry whose name
    // begins "lib" is taken, whether or not it is a folder.
    for (const auto& entry : fs::directory_iterator("/", error)) {
        if (entry.path().filename().string().starts_with("lib")) libraries.push_back(entry.path());
    }
    // Sorting makes the order independent of the order in which the folder was listed.
    std::sort(libraries.begin(), libraries.end());
    roots.insert(roots.end(), libraries.begin(), libraries.end());
    for (const auto* own : {&folders.data, &folders.local, &folders.safe, &folders.config, &folders.cache}) {
        roots.push_back(*own);
    }
    // The program's own folder, where it is installed and its resources lie.
    if (executable) roots.push_back(executable->parent_path());

    std::vector<fs::path> doubled;
    for (const auto& root : roots) add_twice(doubled, root);
    return doubled;
}

std::vector<fs::path> home_folders(const Folders& folders) {
    std::vector<fs::path> list;
    // An empty home folder yields an empty list.
    if (!folders.home.empty()) add_twice(list, folders.home);
    return list;
}

std::optional<fs::path> executable_path() {
    std::error_code error;
    // The /proc/self/exe link is resolved to the running program's real file.
    auto path = fs::canonical("/proc/self/exe", error);
    if (error) return std::nullopt;
    return path;
}

}  // namespace kelvaris::app
