/*
 * Tests the rules for names and paths of opened copies. They cover which names are system junk,
 * editor lock files or editor temporaries, and which paths are the app's own temporaries or can be
 * ignored. They also cover which found copies count, how file times become ticks, how a copy is
 * judged against its record, the keys of a sync report, and how vault folders are made private.
 * Each table test walks its cases and streams the case into the failure message so a failing row
 * is named.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "krvault/io.hpp"
#include "support/temp_dir.hpp"
#include "vault/opened.hpp"

namespace kelvaris::vault {
namespace {

namespace fs = std::filesystem;

TEST(OpenedNames, NameTests) {
    struct Case {
        std::string name;
        bool junk;
        bool lock_or_junk;
        bool editor_temp;
    };
    // Junk names match exactly and by case ("Desktop.ini" is not junk). lock_or_junk also takes
    // "~$", ".~lock" and "._" prefixes. editor_temp takes both of those groups, plus names ending
    // in "~" after one or more characters, "~" names ending ".tmp" in either case, "#...#" names
    // of three or more characters, ".goutputstream-" names, dotted ".sw[pxoa]" swap names and
    // dotted ".kate-swp" names in any case.
    const std::vector<Case> cases{
        {"desktop.ini", true, true, true},
        {".DS_Store", true, true, true},
        {"Thumbs.db", true, true, true},
        {"Desktop.ini", false, false, false},
        {"~$Budget.xlsx", false, true, true},
        {"~$", false, true, true},
        {".~lock.report.odt#", false, true, true},
        {".~loc", false, false, true},  // too short for ".~lock", still an editor's ".~" name
        {"._photo.jpg", false, true, true},
        {"~", false, false, false},
        {"#", false, false, false},
        {"a~", false, false, true},
        {"report~", false, false, true},
        {"~WRL0001.TMP", false, false, true},
        {"~x.tmp", false, false, true},
        {"~.tm", false, false, false},
        {"#notes#", false, false, true},
        {"##", false, false, false},
        {"#notes", false, false, false},
        {".goutputstream-AB12CD", false, false, true},
        {".goutputstream", false, false, false},
        {".notes.txt.swp", false, false, true},
        {".a.swx", false, false, true},
        {".b.swo", false, false, true},
        {".x.swa", false, false, true},
        {".y.swq", false, false, false},
        {".swp", false, false, true},
        {".kate-swp", false, false, true},
        {".Notes.KATE-SWP", false, false, true},
        {"notes.kate-swp", false, false, false},
        {"notes.swp", false, false, false},
        {"report.docx", false, false, false},
        {"", false, false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(junk_file_name(c.name), c.junk) << c.name;
        EXPECT_EQ(lock_or_junk_name(c.name), c.lock_or_junk) << c.name;
        EXPECT_EQ(editor_temp_name(c.name), c.editor_temp) << c.name;
        // An app's temporary file is an editor's temporary name that is not the system's junk.
        EXPECT_EQ(app_temp_file(fs::path("/s/v-1/dir") / c.name), c.editor_temp && !c.junk) << c.name;
    }
}

TEST(OpenedNames, InternalTempPaths) {
    struct Case {
        fs::path path;
        bool internal;
        bool ignorable;
    };
    // Internal paths include a ".kelvaris-save-" folder with a suffix, any ".thumb-" component and
    // ".<name>.tmp-<suffix>". Shortened forms do not count. Ignorable paths are internal paths or
    // lock and junk names, such as "~$".
    const std::vector<Case> cases{
        {"/l/session/v-0123456789abcdef/.kelvaris-save-0123456789ab/copy", true, true},
        {"/l/session/.thumb-v-0123456789abcdef", true, true},
        {"/l/session/v-1/sub/.thumb-x/file.txt", true, true},
        {"/l/session/v-1/.report.krv.tmp-0123456789ab", true, true},
        {"/l/session/v-1/.kelvaris-sav/copy", false, false},
        {"/l/session/v-1/.thumb", false, false},
        {"/l/session/v-1/report.docx", false, false},
        {"/l/session/v-1/~$report.docx", false, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(is_internal_temp_path(c.path), c.internal) << c.path;
        EXPECT_EQ(ignorable_file(c.path), c.ignorable) << c.path;
    }
}

TEST(OpenedNames, RelevantCopiesKeepRecordedAndUserFilesInOrder) {
    const fs::path root = "/l/session/v-1";
    const std::vector<core::OpenedFile> records{{root / "~$Report.docx", "~$Report.docx", {}, 1, 1, false},
                                                {root / "a.txt", "a.txt", {}, 1, 1, false}};
    const std::vector<fs::path> found{
        root / "b~",          root / "a.txt",   root / "~$Report.docx",
        root / "desktop.ini", root / "new.txt", root / ".kelvaris-save-0123456789ab" / "copy"};
    // Copies keep the order they were found in. "~$Report.docx" stays though it is ignorable,
    // because it is recorded. "b~", "desktop.ini" and the internal save copy are dropped.
    const std::vector<fs::path> expected{root / "a.txt", root / "~$Report.docx", root / "new.txt"};
    EXPECT_EQ(relevant_copies(records, found), expected);
    // Paths are matched component by component.
    EXPECT_EQ(relevant_copies(records, {fs::path("/l/session//v-1/~$Report.docx")}).size(), 1U);
}

TEST(OpenedNames, FileTimeTicksCountFrom1601) {
    // 116,444,736,000,000,000 is the count of 100 ns ticks from 1601 to 1970. 1 s plus 999,999,999
    // ns adds 10,000,000 + 9,999,999 = 19,999,999 ticks, with the last partial tick dropped.
    EXPECT_EQ(file_time_ticks({0, 0}), 116'444'736'000'000'000ULL);
    EXPECT_EQ(file_time_ticks({1, 999'999'999}), 116'444'736'000'000'000ULL + 19'999'999);
    // -11,644,473,600 s is 1601 itself, so it gives 0. Earlier times also give 0.
    EXPECT_EQ(file_time_ticks({-11'644'473'600, 0}), 0U);
    EXPECT_EQ(file_time_ticks({-11'644'473'601, 0}), 0U);
}

TEST(OpenedNames, ChangeTest) {
    testing::TempDir dir;
    const fs::path copy = dir / "copy.txt";
    testing::write_file(copy, "four");
    // UTIME_OMIT keeps the access time. Only the modification time is set, and its 500 ns add 5
    // ticks.
    const struct timespec times[2] = {{0, UTIME_OMIT}, {1'700'000'000, 500}};
    ASSERT_EQ(::utimensat(AT_FDCWD, copy.c_str(), times, 0), 0);
    const std::uint64_t ticks = file_time_ticks({1'700'000'000, 500});
    fs::create_symlink(dir / "gone", dir / "dangling");

    struct Case {
        const char* what;
        core::OpenedFile record;
        CopyState state;
    };
    // "Unchanged" needs both the size and the ticks to match the record. A record with no time
    // counts as changed, and a dangling link counts as missing.
    const std::vector<Case> cases{
        {"as recorded", {copy, "copy.txt", {}, 4, ticks, false}, CopyState::unchanged},
        {"time moved, same size", {copy, "copy.txt", {}, 4, ticks - 1, false}, CopyState::changed},
        {"another size", {copy, "copy.txt", {}, 5, ticks, false}, CopyState::changed},
        {"no recorded time", {copy, "copy.txt", {}, 4, std::nullopt, false}, CopyState::changed},
        {"gone", {dir / "none.txt", "none.txt", {}, 4, ticks, false}, CopyState::missing},
        {"a dangling link", {dir / "dangling", "dangling", {}, 4, ticks, false}, CopyState::missing},
    };
    for (const Case& c : cases) EXPECT_EQ(copy_state(c.record), c.state) << c.what;
}

TEST(OpenedNames, SyncReportKeys) {
    const commands::Json zero = sync_report_json({});
    EXPECT_EQ(zero, commands::Json::parse(R"({"saved":0,"kept":0,"removed":0,"added":0,"leftOpen":0})"));
    // The fields map in order to saved, kept, removed, added and leftOpen.
    const commands::Json some = sync_report_json({1, 2, 3, 4, 5});
    EXPECT_EQ(some, commands::Json::parse(R"({"saved":1,"kept":2,"removed":3,"added":4,"leftOpen":5})"));
}

TEST(OpenedFolders, MadePrivateAndRefusedWhenNotOurOwn) {
    testing::TempDir dir;
    const fs::path local = dir / "local";
    // A new folder is made under `local` with mode 0700, as the lstat check below shows.
    const auto session = vault_folder(local, kSessionFolder);
    ASSERT_TRUE(session) << session.error();
    EXPECT_EQ(*session, local / "session");
    struct stat info {};
    ASSERT_EQ(::lstat(session->c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700U);
    EXPECT_TRUE(vault_folder(local, kSessionFolder));  // already there

    fs::create_directories(dir / "elsewhere");
    // A link in place of the folder is refused, even when it points at a real folder.
    fs::create_directory_symlink(dir / "elsewhere", local / "kept");
    const auto linked = vault_folder(local, kKeptFolder);
    ASSERT_FALSE(linked);
    EXPECT_NE(linked.error().find("is a link"), std::string::npos) << linked.error();

    fs::remove(local / "kept");
    testing::write_file(local / "kept", "x");
    const auto file = vault_folder(local, kKeptFolder);
    ASSERT_FALSE(file);
    EXPECT_NE(file.error().find("is not a folder"), std::string::npos) << file.error();

    // Only root can give a folder away.
    if (::geteuid() != 0) return;
    fs::remove(local / "kept");
    fs::create_directory(local / "kept");
    ASSERT_EQ(::chown((local / "kept").c_str(), 65534, 65534), 0);
    const auto foreign = vault_folder(local, kKeptFolder);
    ASSERT_FALSE(foreign);
    EXPECT_NE(foreign.error().find("belongs to another user"), std::string::npos) << foreign.error();
}

}  // namespace
}  // namespace kelvaris::vault
