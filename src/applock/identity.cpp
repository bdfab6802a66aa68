#include "applock/identity.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <iterator>
#include <optional>

#include "applock/names.hpp"
#include "applock/text.hpp"

namespace kelvaris::applock {
namespace {

// Names compared after case folding; "kwin_" is a prefix (the compositor comes as kwin_x11 and
// kwin_wayland). The desktop's display server, compositor and shell, the session's and the
// system's daemons, the agents that ask for passwords and hold keys, the privilege tools, the
// web engine's processes and the program itself.
constexpr std::string_view kNeverLocked[] = {
    "xorg",
    "xwayland",
    "gnome-shell",
    "plasmashell",
    "systemd",
    "dbus-daemon",
    "pipewire",
    "polkitd",
    "polkit-agent-helper-1",
    "polkit-gnome-authentication-agent-1",
    "polkit-kde-authentication-agent-1",
    "polkit-mate-authentication-agent-1",
    "lxpolkit",
    "xfce-polkit",
    "pkttyagent",
    "gnome-keyring-daemon",
    "kwalletd5",
    "kwalletd6",
    "ksecretd",
    "sudo",
    "pkexec",
    "webkitwebprocess",
    "webkitnetworkprocess",
    // The sandbox and accessibility helpers the web engine and the desktop run beside them.
    "bwrap",
    "xdg-dbus-proxy",
    "at-spi-bus-launcher",
    "at-spi2-registryd",
    "kelvaris",
};
constexpr std::string_view kNeverLockedPrefix = "kwin_";
constexpr std::string_view kMemoryFilePrefix = "/memfd:";

bool in_never_locked(const std::string& folded) {
    if (folded.empty()) return false;
    if (folded.starts_with(kNeverLockedPrefix)) return true;
    return std::find(std::begin(kNeverLocked), std::end(kNeverLocked), folded) != std::end(kNeverLocked);
}

// The text's parts between separators, empty ones included, handed to `each` in order.
template <class F>
void for_each_part(std::string_view text, char separator, F&& each) {
    std::size_t start = 0;
    while (true) {
        const auto found = text.find(separator, start);
        if (found == std::string_view::npos) {
            each(text.substr(start));
            return;
        }
        each(text.substr(start, found - start));
        start = found + 1;
    }
}

// The five underscore-separated fields of a package folder's name, or none when it has
// another number of fields.
std::optional<std::array<std::string_view, 5>> five_fields(std::string_view component) {
    std::array<std::string_view, 5> fields;
    std::size_t count = 0;
    for_each_part(component, '_', [&](std::string_view field) {
        if (count < fields.size()) fields[count] = field;
        ++count;
    });
    if (count != fields.size()) return std::nullopt;
    return fields;
}

// Dot-separated parts, each one or more ASCII digits; how many, or 0 when the text is not so.
std::size_t digit_parts(std::string_view text) {
    std::size_t parts = 1;
    std::size_t run = 0;
    for (const char c : text) {
        if (c == '.') {
            if (run == 0) return 0;
            ++parts;
            run = 0;
        } else if (c >= '0' && c <= '9') {
            ++run;
        } else {
            return 0;
        }
    }
    return run == 0 ? 0 : parts;
}

// A package folder's name: name_1.2.3.4_arch_resource_publisherid, with a 13-character
// publisher id of lower-case letters and digits.
bool is_package_folder(const std::array<std::string_view, 5>& fields) {
    if (fields[0].empty() || fields[4].size() != 13 || digit_parts(fields[1]) != 4) return false;
    return std::all_of(fields[4].begin(), fields[4].end(),
                       [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); });
}

// "app-" and a version, up to the version's first hyphen (app-1.2.3-beta).
bool is_app_version_folder(std::string_view component) {
    if (!component.starts_with("app-")) return false;
    const auto rest = component.substr(4);
    return is_version(rest.substr(0, rest.find('-')));
}

}  // namespace

Expected<std::vector<RunningProcess>, std::string> running_processes(core::Core& core) {
    const auto& processes = core.services.processes;
    if (!processes) return unexpected(std::string("listing processes is not part of this build"));
    auto listed = processes->list();
    if (!listed) return unexpected(std::move(listed).error());
    const auto own = processes->own_pid();
    std::vector<RunningProcess> snapshot;
    snapshot.reserve(listed->size());
    for (auto& entry : *listed) {
        if (entry.pid == own) continue;
        snapshot.push_back(RunningProcess{entry.pid, std::move(entry.name), std::move(entry.exe)});
    }
    return snapshot;
}

