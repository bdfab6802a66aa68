// The Linux entries outside the program: the file managers' "Lock with Kelvaris" forms and the
// login entry, read and run as the desktop does, over install paths and item names that a
// careless quoting would split, expand or run.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/linux/autostart.hpp"
#include "platform/linux/desktop_entry.hpp"
#include "platform/linux/file_manager_menu.hpp"
#include "support/desktop_verbs.hpp"
#include "support/menu_forms.hpp"
#include "support/temp_dir.hpp"

namespace kelvaris::platform::xdg {
namespace {

namespace fs = std::filesystem;

// Folders the program may be installed in; each would break a command line pasted together.
const std::vector<std::string> kInstallFolders = {
    "Kelvaris",         "Program Files/Kelvaris 1.0",
    "it's \"here\"",    "$HOME$(id)${PATH}",
    "back\\slash\\",    "`id` and 'id'",
    "100% %F %U %f %%", "-rf",
    "--lock",           "a;b&c|d>e<f*?#~(g)",
    "ünïcödé 日本",
};

// Names of selected items; each must arrive as one argument after its own "--lock".
const std::vector<std::string> kItemNames = {
    "plain.txt", "two  blanks ",  "'single'",     "\"double\"",     "$HOME $(id) ${x}",
    "`id`",      "back\\slash\\", "50% %F %U %%", "line\nbreak\n",  "-rf",
    "--lock",    "--lock=x",      "--autostart",  "a;b&c|d",        "*?[a]",
    "tab\there", "ünïcödé 日本",  "file:x",       "%2F%0A encoded",
};

// Builds the argument vector the program must receive: its path, then a "--lock" and the item for
// each item in order. For example, items {"a", "b"} give {program, "--lock", "a", "--lock", "b"}.
std::vector<std::string> lock_command(const fs::path& program, const std::vector<std::string>& items) {
    std::vector<std::string> command = {program.string()};
    for (const auto& item : items) {
        command.push_back("--lock");
        command.push_back(item);
    }
    return command;
}

// Permission bits, including setuid, setgid and sticky, read with lstat so a symlink is not
// followed. A file that cannot be read gives 0, which matches none of the modes the tests expect.
mode_t mode_of(const fs::path& file) {
    struct stat info {};
    if (::lstat(file.c_str(), &info) != 0) return 0;
    return info.st_mode & 07777;
}

// Everything lives under the test's temporary dir_. data_home is the data folder the menus are
// installed into, items holds the selected items, and files gives the paths that menu_files
// derives for that data folder.
class FileManagerMenuTest : public testing::TempDirTest {
  protected:
    fs::path data_home() const { return dir_ / "data"; }
    fs::path items() const { return dir_ / "items"; }
    MenuFiles files() const { return menu_files(data_home()); }
};

// Every install folder is tried against the full list of awkward item names. Each install must
// yield exactly three forms, and each form must start the program with one "--lock" pair per item,
// carrying the item's absolute path as a single argument.
TEST_F(FileManagerMenuTest, EveryFormStartsTheInstalledProgramWithEachItemAsItsOwnLockPair) {
    fs::create_directories(items());
    std::vector<fs::path> selection;
    std::vector<std::string> absolute;
    for (const auto& name : kItemNames) {
        selection.push_back(items() / name);
        absolute.push_back((items() / name).string());
    }
    for (const auto& folder : kInstallFolders) {
        const testing::StandIn program(dir_ / "install" / folder / "kelvaris");
        ASSERT_TRUE(make_file_manager_menu(data_home())->install(program.path())) << folder;
        const auto runs = testing::choose_in_each_form(data_home(), selection, items(), {&program});
        ASSERT_EQ(runs.size(), 3u) << folder;
        for (const auto& run : runs)
            EXPECT_EQ(run.command, lock_command(program.path(), absolute)) << run.form << " in " << folder;

        // Nautilus hands over names relative to the folder it shows, and the program resolves
        // them against the working folder it is given.
        const auto relative = testing::choose_in_each_form(data_home(), selection, items(), {&program}, true);
        // With the extra true argument, the first run must be Nautilus, and its command carries
        // the item names exactly as listed, not joined to the items folder.
        ASSERT_EQ(relative.front().form, "Nautilus");
        EXPECT_EQ(relative.front().command, lock_command(program.path(), kItemNames)) << folder;
    }
}

// The data folder's name holds a "%". Install fails with an error naming it, and the folder was
// never created, so the check comes before any write.
TEST_F(FileManagerMenuTest, ANemoScriptPathWithAPercentIsRefusedBeforeAnythingIsWritten) {
    const testing::StandIn program(dir_ / "kelvaris");
    const auto installed = make_file_manager_menu(dir_ / "100% data")->install(program.path());
    ASSERT_FALSE(installed);
    EXPECT_NE(installed.error().find("holds a \"%\""), std::string::npos) << installed.error();
    EXPECT_FALSE(fs::exists(dir_ / "100% data"));
}

// A regular file sits where Nemo's folder goes, so the Nemo script is the first write to fail. The
// Nautilus script written before it stays, and the Dolphin menu after it is never written.
TEST_F(FileManagerMenuTest, TheFirstFailedWriteStopsAndWhatWasWrittenStays) {
    const testing::StandIn program(dir_ / "kelvaris");
    fs::create_directories(data_home() / "nemo");
    testing::write_file(data_home() / "nemo" / "actions", "a file where Nemo's folder goes");
    const auto installed = make_file_manager_menu(data_home())->install(program.path());
    ASSERT_FALSE(installed);
    EXPECT_TRUE(installed.error().starts_with("cannot write " + files().nemo_script.string() + ": "))
        << installed.error();
    EXPECT_TRUE(fs::exists(files().nautilus_script));
    EXPECT_FALSE(fs::exists(files().dolphin_menu));
}

// The scripts and the Dolphin menu are 0700 and the Nemo action is 0600. Group and others get
// nothing on any of the four.
TEST_F(FileManagerMenuTest, ScriptsAndTheServiceMenuAreExecutableByTheUserOnly) {
    const testing::StandIn program(dir_ / "kelvaris");
    ASSERT_TRUE(make_file_manager_menu(data_home())->install(program.path()));
    EXPECT_EQ(mode_of(files().nautilus_script), 0700u);
    EXPECT_EQ(mode_of(files().nemo_script), 0700u);
    EXPECT_EQ(mode_of(files().nemo_action), 0600u);
    EXPECT_EQ(mode_of(files().dolphin_menu), 0700u);
}

// remove deletes exactly the four files that files() names. Files placed beside them in the same
// folders keep their content.
TEST_F(FileManagerMenuTest, RemovingLeavesTheFileManagersOtherEntries) {
    const testing::StandIn program(dir_ / "kelvaris");
    const auto menu = make_file_manager_menu(data_home());
    ASSERT_TRUE(menu->install(program.path()));
    const fs::path others[] = {data_home() / "nautilus" / "scripts" / "Other script",
                               data_home() / "nemo" / "actions" / "other.nemo_action",
                               data_home() / "kio" / "servicemenus" / "other.desktop"};
    for (const auto& other : others) testing::write_file(other, "someone else's");
    ASSERT_TRUE(menu->remove());
    const auto ours = files();
    for (const auto& file : {ours.nautilus_script, ours.nemo_script, ours.nemo_action, ours.dolphin_menu}) {
        EXPECT_FALSE(fs::exists(file)) << file;
    }
    for (const auto& other : others) EXPECT_EQ(testing::read_file(other), "someone else's") << other;
}

// Runs the installed Nemo script directly from dir_ with URIs as its arguments; the StandIn
// records what it was started with. A URI of another scheme is skipped, as the first case shows,
// but a file URI with a host or a broken, cut-off or NUL escape fails the whole run.
TEST_F(FileManagerMenuTest, TheNemoScriptSkipsWhatIsNotALocalFile) {
    const testing::StandIn program(dir_ / "kelvaris");
    ASSERT_TRUE(make_file_manager_menu(data_home())->install(program.path()));
    const std::string script = files().nemo_script.string();
    struct Case {
        const char* what;
        std::vector<std::string> uris;
        std::vector<std::string> started;  // empty: nothing starts
    };
    const Case cases[] = {
        {"another scheme", {"sftp://host/x", "file:///a%20b"}, {program.path().string(), "--lock", "/a b"}},
        {"a host", {"file://host/x"}, {}},
        {"a cut-off escape", {"file:///a%2"}, {}},
        {"a NUL escape", {"file:///a%00b"}, {}},
        {"a bad escape", {"file:///a%zz"}, {}},
        {"lower-case hex and a trailing line break",
         {"file:///x%c3%a9%0a"},
         {program.path().string(), "--lock", "/x\xc3\xa9\n"}},
    };
    // An empty started means the script must exit nonzero and start nothing. Otherwise it must
    // exit 0 and start exactly that argument vector.
    for (const auto& [what, uris, started] : cases) {
        std::vector<std::string> command = {script};
        command.insert(command.end(), uris.begin(), uris.end());
        const int status = testing::run_program(command, dir_.path());
        const auto recorded = program.take_command();
        if (started.empty()) {
            EXPECT_NE(status, 0) << what;
            EXPECT_FALSE(recorded) << what;
        } else {
            EXPECT_EQ(status, 0) << what;
            EXPECT_EQ(recorded, started) << what;
        }
    }
}

// ---- the quoting itself ---------------------------------------------------------------------

TEST(DesktopEntryQuoting, ExecArgumentsAreWrittenByTheDesktopEntryRules) {
    struct Case {
        std::string text;
        std::string written;
    };
    const Case cases[] = {
        {"/opt/kelvaris", R"("/opt/kelvaris")"},
        {"/a b/c", R"("/a b/c")"},
        {R"(/"q"/$x/`y`)", R"("/\\"q\\"/\\$x/\\`y\\`")"},
        {R"(/back\slash)", R"("/back\\\\slash")"},
        {"/100%/%F", R"("/100%%/%%F")"},
        {"/it's", R"("/it's")"},
    };
    // Each written form is unescaped as a value and split as Exec, just as the desktop does, and
    // must give back the original text as one argument. The program's own exec_arguments must
    // agree.
    for (const auto& [text, written] : cases) {
        EXPECT_EQ(exec_argument(text), written) << text;
        auto unescaped = testing::unescape_value(written);
        ASSERT_TRUE(unescaped) << text;
        const auto split = testing::split_exec(*unescaped, {});
        ASSERT_TRUE(split) << text << ": " << split.error();
        EXPECT_EQ(*split, (std::vector<std::string>{text})) << text;
        // The program's own reader of Exec takes back what its writer wrote.
        EXPECT_EQ(exec_arguments(*unescaped), (std::vector<std::string>{text})) << text;
    }
}

// Field codes are dropped, so "--file=%f" is left as "--file=", and %% is a literal %. A quoted ""
// is an empty argument. A backslash outside quotes, or before a character with no escape, stays as
// it is. An unterminated quote, an unknown code such as %z or a trailing % gives nullopt. An empty
// Exec gives an empty vector.
TEST(DesktopEntryQuoting, ExecIsReadByTheDesktopEntryRules) {
    using Arguments = std::optional<std::vector<std::string>>;
    struct Case {
        std::string exec;
        Arguments arguments;
    };
    const Case cases[] = {
        {"/usr/bin/tool", Arguments({"/usr/bin/tool"})},
        {"  tool   --new-window  ", Arguments({"tool", "--new-window"})},
        {"tool %f %F %u %U %i %c %k %d %D %n %N %v %m", Arguments({"tool"})},
        {"%U tool", Arguments({"tool"})},
        {"tool 100%% --file=%f", Arguments({"tool", "100%", "--file="})},
        {R"("/opt/my tool/run" "" x)", Arguments({"/opt/my tool/run", "", "x"})},
        {R"("a \"b\" \` \$ \\ c")", Arguments({R"(a "b" ` $ \ c)"})},
        {R"("a\b" c\d)", Arguments({R"(a\b)", R"(c\d)"})},
        {"", Arguments(std::vector<std::string>{})},
        {R"("unterminated)", std::nullopt},
        {"tool %z", std::nullopt},
        {"tool %", std::nullopt},
    };
    for (const auto& [exec, arguments] : cases) EXPECT_EQ(exec_arguments(exec), arguments) << exec;
}

// Absolute paths are accepted with spaces, quotes, shell characters, % and UTF-8. Relative paths
// are refused, as are control characters (line break, tab, carriage return, DEL) and bytes that
// are not UTF-8.
TEST(DesktopEntryQuoting, APathACommandLineCannotCarryIsRefused) {
    struct Case {
        std::string path;
        bool accepted;
    };
    const Case cases[] = {
        {"/opt/Kelvaris/kelvaris", true}, {"/opt/a b/$x`y`\\'\"%/k", true}, {"/opt/ünï/k", true},
        {"/opt/line\nbreak/k", false},    {"/opt/tab\t/k", false},          {"/opt/cr\r/k", false},
        {"/opt/del\x7f/k", false},        {"/opt/\xff\xfe/k", false},       {"opt/relative", false},
    };
    for (const auto& [path, accepted] : cases) {
        EXPECT_EQ(check_command_path(path, "the program's path").has_value(), accepted) << path;
    }
}

// Each word starts with x, holds an install folder name and ends in a lone quote. It is passed
// through /bin/sh -c with exec, and the recorded arguments must be the path and the word,
// unchanged.
TEST(DesktopEntryQuoting, ShellWordsKeepTheirTextThroughTheShell) {
    testing::TempDir dir;
    const testing::StandIn program(dir / "kelvaris");
    for (const auto& folder : kInstallFolders) {
        const std::string word = "x" + folder + "'";
        const std::string script =
            "exec " + shell_word(program.path().string()) + " " + shell_word(word) + "\n";
        ASSERT_EQ(testing::run_program({"/bin/sh", "-c", script}, dir.path()), 0) << folder;
        EXPECT_EQ(program.take_command(), (std::vector<std::string>{program.path().string(), word}))
            << folder;
    }
}

// ---- the login entry -----------------------------------------------------------------------

class AutostartTest : public testing::TempDirTest {
  protected:
    // An entry under dir_/config with a fixed id and name; an absent executable is allowed, to
    // test refusal.
    AutostartEntry entry(std::optional<fs::path> executable) const {
        return {dir_ / "config", "org.kelvaris.Kelvaris", "Kelvaris", std::move(executable)};
    }
};

// For every install folder, the file is config/autostart/<id>.desktop with mode 0600. Reading its
// Exec as the desktop does must give the program path and "--autostart".
TEST_F(AutostartTest, TheEntryStartsTheProgramWhereverItIsInstalled) {
    for (const auto& folder : kInstallFolders) {
        const fs::path program = dir_ / "install" / folder / "kelvaris";
        ASSERT_TRUE(make_autostart(entry(program))->enable()) << folder;
        const fs::path file = autostart_file(entry(program));
        EXPECT_EQ(file, dir_ / "config" / "autostart" / "org.kelvaris.Kelvaris.desktop");
        EXPECT_EQ(mode_of(file), 0600u);
        const auto command = testing::desktop_exec(file, "Desktop Entry", {});
        ASSERT_TRUE(command) << folder << ": " << command.error();
        EXPECT_EQ(*command, (std::vector<std::string>{program.string(), "--autostart"})) << folder;
    }
}

// Both a missing executable and a path with a line break make enable fail. is_enabled still
// answers, and says false, so no entry was left behind.
TEST_F(AutostartTest, AProgramPathThatCannotBeWrittenIsRefusedAndLeavesNoEntry) {
    for (const std::optional<fs::path>& program :
         {std::optional<fs::path>{}, std::optional<fs::path>(dir_ / "line\nbreak" / "kelvaris")}) {
        const auto autostart = make_autostart(entry(program));
        EXPECT_FALSE(autostart->enable());
        const auto enabled = autostart->is_enabled();
        ASSERT_TRUE(enabled);
        EXPECT_FALSE(*enabled);
    }
}

}  // namespace
}  // namespace kelvaris::platform::xdg
