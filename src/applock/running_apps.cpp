#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "applock/identity.hpp"
#include "applock/picking.hpp"
#include "applock/text.hpp"
#include "base/utf8.hpp"

namespace kelvaris::applock {

Expected<std::vector<RunningApp>, std::string> collect_running_apps(core::Core& core) {
    const auto rules = core.setup.settings.read([](const core::Settings& settings) { return settings.apps; });
    auto snapshot = running_processes(core);
    if (!snapshot) return unexpected("the running apps could not be listed: " + snapshot.error());
    const std::optional<std::string> own_exe =
        core.own_exe ? std::optional(core.own_exe->string()) : std::nullopt;

    struct Entry {
        RunningApp app;
        std::string sort_name;
    };
    // Keyed by the exact path: Linux paths differ by letter case.
    std::map<std::string, Entry> entries;
    for (const auto& process : *snapshot) {
        if (!process.exe || is_never_locked(process.name, process.exe, own_exe)) continue;
        // Matching depends on the executable alone: its processes are all locked or none is, so
        // the rules and the desktop's name are looked at once per executable.
        if (entries.contains(*process.exe)) continue;
        const bool locked = std::any_of(rules.begin(), rules.end(), [&](const core::AppRule& rule) {
            return rule_matches_process(rule, process);
        });
        std::string name = utf8::with_replacements(app_display_name(core, *process.exe));
        std::string sort_name = lower_cased(name);
        entries.emplace(*process.exe,
                        Entry{RunningApp{std::move(name), utf8::with_replacements(*process.exe), locked},
                              std::move(sort_name)});
    }

    std::vector<Entry> ordered;
    ordered.reserve(entries.size());
    for (auto& [path, entry] : entries) ordered.push_back(std::move(entry));
    std::stable_sort(ordered.begin(), ordered.end(),
                     [](const Entry& a, const Entry& b) { return a.sort_name < b.sort_name; });
    std::vector<RunningApp> apps;
    apps.reserve(ordered.size());
    for (auto& entry : ordered) apps.push_back(std::move(entry.app));
    return apps;
}

}  // namespace kelvaris::applock
