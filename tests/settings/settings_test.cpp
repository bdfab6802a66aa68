// The settings commands through the dispatcher, and the settings that reach outside the
// program, on fakes over a temporary data folder.
#include "settings/settings.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "commands/dispatcher.hpp"
#include "core/meta.hpp"
#include "settings/commands.hpp"
#include "shell/page_protocol.hpp"
#include "support/fake_core.hpp"
#include "support/fake_shell.hpp"

namespace kelvaris::settings {
namespace {

using commands::Json;
using testing::invoke;

// The key every posted message carries and the key read_bridge_message is given to match, so
// messages built by post() pass the bridge's key check and only the command and its args decide
// the answer.
constexpr std::string_view kKey = "0123456789abcdef0123456789abcdef";

// What a call answered, as text a failure can show.
std::string answered(const shell::Resolver::Answer& answer) {
    // Folds both outcomes into one string, the JSON dumped on success or "error: " and the refusal
    // otherwise, so one EXPECT_EQ covers either and a mismatch prints what actually came back.
    return answer ? answer->dump() : "error: " + answer.error();
}

// Name and path are built from the id, so rule("app-3") is {"id":"app-3","name":"App
// app-3","path":"/usr/bin/app-3","enabled":true}; the 201-rules case builds its expected apps the
// same way.
Json rule(const std::string& id, bool enabled = true) {
    return Json{{"id", id}, {"name", "App " + id}, {"path", "/usr/bin/" + id}, {"enabled", enabled}};
}

// Ids run from app-0 to app-(count-1), all enabled; rules(201) is one rule more than the 200 a
// save keeps.
Json rules(int count) {
    Json list = Json::array();
    for (int i = 0; i < count; ++i) list.push_back(rule("app-" + std::to_string(i)));
    return list;
}

class SettingsTest : public testing::TempDirTest {
  protected:
    // The fake core is made over the temporary folder, a dispatcher holding only the settings
    // commands is given it to manage, and the invoke handler wraps that dispatcher; every call()
    // goes through the handler with a window name, so the window checks run as they do for the
    // page.
    SettingsTest() {
        core_ = testing::make_fake_core(fakes_, dir_);
        dispatcher_ = std::make_shared<commands::Dispatcher>(fakes_.runtime, settings_commands());
        dispatcher_->manage(core_);
        handler_ = commands::make_invoke_handler(dispatcher_);
    }

    // get_settings and set_settings both answer "locked" until setup has a Meta record and the
    // unlocked flag is set, as the first test shows step by step; this sets both.
    void set_up_and_unlock() {
        core_->setup.setup_meta.set(core::Meta{1, 1, std::nullopt, 0});
        core_->unlock.unlocked.store(true);
    }
    // The save test removes and rewrites this file for each case; whether it exists decides
    // whether face and walk-away survive a save.
    void enrol_face() { testing::write_file(core_->data_dir / "face.sealed", "sealed templates"); }

    // The window defaults to "main", the only window the settings commands accept.
    shell::Resolver::Answer call(std::string command, Json args, std::string window = "main") {
        return invoke(handler_, std::move(command), std::move(args), std::move(window));
    }
    // A call as the page posts it, through the bridge's reader first.
    shell::Resolver::Answer post(std::string_view command, std::string_view args_text) {
        // Built as raw text rather than as Json, so the args pass through the bridge's JSON
        // reader; a key written twice can only exist in text, and it is refused there, before any
        // command runs.
        const std::string message = "{\"key\":\"" + std::string(kKey) + "\",\"cmd\":\"" +
                                    std::string(command) + "\",\"args\":" + std::string(args_text) + "}";
        auto read = shell::read_bridge_message(message, kKey);
        // A message the bridge cannot read comes back as "bridge: " and the reader's error, which
        // the duplicate-key cases match by prefix.
        if (!read) return unexpected("bridge: " + read.error());
        return call(read->cmd, std::move(read->args));
    }
    // A save as the page sends it: its numbers arrive as the JSON text's, not as C++ integers.
    shell::Resolver::Answer save(const Json& settings) {
        return post("set_settings", Json{{"settings", settings}}.dump());
    }

