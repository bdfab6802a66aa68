#include "app/command_table.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "commands/views.hpp"

namespace kelvaris::app {
namespace {

bool is_snake_case(const std::string& name) {
    return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
    });
}

TEST(CommandTable, EveryCommandHasOneNameAndAViewThatMayCallIt) {
    std::set<std::string> names;
    for (const commands::Command& command : command_table()) {
        EXPECT_TRUE(names.insert(command.name).second) << "twice: " << command.name;
        EXPECT_TRUE(is_snake_case(command.name)) << command.name;
        EXPECT_FALSE(command.views.empty()) << command.name << " cannot be called from any window";
        const std::set<std::string> keys(command.keys.begin(), command.keys.end());
        EXPECT_EQ(keys.size(), command.keys.size()) << command.name << " names an argument twice";
        EXPECT_TRUE(command.kind == commands::Kind::immediate ? bool(command.run_immediate)
                                                              : bool(command.run_task))
            << command.name;
    }
}

// Commands the page already calls whose feature is not built yet. A feature that builds one takes
// it off this list; the page meanwhile copes with "Command X not found".
const std::set<std::string> kStillToCome = {
    "safe_password_check", "safe_recover",      "safe_setup_begin",
    "safe_setup_cancel",   "safe_setup_code",   "safe_setup_dropped_seen",
    "safe_setup_finish",   "safe_setup_resume", "safe_setup_seal"};

using commands::View;
using commands::Views;

// The folders of web/views/, read at test time so that a new view is checked as soon as it has
// a folder. A folder named after a window's view ("main", "sentinel", "update") is shown by those
// windows; the lock screen's folder is shown by several views, the covers' by one cover a monitor.
const std::map<std::string, Views> kFoldersOfSeveralWindows = {{"lock", commands::kLockScreenViews},
                                                               {"cover", Views{View::cover}}};

std::optional<Views> windows_showing(const std::string& folder) {
    if (const auto shared = kFoldersOfSeveralWindows.find(folder); shared != kFoldersOfSeveralWindows.end())
        return shared->second;
    if (const auto view = commands::view_of_window(folder)) return Views{*view};
    return std::nullopt;
}

std::vector<std::string> page_view_folders() {
    std::vector<std::string> folders;
    for (const auto& entry :
         std::filesystem::directory_iterator(std::filesystem::path(KELVARIS_WEB_DIR) / "views"))
        if (entry.is_directory()) folders.push_back(entry.path().filename().string());
    std::sort(folders.begin(), folders.end());
    return folders;
}

TEST(CommandTable, EveryViewFolderIsShownBySomeWindow) {
    const auto folders = page_view_folders();
    ASSERT_FALSE(folders.empty()) << "no view folders under " << KELVARIS_WEB_DIR << "/views";
    for (const std::string& folder : folders) {
        EXPECT_TRUE(windows_showing(folder).has_value())
            << "web/views/" << folder << " is shown by no window: name it after its view, or list it with "
            << "the folders several windows show";
    }
}

struct Use {
    std::string command;
    std::string file;
    std::string page_view;  // the folder under web/views/; empty outside it
};

// Every literal command name the page's modules pass to invoke. Only the page's own files are
// read: the entry, lib/ and views/ (tests and notes hold made-up names).
std::vector<Use> page_command_uses() {
    namespace fs = std::filesystem;
    const fs::path web = KELVARIS_WEB_DIR;
    std::vector<fs::path> files = {web / "main.js"};
    for (const char* folder : {"lib", "views"}) {
        for (const auto& entry : fs::recursive_directory_iterator(web / folder)) {
            if (entry.is_regular_file() && entry.path().extension() == ".js") files.push_back(entry.path());
        }
    }
    const std::regex call(R"(\binvoke\((['"])([a-z0-9_:]+)\1)");
    std::vector<Use> uses;
    for (const fs::path& file : files) {
        std::ifstream in(file);
        std::stringstream text;
        text << in.rdbuf();
        const std::string source = text.str();
        const fs::path relative = fs::relative(file, web);
        std::string page_view;
        if (auto part = relative.begin();
            part != relative.end() && *part == "views" && ++part != relative.end())
            page_view = part->string();
        for (std::sregex_iterator it(source.begin(), source.end(), call), end; it != end; ++it)
            uses.push_back({(*it)[2].str(), relative.string(), page_view});
    }
    return uses;
}

TEST(CommandTable, EveryCommandThePageCallsIsBuiltForItsViewOrStillToCome) {
    std::map<std::string, const commands::Command*> table;
    const auto rows = command_table();
    for (const commands::Command& command : rows) table[command.name] = &command;

    const auto uses = page_command_uses();
    ASSERT_FALSE(uses.empty()) << "no command names found under " << KELVARIS_WEB_DIR;
    std::set<std::string> used;
    for (const Use& use : uses) {
        if (use.command.starts_with("shell:")) continue;  // the shell's own calls, never dispatched
        used.insert(use.command);
        ASSERT_FALSE(use.page_view.empty()) << use.file << " names " << use.command << " outside web/views/";
        const auto windows = windows_showing(use.page_view);
        ASSERT_TRUE(windows.has_value()) << "unknown page view " << use.page_view;
        const auto built = table.find(use.command);
        if (built == table.end()) {
            EXPECT_TRUE(kStillToCome.count(use.command))
                << use.file << " calls " << use.command << ", which no feature builds";
            continue;
        }
        for (View view : {View::main, View::cover, View::applock, View::sentinel, View::update}) {
            if (windows->has(view)) {
                EXPECT_TRUE(built->second->views.has(view)) << use.command << " is called from " << use.file
                                                            << " but a window of that view may not call it";
            }
        }
    }
    for (const std::string& name : kStillToCome) {
        EXPECT_FALSE(table.count(name))
            << name << " is built now: take it off the list of what is still to come";
        EXPECT_TRUE(used.count(name)) << name << " is no longer called by the page";
    }
}

}  // namespace
}  // namespace kelvaris::app