std::string normalise_exe_path(std::string_view path) {
    std::string_view trimmed = trim_white_space(path);
    while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.remove_suffix(1);
    return std::string(trimmed);
}

std::string exe_file_name(std::string_view path) {
    while (!path.empty() && path.back() == '/') path.remove_suffix(1);
    const auto slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::string exe_stem(std::string_view path) {
    std::string name = exe_file_name(path);
    const auto dot = name.rfind('.');
    if (dot != std::string::npos && dot > 0) name.resize(dot);
    return name;
}

bool is_version(std::string_view text) {
    return digit_parts(text) >= 2;
}

std::string strip_package_version(std::string_view path) {
    std::string out;
    out.reserve(path.size());
    std::string_view previous;
    bool first = true;
    for_each_part(path, '/', [&](std::string_view component) {
        if (!first) out += '/';
        const auto fields = previous == "windowsapps" && !first ? five_fields(component) : std::nullopt;
        if (fields && is_package_folder(*fields)) {
            out.append(fields->at(0)).append("__").append(fields->at(4));
        } else if (is_app_version_folder(component)) {
            out += "app-*";
        } else if (is_version(component)) {
            out += '*';
        } else {
            out.append(component);
        }
        previous = component;
        first = false;
    });
    return out;
}

std::string strip_version_folders(std::string_view path) {
    std::string out;
    out.reserve(path.size());
    bool first = true;
    for_each_part(path, '/', [&](std::string_view component) {
        if (is_version(component)) return;
        if (component.size() >= 4 && component.starts_with("app-") && is_version(component.substr(4))) return;
        if (!first) out += '/';
        first = false;
        const auto fields = five_fields(component);
        if (fields && !fields->at(0).empty() && is_version(fields->at(1)) && !fields->at(4).empty()) {
            out.append(fields->at(0)).append("_").append(fields->at(4));
        } else {
            out.append(component);
        }
    });
    return out;
}

bool rule_matches_process(const core::AppRule& rule, const RunningProcess& process) {
    if (!rule.enabled || !process.exe) return false;
    const std::string running = normalise_exe_path(*process.exe);
    const std::string ruled = normalise_exe_path(rule.path);
    if (ruled.empty()) return false;
    if (running == ruled) return true;
    if (strip_package_version(ruled) == strip_package_version(running)) return true;
    // A rule without any version folder matches its application inside any version folder.
    return strip_version_folders(ruled) == ruled && strip_version_folders(running) == ruled;
}

bool is_never_locked(std::string_view name, const std::optional<std::string>& exe,
                     const std::optional<std::string>& own_exe) {
    if (exe && own_exe) {
        const std::string running = normalise_exe_path(*exe);
        const std::string own = normalise_exe_path(*own_exe);
        if (running == own) return true;
        // Everything in the program's own folder or below it. A program lying in "/" has "/"
        // as its folder, which holds every executable.
        if (const auto slash = own.rfind('/'); slash != std::string::npos) {
            std::string folder = own.substr(0, slash);
            if (!folder.ends_with('/')) folder += '/';
            if (running.starts_with(folder)) return true;
        }
    }
    if (in_never_locked(case_folded(trim_white_space(name)))) return true;
    // A program run from memory (a sealed memfd, as sandboxes start their helpers) has no file
    // a user could pick or a rule could name.
    if (exe && exe->starts_with(kMemoryFilePrefix)) return true;
    return exe && in_never_locked(case_folded(exe_file_name(*exe)));
}

std::optional<core::AppRule> find_locking_rule(const std::vector<core::AppRule>& rules,
                                               const RunningProcess& process,
                                               const std::optional<std::string>& own_exe) {
    if (is_never_locked(process.name, process.exe, own_exe)) return std::nullopt;
    for (const auto& rule : rules) {
        if (rule_matches_process(rule, process)) return rule;
    }
    return std::nullopt;
}

std::string app_rule_id(std::string_view path) {
    const std::string key = strip_version_folders(normalise_exe_path(path));
    std::uint64_t hash = 0xcbf29ce484222325ULL;
    for (const char c : key) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 0x100000001b3ULL;
    }
    char digits[17];
    std::snprintf(digits, sizeof digits, "%016llx", static_cast<unsigned long long>(hash));
    return "app-" + std::string(digits, 16);
}

std::string app_display_name(core::Core& core, const std::string& exe) {
    if (auto named = desktop_app_name(core, exe)) return std::move(*named);
    return exe_stem(exe);
}

}  // namespace kelvaris::applock
