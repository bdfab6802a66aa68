// Which process is which application: the comparison form of paths, the version-free forms,
// rule matching, the never-locked test and rule ids, as tables of cases.
#include "applock/identity.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "rules_fixture.hpp"

namespace kelvaris::applock {
namespace {

using OptionalText = std::optional<std::string>;

// Only white space at either end, including Unicode spaces, and trailing slashes are removed. A
// path of slashes alone keeps a single "/". Letter case, backslashes, doubled inner slashes and
// bytes that are not UTF-8 survive, and a blank path becomes empty.
TEST(ExePathTest, ComparisonFormTrimsWhiteSpaceAndTrailingSlashesOnly) {
    const struct {
        std::string path;
        std::string expected;
    } cases[] = {
        {"  /opt/Tool/tool \t\n", "/opt/Tool/tool"},       // letter case kept
        {"\u00a0/opt/tool/tool\u3000", "/opt/tool/tool"},  // Unicode white space
        {"/opt/tool/", "/opt/tool"},
        {"/data//", "/data"},
        {"/", "/"},
        {"//", "/"},
        {" / ", "/"},
        {"/opt/a\\b\\", "/opt/a\\b\\"},  // "\" is an ordinary character
        {"/opt//tool", "/opt//tool"},
        {"", ""},
        {" \t ", ""},
        {"/opt/\xff\xfe/x ", "/opt/\xff\xfe/x"},  // bytes that are no UTF-8 stay as they are
    };
    for (const auto& c : cases) EXPECT_EQ(normalise_exe_path(c.path), c.expected) << '"' << c.path << '"';
}

// The file name is what follows the last slash once trailing slashes are gone, so "/opt/tool/"
// gives "tool". The stem drops only the last extension: "a.b.so" becomes "a.b", while a leading
// dot alone starts no extension. "/" and "" give empty results.
TEST(ExePathTest, FileNameAndStem) {
    const struct {
        std::string path;
        std::string file_name;
        std::string stem;
    } cases[] = {
        {"/opt/notes/notes.bin", "notes.bin", "notes"},
        {"/opt/a.b.so", "a.b.so", "a.b"},
        {"/usr/bin/gedit", "gedit", "gedit"},
        {"/opt/tool/", "tool", "tool"},
        {"/home/user/.bashrc", ".bashrc", ".bashrc"},  // only dot first: kept whole
        {"/home/user/.hidden.sh", ".hidden.sh", ".hidden"},
        {"tool", "tool", "tool"},
        {"/opt/a\\b.x", "a\\b.x", "a\\b"},
        {"/", "", ""},
        {"", "", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(exe_file_name(c.path), c.file_name) << c.path;
        EXPECT_EQ(exe_stem(c.path), c.stem) << c.path;
    }
}

// A version is at least two groups of ASCII digits joined by single dots, and leading zeros are
// allowed. A lone number, an empty group, a letter or non-ASCII digits make it no version.
TEST(ExePathTest, IsVersion) {
    const struct {
        std::string text;
        bool expected;
    } cases[] = {
        {"1.0", true},   {"120.0.6099.71", true}, {"007.1", true}, {"12", false},
        {"1..2", false}, {"1.2a", false},         {"", false},     {".1", false},
        {"1.", false},   {"1.2.", false},         {"١.٢", false},  // digits, but not ASCII ones
    };
    for (const auto& c : cases) EXPECT_EQ(is_version(c.text), c.expected) << c.text;
}

// The package form replaces a version folder with "*" and an "app-" version folder with "app-*".
// The version-free form removes such folders entirely. Note "app-1.2.3-beta": the package form
// still turns it into "app-*", but the version-free form keeps it. "2024" is a single group, so no
// form touches it.
TEST(ExePathTest, VersionFreeForms) {
    const std::string chat = "/home/user/.local/share/chat";
    const std::string package = "example.notes_2.3.4.0_x64__0a1b2c3d4e5f6";
    const struct {
        std::string path;
        std::string package_free;
        std::string version_free;
    } cases[] = {
        {chat + "/app-1.0.9/chat", chat + "/app-*/chat", chat + "/chat"},
        {"/opt/windowsapps/" + package + "/notes", "/opt/windowsapps/example.notes__0a1b2c3d4e5f6/notes",
         "/opt/windowsapps/example.notes_0a1b2c3d4e5f6/notes"},
        {"/opt/browser/application/120.0.6099.71/viewer", "/opt/browser/application/*/viewer",
         "/opt/browser/application/viewer"},
        {"/opt/tools/app-1.2.3-beta/tool", "/opt/tools/app-*/tool", "/opt/tools/app-1.2.3-beta/tool"},
        {"/srv/games/2024/game", "/srv/games/2024/game", "/srv/games/2024/game"},
        // A package folder under any other parent, or "windowsapps" in another case, is not
        // rewritten by the package form; the version-free form does not look at the parent.
        {"/opt/other/" + package + "/notes", "/opt/other/" + package + "/notes",
         "/opt/other/example.notes_0a1b2c3d4e5f6/notes"},
        {"/opt/WindowsApps/" + package + "/notes", "/opt/WindowsApps/" + package + "/notes",
         "/opt/WindowsApps/example.notes_0a1b2c3d4e5f6/notes"},
        {"/opt/1.2/app-3.4/tool", "/opt/*/app-*/tool", "/opt/tool"},
        {"/", "/", "/"},
        {"", "", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(strip_package_version(c.path), c.package_free) << c.path;
        EXPECT_EQ(strip_version_folders(c.path), c.version_free) << c.path;
    }
}

// A rule naming the version-free path matches any versioned copy, and versioned paths match across
// different versions. A rule naming a versioned folder does not match the bare path, and a package
// differing in the part after "__" does not match. A longer name such as "gedit-2" is never a
// prefix match.
TEST(RuleMatchTest, MatchesTheSameExecutableAcrossVersionFolders) {
    const std::string chat = "/home/user/.local/share/chat";
    const std::string package = "/opt/windowsapps/example.notes_2.3.4.0_x64__0a1b2c3d4e5f6/notes";
    const struct {
        std::string rule_path;
        bool enabled;
        OptionalText exe;
        bool expected;
    } cases[] = {
        {"/usr/bin/gedit", true, "/usr/bin/gedit", true},
        {" /usr/bin/gedit/ ", true, "/usr/bin/gedit", true},
        {"/usr/bin/gedit", false, "/usr/bin/gedit", false},  // disabled
        {"/usr/bin/gedit", true, std::nullopt, false},       // hidden executable
        {"/opt/Tool/tool", true, "/opt/tool/tool", false},   // letter case counts
        {"/opt/tool/tool", true, "/opt/Tool/tool", false},
        {"/opt/a\\b", true, "/opt/a/b", false},  // "\" is no separator
        {"", true, "", false},                   // an empty rule matches nothing
        {" \t", true, "/usr/bin/gedit", false},
        {chat + "/app-1.0.9/chat", true, chat + "/app-1.1.0/chat", true},
        {chat + "/app-1.0.9/chat", true, chat + "/chat", false},
        {chat + "/chat", true, chat + "/app-1.1.0/chat", true},
        {chat + "/chat", true, chat + "/1.1.0/chat", true},
        {"/opt/browser/120.0.6099.71/viewer", true, "/opt/browser/121.0.1.2/viewer", true},
        {package, true, "/opt/windowsapps/example.notes_2.4.0.0_arm64__0a1b2c3d4e5f6/notes", true},
        {package, true, "/opt/windowsapps/example.notes_2.4.0.0_x64__ffffffffffff0/notes", false},
        {"/usr/bin/gedit", true, "/usr/bin/gedit-2", false},
    };
    for (const auto& c : cases) {
        // pid and name are the same in every row, so the result turns on the rule path, the
        // enabled flag and the executable.
        const RunningProcess process{7, "proc", c.exe};
        EXPECT_EQ(rule_matches_process(app_rule("app-1", "rule", c.rule_path, c.enabled), process),
                  c.expected)
            << c.rule_path << " / " << c.exe.value_or("(none)");
    }
}

// A process is never locked when its trimmed, case-folded name or its executable's file name is
// one of the listed system programs. The same holds for the sealed bwrap memfd executable, or when
// the executable lies in the program's own folder or below it. That folder comparison is
// case-sensitive and by whole folder, so "/opt/kelvaris-other" and "/opt/kelvarishelper" fall
// outside it.
TEST(NeverLockedTest, SystemNamesOwnFolderAndEverythingElse) {
    const OptionalText none;
    const OptionalText own = "/opt/kelvaris/kelvaris";
    const struct {
        std::string name;
        OptionalText exe;
        OptionalText own_exe;
        bool expected;
    } cases[] = {
        // Names, case folded and trimmed.
        {"Xorg", none, none, true},
        {"  XWAYLAND \n", none, none, true},
        {"gnome-shell", none, none, true},
        {"kwin_x11", none, none, true},
        {"KWin_Wayland", none, none, true},
        {"kwin", none, none, false},
        {"polkit-gnome-authentication-agent-1", none, none, true},
        {"gnome-keyring-daemon", none, none, true},
        {"sudo", none, none, true},
        {"WebKitWebProcess", none, none, true},
        {"bwrap", none, none, true},
        {"xdg-dbus-proxy", none, none, true},
        {"3", std::string("/memfd:sealed-bwrap"), none, true},
        {"memfd", std::string("/home/user/memfd:sealed"), none, false},
        {"webkitnetworkprocess", none, none, true},
        {"Kelvaris", none, none, true},
        {"gedit", "/usr/bin/gedit", none, false},
        {"", none, none, false},
        {"sudo.exe", none, none, false},  // no extension is ever added or dropped
        // The executable's file name counts whatever the process is called.
        {"bash", "/usr/bin/gnome-shell", none, true},
        {"", "/usr/lib/xorg/Xorg", none, true},
        {"x", "/usr/bin/kwin_wayland", none, true},
        // The program and its own folder, on exact paths.
        {"helper", "/opt/kelvaris/kelvaris", own, true},
        {"helper", "/opt/kelvaris/helper", own, true},
        {"helper", "/opt/kelvaris/lib/deep/helper", own, true},
        {"helper", " /opt/kelvaris/helper ", own, true},
        {"helper", "/opt/kelvaris-other/helper", own, false},
        {"helper", "/opt/Kelvaris/helper", own, false},
        {"helper", "/opt/kelvarishelper", own, false},
        {"helper", "/usr/bin/helper", own, false},
        {"helper", none, own, false},  // without an executable only the name counts
        // A program lying in "/" has "/" as its folder: every executable is in it.
        {"gedit", "/usr/bin/gedit", "/kelvaris", true},
        {"gedit", "/usr/bin/gedit", "/kelvaris/", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_never_locked(c.name, c.exe, c.own_exe), c.expected)
            << '"' << c.name << "\" " << c.exe.value_or("(none)") << " own " << c.own_exe.value_or("(none)");
    }
}

// The never-locked test comes first, so enabled rules for sudo and for a helper in the program's
// own folder still give none. After that the first enabled match in list order wins: app-off is
// skipped, and app-first wins over app-second, which also matches once trimmed.
TEST(FindLockingRuleTest, NeverLockedFirstThenTheFirstEnabledMatch) {
    const std::vector<core::AppRule> rules = {
        app_rule("app-off", "Off", "/usr/bin/gedit", false),
        app_rule("app-first", "First", "/usr/bin/gedit"),
        app_rule("app-second", "Second", " /usr/bin/gedit "),
        app_rule("app-sudo", "Sudo", "/usr/bin/sudo"),
    };
    const OptionalText own = "/opt/kelvaris/kelvaris";
    EXPECT_EQ(find_locking_rule(rules, {1, "gedit", "/usr/bin/gedit"}, own)->id, "app-first");
    EXPECT_EQ(find_locking_rule(rules, {2, "sudo", "/usr/bin/sudo"}, own), std::nullopt);
    EXPECT_EQ(find_locking_rule(rules, {3, "vim", "/usr/bin/vim"}, own), std::nullopt);
    EXPECT_EQ(find_locking_rule({app_rule("app-own", "Own", "/opt/kelvaris/helper")},
                                {4, "helper", "/opt/kelvaris/helper"}, own),
              std::nullopt);
}

// The id is "app-" followed by 16 lowercase hex digits. " a/ " is trimmed to "a" before hashing,
// so it gets the same id as "a". Versioned and bare chat paths share one id, while letter case
// gives a different one.
TEST(AppRuleIdTest, FnvOfTheVersionFreeComparisonForm) {
    // FNV-1a 64 of the empty text and of "a", as published.
    EXPECT_EQ(app_rule_id(""), "app-cbf29ce484222325");
    EXPECT_EQ(app_rule_id(" a/ "), "app-af63dc4c8601ec8c");
    const std::regex form("app-[0-9a-f]{16}");
    EXPECT_TRUE(std::regex_match(app_rule_id("/usr/bin/gedit"), form));

    const std::string chat = "/home/user/.local/share/chat";
    EXPECT_EQ(app_rule_id(chat + "/app-1.0.9/chat"), app_rule_id(chat + "/app-1.1.0/chat"));
    EXPECT_EQ(app_rule_id(chat + "/app-1.0.9/chat"), app_rule_id(chat + "/chat"));
    EXPECT_EQ(app_rule_id("/usr/bin/gedit"), app_rule_id("\t/usr/bin/gedit/"));
    EXPECT_NE(app_rule_id("/opt/Tool/tool"), app_rule_id("/opt/tool/tool"));
    EXPECT_NE(app_rule_id("/usr/bin/gedit"), app_rule_id("/usr/bin/geany"));
}

class IdentityCoreTest : public RulesTest {};

// The entry with the program's own pid is left out. A process without a known executable is kept
// with none. When listing fails, its message is passed on as the error unchanged.
TEST_F(IdentityCoreTest, RunningProcessesLeaveOutTheProgramItself) {
    fakes_.processes->set_own_pid(10);
    fakes_.processes->add(10, "kelvaris", "/opt/kelvaris/kelvaris");
    fakes_.processes->add(11, "gedit", "/usr/bin/gedit");
    fakes_.processes->add(12, "kworker/0:1", std::nullopt);
    auto snapshot = running_processes(*core_);
    ASSERT_TRUE(snapshot) << snapshot.error();
    const std::vector<RunningProcess> expected = {{11, "gedit", "/usr/bin/gedit"},
                                                  {12, "kworker/0:1", std::nullopt}};
    EXPECT_EQ(*snapshot, expected);

    fakes_.processes->fail_listing("cannot read /proc");
    snapshot = running_processes(*core_);
    ASSERT_FALSE(snapshot);
    EXPECT_EQ(snapshot.error(), "cannot read /proc");
}

// The desktop's name is trimmed, and a blank one counts as no name. Without a name the stem is
// used, so "notes.bin" becomes "notes".
TEST_F(IdentityCoreTest, DisplayNameIsTheDesktopsTrimmedNameElseTheStem) {
    fakes_.app_info->set_name("/usr/bin/gedit", "  Text Editor\n");
    fakes_.app_info->set_name("/usr/bin/blank", " \t ");
    EXPECT_EQ(app_display_name(*core_, "/usr/bin/gedit"), "Text Editor");
    EXPECT_EQ(app_display_name(*core_, "/usr/bin/blank"), "blank");
    EXPECT_EQ(app_display_name(*core_, "/opt/notes/notes.bin"), "notes");
}

}  // namespace
}  // namespace kelvaris::applock