    std::filesystem::path settings_file() const { return core_->data_dir / "settings.json"; }
    std::optional<std::string> file_text() const {
        // nullopt when there is no file, so a test can tell a file never written from one that was
        // written.
        if (!std::filesystem::exists(settings_file())) return std::nullopt;
        return testing::read_file(settings_file());
    }
    // A copy of the record the core holds now; comparing it before and after shows whether a save
    // took effect.
    core::Settings in_force() const { return core_->setup.settings.get(); }

    // The fakes the core was built over: tests read their counters (autostart switches, menu
    // installs and removals) and make them fail.
    testing::FakeServices fakes_;
    std::shared_ptr<core::Core> core_;
    std::shared_ptr<commands::Dispatcher> dispatcher_;
    shell::InvokeHandler handler_;
};

// ---- get_settings --------------------------------------------------------------------------

TEST_F(SettingsTest, GetSettingsAnswersTheRecordInForceOnlyWhenUnlocked) {
    // Before any setup record the command is refused.
    EXPECT_EQ(answered(call("get_settings", Json::object())), "error: locked") << "before setup";
    core_->setup.setup_meta.set(core::Meta{1, 1, std::nullopt, 0});
    EXPECT_EQ(answered(call("get_settings", Json::object())), "error: locked") << "set up, locked";
    core_->unlock.unlocked.store(true);

    // A record with a non-default idle time and one disabled app, set straight into the core and
    // never saved, so the answer must come from the record in force and not from the file.
    core::Settings record;
    record.idle_minutes = 12;
    record.apps.push_back({"app-1", "Editor", "/usr/bin/editor", false});
    core_->setup.settings.set(record);
    const auto answer = call("get_settings", Json::object());
    ASSERT_TRUE(answer) << answer.error();
    // The answer must equal the core's own serialization of that record.
    EXPECT_EQ(*answer, Json::parse(core::serialize_settings(record)));
    // Byte for byte: the keys appear in alphabetical order and each field not set above shows its
    // default, such as faceThreshold 0.72, requiredFrames 4 and walkAwaySeconds 10.
    EXPECT_EQ(
        answer->dump(),
        R"({"apps":[{"enabled":false,"id":"app-1","name":"Editor","path":"/usr/bin/editor"}],)"
        R"("contextMenu":false,"faceRules":2,"faceThreshold":0.72,"idleMinutes":12,"intruderPhoto":true,)"
        R"("liveness":"standard","lockAtLogin":true,"lockOnWake":true,)"
        R"("methods":{"face":true,"os":true,"pin":true},"requiredFrames":4,"startAtLogin":true,)"
        R"("walkAway":false,"walkAwaySeconds":10})");
}

TEST_F(SettingsTest, TheSettingsCommandsAreForTheMainWindowOnly) {
    set_up_and_unlock();
    // Cover, app-lock, sentinel and update windows are each refused by name, for reads and saves
    // alike.
    for (const char* window : {"cover-1-0", "applock-quit", "sentinel", "update"}) {
        EXPECT_EQ(answered(call("get_settings", Json::object(), window)),
                  "error: command get_settings is not allowed from window " + std::string(window));
        EXPECT_EQ(answered(call("set_settings", Json{{"settings", Json::object()}}, window)),
                  "error: command set_settings is not allowed from window " + std::string(window));
    }
    // None of the refused saves wrote a settings file.
    EXPECT_FALSE(file_text());
}

// ---- set_settings: records refused before anything runs ----------------------------------

TEST_F(SettingsTest, ARecordThatCannotBeReadIsRefusedWithTheArgumentErrorAndChangesNothing) {
    set_up_and_unlock();
    // A first good save leaves a file and a record in force to compare against after each refused
    // case.
    ASSERT_TRUE(save(Json{{"idleMinutes", 7}}));
    const auto before_file = file_text();
    const auto before = in_force();
    const std::string refusal = "invalid args `settings` for command `set_settings`: ";
    struct Case {
        const char* what;
        std::string args;
        std::string answer;
    };
    // idleMinutes and walkAwaySeconds take 0 to 4294967295 while requiredFrames takes 0 to
    // 18446744073709551615, so 4294967296 fails only for the first two; text, null, fractions and
    // negatives fail as not whole numbers. The two duplicate-key cases never reach the command,
    // because the bridge refuses the text.
    const Case cases[] = {
        {"no settings key", R"({})", "command set_settings missing required key settings"},
        {"not an object", R"({"settings":[1]})", refusal + "settings: expected an object"},
        {"null", R"({"settings":null})", refusal + "settings: expected an object"},
        {"text for a number", R"({"settings":{"idleMinutes":"5"}})",
         refusal + "idleMinutes: expected a whole number from 0 to 4294967295"},
        {"null for a number", R"({"settings":{"walkAwaySeconds":null}})",
         refusal + "walkAwaySeconds: expected a whole number from 0 to 4294967295"},
        {"a negative number", R"({"settings":{"requiredFrames":-1}})",
         refusal + "requiredFrames: expected a whole number from 0 to 18446744073709551615"},
        {"a fraction", R"({"settings":{"idleMinutes":1.5}})",
         refusal + "idleMinutes: expected a whole number from 0 to 4294967295"},
        {"beyond 32 bits", R"({"settings":{"idleMinutes":4294967296}})",
         refusal + "idleMinutes: expected a whole number from 0 to 4294967295"},
        {"text for a switch", R"({"settings":{"walkAway":"true"}})",
         refusal + "walkAway: expected true or false"},
        {"an unknown liveness", R"({"settings":{"liveness":"lax"}})",
         refusal + "liveness: unknown word \"lax\""},
        {"methods not an object", R"({"settings":{"methods":true}})",
         refusal + "methods: expected an object"},
        {"a rule without a name", R"({"settings":{"apps":[{"id":"a","path":"/x"}]}})",
         refusal + "apps[0].name: missing"},
        {"a key twice", R"({"settings":{"idleMinutes":5,"idleMinutes":6}})",
         "bridge: the message is not JSON: "},
        {"a rule's key twice", R"({"settings":{"apps":[{"id":"a","id":"b","name":"n","path":"/x"}]}})",
         "bridge: the message is not JSON: "},
    };
    for (const auto& [what, args, answer] : cases) {
        const auto got = post("set_settings", args);
        ASSERT_FALSE(got) << what;
        // Matched by prefix, since the bridge's and the reader's messages go on past the part
        // fixed here.
        EXPECT_TRUE(got.error().starts_with(answer)) << what << ": " << got.error();
        // Every refusal must leave the file and the record in force exactly as the first save left
        // them.
        EXPECT_EQ(file_text(), before_file) << what;
        EXPECT_EQ(in_force(), before) << what;
    }
}

TEST_F(SettingsTest, SavingWhileLockedAnswersLockedAndLeavesTheFile) {
    // Refused before setup, and no file appears.
    EXPECT_EQ(answered(save(Json::object())), "error: locked") << "before setup";
    EXPECT_FALSE(file_text());
    set_up_and_unlock();
    ASSERT_TRUE(save(Json{{"idleMinutes", 7}}));
    const auto before = file_text();
    // Locking again after a good save: the next save is refused, the file text is unchanged and
    // idle minutes stay at 7.
    core_->unlock.unlocked.store(false);
    EXPECT_EQ(answered(save(Json{{"idleMinutes", 9}})), "error: locked");
    EXPECT_EQ(file_text(), before);
    EXPECT_EQ(in_force().idle_minutes, 7u);
}

// ---- set_settings: what is saved --------------------------------------------------------

TEST_F(SettingsTest, TheRecordIsMadeToFitThisComputerAndTheAnswerTheFileAndCoreAgree) {
    set_up_and_unlock();
    struct Case {
        const char* what;
        Json sent;
        bool face_enrolled;
        bool os_available;
        std::function<void(core::Settings&)> expect;  // applied to the default record
    };
    // Each case sends only some fields, and its expected record is the default one with the listed
    // edits, so fields a save leaves out come back as defaults, not as the earlier case's values:
    // after the 201-rules case the next record has no apps again. A faceThreshold of 1e300 edits
    // nothing, so it ends at the default 0.72 rather than the 0.85 ceiling.
    const Case cases[] = {
        {"no face enrolled, no OS check: face and walk-away off, the PIN on",
         Json{{"methods", {{"face", true}, {"os", true}, {"pin", false}}}, {"walkAway", true}}, false, false,
         [](core::Settings& s) {
             // Face is asked for but no face.sealed exists, so face is turned off and walk-away
             // with it; with no OS check available the PIN is turned on although it was sent off.
             s.methods = {false, true, true};
         }},
        {"no face enrolled, the OS check available: the PIN stays off",
         Json{{"methods", {{"face", true}, {"os", true}, {"pin", false}}}}, false, true,
         [](core::Settings& s) {
             // With the OS check available the PIN stays off as sent; face still goes off for want
             // of an enrolment.
             s.methods = {false, true, false};
         }},
        {"a face enrolled: face and walk-away stay",
         Json{{"methods", {{"face", true}, {"os", false}, {"pin", false}}}, {"walkAway", true}}, true, false,
         [](core::Settings& s) {
             // With a face enrolled, face and walk-away are kept as sent, and the PIN may stay
             // off.
             s.methods = {true, false, false};
             s.walk_away = true;
         }},
        {"every method off: the PIN on", Json{{"methods", {{"face", false}, {"os", false}, {"pin", false}}}},
         true, true,
         [](core::Settings& s) {
             // With every method sent off, the PIN is turned on.
             s.methods = {false, false, true};
         }},
        {"201 rules: the first 200", Json{{"apps", rules(201)}}, true, true,
         [](core::Settings& s) {
             // Only app-0 to app-199 are kept, in the order they were sent.
             for (int i = 0; i < 200; ++i) {
                 const std::string id = "app-" + std::to_string(i);
                 s.apps.push_back({id, "App " + id, "/usr/bin/" + id, true});
             }
         }},
        {"numbers out of range are clamped and faceRules is 2",
         Json{{"faceRules", 7},
              {"faceThreshold", 0.9},
              {"requiredFrames", 0},
              {"idleMinutes", 1441},
              {"walkAwaySeconds", 301}},
         true, true,
         [](core::Settings& s) {
             // 0.9 ends at 0.85, requiredFrames 0 rises to 3, 1441 minutes fall to 1440 and 301
             // seconds to 300; faceRules 7 is not edited here, so it comes back as the default 2.
             s.face_threshold = 0.85f;
             s.required_frames = 3;
             s.idle_minutes = 1440;
             s.walk_away_seconds = 300;
         }},
        {"a threshold beyond a float", Json{{"faceThreshold", 1e300}}, true, true, [](core::Settings&) {}},
    };
    for (const auto& [what, sent, face_enrolled, os_available, expect] : cases) {
        // Removed every round so one case's enrolment does not carry into the next.
        std::filesystem::remove(core_->data_dir / "face.sealed");
        if (face_enrolled) enrol_face();
        // Sets whether the OS check counts as available for this case.
        core_->unlock.os_verifier.write([&](core::OsVerifier& os) { os.available = os_available; });
        core::Settings expected;
        expect(expected);

        // The save goes through post(), so its numbers are parsed from JSON text as the page's
        // are.
        const auto answer = save(sent);
        ASSERT_TRUE(answer) << what << ": " << answer.error();
        // The answer, the record in force and the file text must all be the expected record.
        EXPECT_EQ(*answer, Json::parse(core::serialize_settings(expected))) << what;
        EXPECT_EQ(in_force(), expected) << what;
        EXPECT_EQ(file_text(), core::settings_file_text(expected)) << what;
    }
}

TEST_F(SettingsTest, ASettingsFileThatCannotBeReplacedRejectsTheSaveAndKeepsTheOldRecord) {
    set_up_and_unlock();
    ASSERT_TRUE(save(Json{{"idleMinutes", 7}}));
    const auto before = in_force();
    std::filesystem::remove(settings_file());
    std::filesystem::create_directory(settings_file());  // a folder where the file goes
    // Autostart switches are counted first, to show the failed save switched nothing.
    const int switches = fakes_.autostart->switches;

    // The save also asks to turn start-at-login off and the menu on; writing the file fails with
    // the directory error, and the answer carries that error.
    EXPECT_EQ(answered(save(Json{{"idleMinutes", 9}, {"startAtLogin", false}, {"contextMenu", true}})),
              "error: Is a directory");
    // The record in force, and what get_settings answers, are still the first save's.
    EXPECT_EQ(in_force(), before);
    EXPECT_EQ(answered(call("get_settings", Json::object())),
              Json::parse(core::serialize_settings(before)).dump());
    // Neither outside entry was touched, although the failed save changed both switches.
    EXPECT_EQ(fakes_.autostart->switches, switches);
    EXPECT_EQ(fakes_.context_menu->installs, 0);
    // The folder at the file's path is still empty, so no temporary file was left in it.
    EXPECT_TRUE(std::filesystem::is_empty(settings_file())) << "no temporary file left in it";
}

TEST_F(SettingsTest, SavesThatRaceEndWithTheFileAndTheRecordInForceAlike) {
    set_up_and_unlock();
    enrol_face();
    std::vector<std::future<shell::Resolver::Answer>> answers;
    // Sixteen saves at once, each with its own idle time; i % 2 and i % 3 make the two switches
    // vary independently, so save 6 asks for both on and save 3 for the menu off with
    // start-at-login on.
    for (int i = 0; i < 16; ++i) {
        answers.push_back(std::async(std::launch::async, [this, i] {
            return save(Json{{"idleMinutes", i}, {"contextMenu", i % 2 == 0}, {"startAtLogin", i % 3 == 0}});
        }));
    }
    // Every save must succeed; none is refused for overlapping another.
    for (auto& answer : answers) ASSERT_TRUE(answer.get());
    const auto final = in_force();
    // Whichever save ended in force, the file holds exactly that record.
    EXPECT_EQ(file_text(), core::settings_file_text(final));
    // The outside entries follow the record in force, not another save's.
    EXPECT_EQ(fakes_.context_menu->installed_for.has_value(), final.context_menu);
    EXPECT_EQ(fakes_.autostart->enabled, final.start_at_login);
}

// ---- apply_shell_settings -----------------------------------------------------------------

TEST_F(SettingsTest, OutsideEntriesSwitchOnlyWhereTheSettingChanged) {
    set_up_and_unlock();
    struct Case {
        const char* what;
        std::optional<core::Settings> previous;
        bool start_at_login;
        bool context_menu;
        int autostart_switches;  // enable or disable calls
        int menu_installs;
        int menu_removals;
    };
    // The default record with the menu on; start-at-login is on by default, as get_settings'
    // default answer shows.
    core::Settings both_on;
    both_on.context_menu = true;
    // The default record with start-at-login off; the menu is off by default.
    core::Settings both_off;
    both_off.start_at_login = false;
    // previous is the record before the change, or none on a first application; the counts are
    // calls on each fake. With no previous record start-at-login is set once and the menu is
    // removed and written only when it is on; a menu switched on is first removed, then written.
    const Case cases[] = {
        {"no previous record, menu off: start at login set, menu untouched", std::nullopt, true, false, 1, 0,
         0},
        {"no previous record, menu on: both set", std::nullopt, true, true, 1, 1, 1},
        {"nothing changed", both_on, true, true, 0, 0, 0},
        {"start at login switched off", both_on, false, true, 1, 0, 0},
        {"the menu switched off: its forms removed", both_on, true, false, 0, 0, 1},
        {"the menu switched on: old forms removed, then written", both_off, false, true, 0, 1, 1},
    };
    for (const auto& [what, previous, start_at_login, context_menu, switches, installs, removals] : cases) {
        // The core's record takes the case's new values; apply_shell_settings compares it with
        // previous.
        core_->setup.settings.write([&](core::Settings& s) {
            s.start_at_login = start_at_login;
            s.context_menu = context_menu;
        });
        // The fakes' counters run on across cases, so each case checks only its own difference.
        const int switches_before = fakes_.autostart->switches;
        const int installs_before = fakes_.context_menu->installs;
        const int removals_before = fakes_.context_menu->removals;
        apply_shell_settings(*core_, previous);
        EXPECT_EQ(fakes_.autostart->switches - switches_before, switches) << what;
        if (switches) {
            // Only when autostart was switched is its state checked against the new setting.
            EXPECT_EQ(fakes_.autostart->enabled, start_at_login) << what;
        }
        EXPECT_EQ(fakes_.context_menu->installs - installs_before, installs) << what;
        EXPECT_EQ(fakes_.context_menu->removals - removals_before, removals) << what;
        if (installs) {
            // A written menu entry points at the program's own executable.
            EXPECT_EQ(fakes_.context_menu->installed_for, core_->own_exe) << what;
        }
    }
}

TEST_F(SettingsTest, SavingOnlyWalkAwayTouchesNeitherEntryButOpensAndClosesTheSentinel) {
    set_up_and_unlock();
    enrol_face();
    // Allows the sentinel window to open, so turning walk-away on has a window to show.
    core_->page.sentinel_allowed.store(true);
    // Starts from the record in force so the later saves differ only in the field each one
    // changes.
    Json record = Json::parse(core::serialize_settings(in_force()));
    record["contextMenu"] = true;
    // The first save turns the menu on; the counters read after it are the baseline.
    ASSERT_TRUE(save(record));
    const int switches = fakes_.autostart->switches;
    const int installs = fakes_.context_menu->installs;
    const int removals = fakes_.context_menu->removals;

    // With a face enrolled walk-away is kept; turning it on opens the sentinel window and turning
    // it off closes it.
    record["walkAway"] = true;
    ASSERT_TRUE(save(record));
    EXPECT_TRUE(fakes_.shell->has_window("sentinel"));
    record["walkAway"] = false;
    ASSERT_TRUE(save(record));
    EXPECT_FALSE(fakes_.shell->has_window("sentinel"));

    // Walk-away changed twice, and neither outside entry was switched, installed or removed.
    EXPECT_EQ(fakes_.autostart->switches, switches);
    EXPECT_EQ(fakes_.context_menu->installs, installs);
    EXPECT_EQ(fakes_.context_menu->removals, removals);
}

TEST_F(SettingsTest, AFailingEntryIsReportedOnStandardErrorAndTheSaveStillSucceeds) {
    set_up_and_unlock();
    // Both outside entries are made to fail before a save that changes both.
    fakes_.context_menu->fail("cannot write the entry");
    fakes_.autostart->fail("cannot write the login entry");
    ::testing::internal::CaptureStderr();
    const auto answer = save(Json{{"contextMenu", true}, {"startAtLogin", false}});
    const std::string written = ::testing::internal::GetCapturedStderr();
    // The save still succeeds and the menu setting is in force, though its entry could not be
    // written.
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ((*answer)["contextMenu"], true);
    EXPECT_TRUE(in_force().context_menu);
    // Only the menu's failure is told; the autostart's is dropped.
    EXPECT_EQ(written, "context menu: cannot write the entry\n");
}

}  // namespace
}  // namespace kelvaris::settings
