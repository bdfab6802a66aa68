// The one-off renaming of rules that still carry their executable's stem.
#include "applock/names.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "applock/identity.hpp"
#include "rules_fixture.hpp"

namespace kelvaris::applock {
namespace {

class AppNamesTest : public RulesTest {};

TEST_F(AppNamesTest, RenamesOnlyRulesNamedExactlyAsTheirStem) {
    set_rules({
        app_rule("app-1", "notes", "/opt/notes/notes.bin"),  // the stem: renamed
        app_rule("app-2", "Notes", "/opt/notes2/notes"),     // the stem in another case: kept
        app_rule("app-3", "My Notes", "/opt/notes3/notes"),  // the user's name: kept
        app_rule("app-4", "same", "/opt/same/same"),         // the desktop says the same
        app_rule("app-5", "none", "/opt/none/none"),         // the desktop has no name
        app_rule("app-6", "blank", "/opt/blank/blank"),      // a blank name is none
        app_rule("app-7", "off", "/opt/off/off", false),     // disabled rules are named too
    });
    fakes_.app_info->set_name("/opt/notes/notes.bin", " Notes Editor\t");
    fakes_.app_info->set_name("/opt/notes2/notes", "Notes Editor");
    fakes_.app_info->set_name("/opt/notes3/notes", "Notes Editor");
    fakes_.app_info->set_name("/opt/same/same", "same");
    fakes_.app_info->set_name("/opt/blank/blank", "  ");
    fakes_.app_info->set_name("/opt/off/off", "Switched Off");

    run_app_names(*core_);

    std::vector<std::string> names;
    for (const auto& rule : rules()) names.push_back(rule.name);
    EXPECT_EQ(names, (std::vector<std::string>{"Notes Editor", "Notes", "My Notes", "same", "none", "blank",
                                               "Switched Off"}));
}

TEST_F(AppNamesTest, TheSettingsFileKeepsTheOldNamesUntilTheNextSave) {
    const auto file = core_->data_dir / "settings.json";
    set_rules({app_rule("app-1", "notes", "/opt/notes/notes")});
    const bool existed = std::filesystem::exists(file);
    const std::string before = existed ? testing::read_file(file) : "";
    fakes_.app_info->set_name("/opt/notes/notes", "Notes Editor");

    run_app_names(*core_);

    EXPECT_EQ(rules().at(0).name, "Notes Editor");
    EXPECT_EQ(std::filesystem::exists(file), existed);
    if (existed) {
        EXPECT_EQ(testing::read_file(file), before);
    }
}

TEST_F(AppNamesTest, WithNothingToRenameTheSettingsAreNeverLockedForWriting) {
    set_rules(
        {app_rule("app-1", "My Notes", "/opt/notes/notes"), app_rule("app-2", "same", "/opt/same/same")});
    fakes_.app_info->set_name("/opt/notes/notes", "Notes Editor");
    fakes_.app_info->set_name("/opt/same/same", "same");

    // A reader holds the settings throughout: a writer would wait for it.
    std::promise<void> reading;
    std::promise<void> release;
    std::thread reader([&] {
        core_->setup.settings.read([&](const core::Settings&) {
            reading.set_value();
            release.get_future().wait();
            return 0;
        });
    });
    reading.get_future().wait();
    auto renaming = std::async(std::launch::async, [&] { run_app_names(*core_); });
    const bool ended = renaming.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    release.set_value();
    reader.join();
    EXPECT_TRUE(ended) << "the renaming waited for the settings' write lock";
}

// Application information that lets the test act while a name is being read.
class AppInfoDuringRead final : public platform::AppInfo {
  public:
    std::function<void(const std::string&)> on_name;
    std::optional<std::string> name(const std::string& exe) override {
        if (on_name) on_name(exe);
        return "Desktop " + exe_stem(exe);
    }
    std::optional<platform::RgbaImage> icon(const std::string&) override { return std::nullopt; }
};

TEST(AppNamesRaceTest, ARuleChangedOrRemovedMeanwhileKeepsWhatTheUserDid) {
    testing::TempDir dir;
    testing::FakeServices fakes;
    auto info = std::make_shared<AppInfoDuringRead>();
    auto services = fakes.services();
    services.app_info = info;
    auto created = core::Core::create(services, testing::fake_core_config(dir));
    ASSERT_TRUE(created) << created.error();
    auto core = std::move(*created);
    core->join_startup_threads();
    auto& settings = core->setup.settings;
    settings.write([](core::Settings& s) {
        s.apps = {app_rule("app-1", "one", "/opt/one/one"), app_rule("app-2", "two", "/opt/two/two"),
                  app_rule("app-3", "three", "/opt/three/three"),
                  app_rule("app-4", "four", "/opt/four/four")};
    });
    // While the names are read (no lock held, or this would never return): the user renames
    // the first rule, removes the second and adds it again under another name, and removes
    // the last.
    info->on_name = [&](const std::string& exe) {
        if (exe != "/opt/four/four") return;
        settings.write([](core::Settings& s) {
            s.apps[0].name = "Mine";
            s.apps[1] = app_rule("app-2", "Two Again", "/opt/two/two");
            s.apps.pop_back();
        });
    };

    run_app_names(*core);

    const auto apps = settings.read([](const core::Settings& s) { return s.apps; });
    ASSERT_EQ(apps.size(), 3u);
    EXPECT_EQ(apps[0].name, "Mine");
    EXPECT_EQ(apps[1].name, "Two Again");
    EXPECT_EQ(apps[2].name, "Desktop three");
}

}  // namespace
}  // namespace kelvaris::applock
