// Choosing the "Lock with Kelvaris" entry in each of its forms below a $XDG_DATA_HOME, the way
// each file manager runs it, and reading what the program it started recorded.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/linux/file_manager_menu.hpp"
#include "support/desktop_verbs.hpp"

namespace kelvaris::testing {

struct FormRun {
    std::string form;                  // "Nautilus", "Nemo", "Dolphin"
    std::vector<std::string> command;  // what the started program recorded, its path first
};

// Runs every form that is there on the items (absolute paths), in `cwd`, and collects what
// one of `programs` recorded each time. Nautilus gets the items relative to `cwd` when
// `nautilus_relative`, as it passes the names of a folder's own items. A form that cannot be
// read, fails or starts other than one program gives a one-element command saying so.
inline std::vector<FormRun> choose_in_each_form(const std::filesystem::path& data_home,
                                                const std::vector<std::filesystem::path>& items,
                                                const std::filesystem::path& cwd,
                                                const std::vector<const StandIn*>& programs,
                                                bool nautilus_relative = false) {
    const auto files = platform::xdg::menu_files(data_home);
    std::vector<std::string> paths;
    std::vector<std::string> names;
    std::vector<std::string> uris;
    for (const auto& item : items) {
        paths.push_back(item.string());
        names.push_back(nautilus_relative ? item.lexically_relative(cwd).string() : item.string());
        uris.push_back(file_uri(item));
    }
    const auto started_by = [&](std::string form,
                                const Expected<std::vector<std::string>, std::string>& command) {
        if (!command) return FormRun{form, {form + ": " + command.error()}};
        const int status = run_program(*command, cwd);
        std::vector<std::vector<std::string>> started;
        for (const StandIn* program : programs) {
            if (auto recorded = program->take_command()) started.push_back(std::move(*recorded));
        }
        if (status != 0) return FormRun{form, {form + ": exit status " + std::to_string(status)}};
        if (started.size() != 1)
            return FormRun{form, {form + ": started " + std::to_string(started.size()) + " programs"}};
        return FormRun{form, std::move(started.front())};
    };
    std::vector<FormRun> runs;
    if (std::filesystem::exists(files.nautilus_script)) {
        std::vector<std::string> command = {files.nautilus_script.string()};
        command.insert(command.end(), names.begin(), names.end());
        runs.push_back(started_by("Nautilus", command));
    }
    if (std::filesystem::exists(files.nemo_action)) {
        runs.push_back(started_by("Nemo", nemo_command(files.nemo_action, uris)));
    }
    if (std::filesystem::exists(files.dolphin_menu)) {
        runs.push_back(started_by(
            "Dolphin", desktop_exec(files.dolphin_menu, "Desktop Action lockWithKelvaris", paths)));
    }
    return runs;
}

}  // namespace kelvaris::testing
