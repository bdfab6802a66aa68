/*
 * Gives rules the names the desktop uses for their executables. run_app_names copies the rules
 * under the settings' read lock and asks the desktop for names with no lock held, gathering
 * renames. It then takes the write lock once and applies each rename only where the rule still has
 * the same id and old name, so a name the user chose in the meantime is kept.
 */
#include "applock/names.hpp"

#include <string>
#include <vector>

#include "applock/identity.hpp"
#include "applock/text.hpp"

namespace kelvaris::applock {
namespace {

// A rename decided outside the lock; old_name is what lets the write step skip a rule whose name
// changed since it was read.
struct Rename {
    std::string id;
    std::string old_name;
    std::string new_name;
};

}  // namespace

std::optional<std::string> desktop_app_name(core::Core& core, const std::string& exe) {
    const auto& info = core.services.app_info;
    if (!info) return std::nullopt;
    const auto named = info->name(exe);
    if (!named) return std::nullopt;
    const auto trimmed = trim_white_space(*named);
    // A desktop name made only of white space counts as no name, so a rule is never given a blank
    // name.
    if (trimmed.empty()) return std::nullopt;
    return std::string(trimmed);
}

void run_app_names(core::Core& core) {
    const auto rules = core.setup.settings.read([](const core::Settings& settings) { return settings.apps; });
    std::vector<Rename> renames;
    for (const auto& rule : rules) {
        // Checked before each desktop lookup, so a stop ends the pass between rules with the
        // settings left untouched.
        if (core.jobs.stopping.load()) return;
        // Only a name the program gave: a name the user chose differs from the stem.
        if (rule.name != exe_stem(rule.path)) continue;
        auto named = desktop_app_name(core, rule.path);
        // For example, a rule named "firefox" for /usr/lib/firefox/firefox, whose desktop name is
        // "Firefox", is queued; a desktop name equal to the current one is not.
        if (named && *named != rule.name) renames.push_back({rule.id, rule.name, std::move(*named)});
    }
    if (renames.empty()) return;
    core.setup.settings.write([&](core::Settings& settings) {
        for (auto& rename : renames) {
            for (auto& rule : settings.apps) {
                // Only the first rule with that id and that old name is renamed.
                if (rule.id == rename.id && rule.name == rename.old_name) {
                    rule.name = std::move(rename.new_name);
                    break;
                }
            }
        }
    });
}

}  // namespace kelvaris::applock
