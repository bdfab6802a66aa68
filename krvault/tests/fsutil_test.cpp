/*
 * Tests the file-name helpers and removal routines of the vault: building ".krv" names that fit in
 * 255 bytes, recognising temporary, marker-temporary and retired names, sweeping leftovers from a
 * folder, wiping a file's content before unlinking it, and removing trees, paths and links. Most
 * tests run in dir_, a fresh folder given by TempDirTest, and compare names_in listings against
 * sorted name lists. ScopedDiskHook and ScopedInjection see each DiskStep the code takes, such as
 * open, truncate, rename or remove. Returning 0 lets the step go on, an errno makes it fail, and a
 * hook may change the disk mid-call to stage a race.
 */
#include "krvault/fsutil.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "krvault/file.hpp"
#include "krvault/names.hpp"
#include "support/disk_hook.hpp"
#include "support/temp_dir.hpp"

namespace krvault {
namespace {

namespace fs = std::filesystem;
using kelvaris::testing::read_file;
using kelvaris::testing::TempDirTest;
using kelvaris::testing::write_file;
using testing::Injection;
using testing::names_in;
using testing::ScopedDiskHook;
using testing::ScopedInjection;
using Names = std::vector<std::string>;

// A well-formed 12-character suffix of lower-case letters and digits; the cases below show that 11
// or 13 characters, upper case or punctuation are rejected.
const std::string kSuffix = "0123456789ab";

// ---- names -----------------------------------------------------------------------------------

TEST(LockedFileName, FitsIn255Bytes) {
    // A name of up to 251 bytes just gains ".krv"; 251 + 4 = 255 is the longest that passes
    // unchanged.
    EXPECT_EQ(locked_file_name("a.txt"), "a.txt.krv");
    const std::string at_limit(251, 'a');
    EXPECT_EQ(locked_file_name(at_limit), at_limit + ".krv");

    const std::string long_name(300, 'b');
    // 300 bytes must be cut to exactly 255: 242 kept bytes, "~" as the cut marker, 8 characters
    // from kSuffixAlphabet, then ".krv" (242 + 1 + 8 + 4 = 255).
    const std::string cut = locked_file_name(long_name);
    ASSERT_EQ(cut.size(), 255u);
    EXPECT_EQ(cut.substr(0, 243), std::string(242, 'b') + "~");
    EXPECT_EQ(cut.substr(243, 8).find_first_not_of(kSuffixAlphabet), std::string::npos);
    EXPECT_TRUE(cut.ends_with(".krv"));

    // 100 three-byte characters: the cut falls inside the 81st, which is left out.
    std::string euros;
    // Each euro sign is 3 bytes. The 242-byte budget ends inside the 81st character (bytes 240 to
    // 242), so only 240 bytes are kept, giving 240 + 1 + 8 + 4 = 253.
    for (int i = 0; i < 100; ++i) euros += "\xE2\x82\xAC";
    const std::string cut_euros = locked_file_name(euros);
    EXPECT_EQ(cut_euros.substr(0, 241), euros.substr(0, 240) + "~");
    EXPECT_EQ(cut_euros.size(), 253u);
}

// Fixture for tests that need a real folder on disk.
class FsutilTest : public TempDirTest {};

TEST_F(FsutilTest, UniquePathCountsUp) {
    // The first free candidate wins. The plain name comes first, then " (2)", " (3)" and so on,
    // each inserted before ".krv".
    EXPECT_EQ(unique_path(dir_.path(), "a.txt"), dir_ / "a.txt.krv");
    write_file(dir_ / "a.txt.krv", "");
    EXPECT_EQ(unique_path(dir_.path(), "a.txt"), dir_ / "a.txt (2).krv");
    write_file(dir_ / "a.txt (2).krv", "");
    EXPECT_EQ(unique_path(dir_.path(), "a.txt"), dir_ / "a.txt (3).krv");
    // Existence is judged without following links, so a link to nothing still blocks its name.
    fs::create_symlink("nowhere", dir_ / "a.txt (3).krv");  // a dangling link takes the name too
    EXPECT_EQ(unique_path(dir_.path(), "a.txt"), dir_ / "a.txt (4).krv");

    // 251 bytes plus ".krv" is taken, and " (2)" adds 4 bytes, so the base is shortened to 247 to
    // keep 247 + 4 + 4 = 255. This shortening adds no "~" marker.
    const std::string name(251, 'c');
    write_file(dir_ / (name + ".krv"), "");
    EXPECT_EQ(unique_path(dir_.path(), name), dir_ / (std::string(247, 'c') + " (2).krv"));
}

TEST(TempFileName, Recognised) {
    struct Case {
        std::string name;
        bool temp;
    };
    // A temporary name is a leading dot, any base (even an empty one, as in "..krv.tmp-"),
    // ".krv.tmp-" and exactly 12 suffix characters ending the name.
    const std::vector<Case> cases = {
        {".x.krv.tmp-" + kSuffix, true},
        {".x.krv.tmp-zzzzzzzzzzzz", true},
        {"..krv.tmp-" + kSuffix, true},
        {".a.krv.tmp-b.krv.tmp-" + kSuffix, true},   // the last marker counts
        {"x.krv.tmp-" + kSuffix, false},             // no leading dot
        {".x.krv.tmp-" + kSuffix.substr(1), false},  // 11 characters
        {".x.krv.tmp-" + kSuffix + "c", false},      // 13 characters
        {".x.krv.tmp-0123456789aB", false},          // upper case
        {".x.krv.tmp-0123456789a-", false},
        {".x.krv.tmp-" + kSuffix + ".krv.tmp-", false},
        {".x.krv", false},
    };
    for (const Case& c : cases) EXPECT_EQ(is_temp_file_name(c.name), c.temp) << c.name;
}

TEST(TempFileName, MarkerTemporaryNamesRecognised) {
    struct Case {
        std::string name;
        bool temp;
    };
    const std::vector<Case> cases = {
        {".kelvaris.tmp-" + kSuffix, true},
        {".kelvaris.tmp-" + kSuffix.substr(1), false},  // 11 characters
        {".kelvaris.tmp-" + kSuffix + "c", false},      // 13 characters
        {".kelvaris.tmp-0123456789aB", false},          // upper case
        {".kelvaris.tmp-notes.txt", false},
        {"x.kelvaris.tmp-" + kSuffix, false},
        {".kelvaris", false},
    };
    // Marker temporaries are a separate family: none of them may be taken for a vault temporary
    // file.
    for (const Case& c : cases) {
        EXPECT_EQ(is_marker_temp_name(c.name), c.temp) << c.name;
        EXPECT_FALSE(is_temp_file_name(c.name)) << c.name;
    }
}

TEST(RetiredName, RecognisedAndReadBack) {
    struct Case {
        std::string name;
        bool retired;
        std::optional<std::string> original;
    };
    // ".old-" keeps the whole original name, so it can be read back. ".old~" marks a cut name,
    // which cannot. Unlike temporary names, an empty base is refused here.
    const std::vector<Case> cases = {
        {".a.txt.krv.old-" + kSuffix, true, "a.txt"},
        {".a.txt.krv.old~" + kSuffix, true, std::nullopt},  // the name was cut
        {"..profile.krv.old-" + kSuffix, true, ".profile"},
        {"a.txt.krv.old-" + kSuffix, false, std::nullopt},         // no leading dot
        {".krv.old-" + kSuffix, false, std::nullopt},              // no name
        {".a.krv.old-" + kSuffix.substr(1), false, std::nullopt},  // 11 characters
        {".a.krv.old-0123456789aB", false, std::nullopt},
        {".a.krv.tmp-" + kSuffix, false, std::nullopt},
    };
    // Every retired name must also count as reserved, while never being mistaken for a temporary
    // one.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(is_retired_name(c.name), c.retired);
        EXPECT_EQ(retired_original(c.name), c.original);
        if (c.retired) {
            EXPECT_TRUE(is_reserved_name(c.name));
            EXPECT_FALSE(is_temp_file_name(c.name));
        }
    }
    EXPECT_EQ(retired_original(retired_name("report.pdf")), "report.pdf");
    // 233 bytes is the longest base that round-trips: 1 + 233 + 9 (".krv.old-") + 12 = 255.
    const std::string longest(233, 'l');
    EXPECT_EQ(retired_original(retired_name(longest)), longest);
    // A longer base is cut to 255 bytes; the result is still recognised as retired, but its
    // original cannot be recovered.
    const std::string cut = retired_name(std::string(300, 'l'));
    EXPECT_EQ(cut.size(), 255u);
    EXPECT_TRUE(is_retired_name(cut));
    EXPECT_FALSE(retired_original(cut).has_value());
}

// The sweep restores a retired file only when its original name is free and known. b.txt is taken,
// c's name was cut, and the last name would be restored as a temporary name that a later sweep
// would delete, so all three stay. The returned count covers removals only, hence 0.
TEST_F(FsutilTest, SweepMovesRetiredFilesBackAndNeverDeletesThem) {
    // A crash right after a source was moved aside can leave the only copy of a version saved
    // over it at the last moment.
    write_file(dir_ / (".a.txt.krv.old-" + kSuffix), "only copy");
    write_file(dir_ / (".b.txt.krv.old-" + kSuffix), "moved aside");
    write_file(dir_ / "b.txt", "taken again");
    write_file(dir_ / (".c.txt.krv.old~" + kSuffix), "cut name");
    const std::string to_temp_name = "..x.krv.tmp-" + kSuffix + ".krv.old-" + kSuffix;
    write_file(dir_ / to_temp_name, "would be swept next time");

    auto swept = remove_temp_files(dir_.path());
    ASSERT_TRUE(swept.has_value());
    EXPECT_EQ(*swept, 0u);
    Names expected{".b.txt.krv.old-" + kSuffix, ".c.txt.krv.old~" + kSuffix, to_temp_name, "a.txt", "b.txt"};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names_in(dir_.path()), expected);
    EXPECT_EQ(read_file(dir_ / "a.txt"), "only copy");
    EXPECT_EQ(read_file(dir_ / "b.txt"), "taken again");
}

// Exactly three entries qualify: the two regular .krv.tmp files and the marker temporary with a
// valid suffix. Directories, links, names that are not UTF-8, and marker names without a
// 12-character suffix are all left alone.
TEST_F(FsutilTest, SweepRemovesOnlyTemporaryFilesDirectlyInTheFolder) {
    const std::string temp = ".a.krv.tmp-" + kSuffix;
    write_file(dir_ / temp, "left over");
    write_file(dir_ / (".b.krv.tmp-" + kSuffix), "left over");
    write_file(dir_ / "a.txt", "keep");
    fs::create_directory(dir_ / (".c.krv.tmp-" + kSuffix));
    write_file(dir_ / (".c.krv.tmp-" + kSuffix) / temp, "deeper: kept");
    fs::create_symlink("a.txt", dir_ / (".d.krv.tmp-" + kSuffix));
    write_file(dir_ / ("\xFF.krv.tmp-" + kSuffix), "not UTF-8 and no dot");
    write_file(dir_ / (".\xFF.krv.tmp-" + kSuffix), "not UTF-8");
    write_file(dir_ / (".kelvaris.tmp-" + kSuffix), "a marker being written");
    write_file(dir_ / ".kelvaris.tmp-notes", "the user's own");
    write_file(dir_ / ".kelvaris", "a marker");

    auto removed = remove_temp_files(dir_.path());
    ASSERT_TRUE(removed.has_value());
    EXPECT_EQ(*removed, 3u);
    Names kept{".\xFF.krv.tmp-" + kSuffix,
               ".c.krv.tmp-" + kSuffix,
               ".d.krv.tmp-" + kSuffix,
               "\xFF.krv.tmp-" + kSuffix,
               ".kelvaris",
               ".kelvaris.tmp-notes",
               "a.txt"};
    std::sort(kept.begin(), kept.end());
    EXPECT_EQ(names_in(dir_.path()), kept);
    EXPECT_EQ(read_file(dir_ / "a.txt"), "keep");

    // A missing folder is an error rather than zero removals, and the error detail carries the
    // folder path.
    auto missing = remove_temp_files(dir_ / "missing");
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().kind(), ErrorKind::not_found);
    EXPECT_EQ(missing.error().detail(), (dir_ / "missing").string());
}

// ---- wiping ----------------------------------------------------------------------------------

TEST_F(FsutilTest, WipeOverwritesBeforeDeleting) {
    // 200000 bytes is large enough that the overwrite must cover more than one small buffer.
    const fs::path file = dir_ / "secret.txt";
    write_file(file, std::string(200000, 's'));
    fs::permissions(file, fs::perms::owner_read);  // read-only files are wiped too
    std::string seen;
    // The hook fires on each step; at truncate it reads the only entry left in the folder, the
    // file under its temporary name, to capture the overwritten bytes.
    ScopedDiskHook hook([&](DiskStep step, std::string_view) {
        // By then the file waits under a temporary name to be deleted.
        if (step == DiskStep::truncate) seen = read_file(dir_ / names_in(dir_.path()).at(0));
        return 0;
    });
    ASSERT_TRUE(wipe_file(file).has_value());
    // Every byte must be zero before truncation, and afterwards no entry of that name may remain,
    // not even a link.
    EXPECT_EQ(seen, std::string(200000, '\0'));
    EXPECT_FALSE(fs::exists(fs::symlink_status(file)));
}

TEST_F(FsutilTest, WipeNeverActsThroughALink) {
    write_file(dir_ / "target.txt", "target");
    fs::create_symlink("target.txt", dir_ / "link");
    // A symbolic link is removed as a link; its target keeps its content.
    ASSERT_TRUE(wipe_file(dir_ / "link").has_value());
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir_ / "link")));
    EXPECT_EQ(read_file(dir_ / "target.txt"), "target");

    // A second hard link keeps the content reachable: only the name goes.
    fs::create_hard_link(dir_ / "target.txt", dir_ / "second");
    // With a second hard link, wiping that name removes only the name and does not overwrite the
    // shared content.
    ASSERT_TRUE(wipe_file(dir_ / "second").has_value());
    EXPECT_EQ(read_file(dir_ / "target.txt"), "target");

    ASSERT_EQ(::mkfifo((dir_ / "fifo").c_str(), 0600), 0);
    // A FIFO is removed without being opened for the overwrite.
    ASSERT_TRUE(wipe_file(dir_ / "fifo").has_value());

    fs::create_directory(dir_ / "folder");
    // Directories are refused with not_a_file, and missing paths with not_found; neither changes
    // the folder.
    EXPECT_EQ(wipe_file(dir_ / "folder").error().kind(), ErrorKind::not_a_file);
    EXPECT_EQ(wipe_file(dir_ / "missing").error().kind(), ErrorKind::not_found);
    EXPECT_EQ(names_in(dir_.path()), (Names{"folder", "target.txt"}));
}

TEST_F(FsutilTest, WipeNeverOverwritesAFileSwappedInMeanwhile) {
    const fs::path outside = dir_ / "outside.txt";
    write_file(outside, "must survive");
    struct Case {
        const char* what;
        int open_number;  // the swap happens before this open of the name (0: for reading)
        bool as_link;
    };
    // Each case swaps the victim for a link to outside.txt just before a chosen open of the
    // victim's path: the first open, for reading, or the second, for writing.
    for (const Case c :
         {Case{"link before the first open", 0, true}, Case{"link before the write open", 1, true},
          Case{"hard link before the write open", 1, false}}) {
        SCOPED_TRACE(c.what);
        const fs::path victim = dir_ / "victim.txt";
        write_file(victim, "old content");
        int opens = 0;
        ScopedDiskHook hook([&](DiskStep step, std::string_view path) {
            // opens counts only opens of the victim path, so the swap happens exactly once per
            // case.
            if (step == DiskStep::open && path == victim.native() && opens++ == c.open_number) {
                fs::remove(victim);
                if (c.as_link)
                    fs::create_symlink(outside, victim);
                else
                    fs::create_hard_link(outside, victim);
            }
            return 0;
        });
        (void)wipe_file(victim);
        EXPECT_EQ(read_file(outside), "must survive");
        EXPECT_FALSE(fs::exists(fs::symlink_status(victim)));
    }
}

TEST_F(FsutilTest, WipeThatCannotOpenForWritingLeavesTheFile) {
    const fs::path file = dir_ / "busy.txt";
    write_file(file, "content");
    fs::permissions(file, fs::perms::owner_read);
    // ETXTBSY on this open must surface as in_use.
    ScopedInjection busy({DiskStep::open, "busy.txt", ETXTBSY, 1});
    auto result = wipe_file(file);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind(), ErrorKind::in_use);
    EXPECT_EQ(read_file(file), "content");
    // wipe_file makes a read-only file writable for the overwrite, and must put its mode back when
    // it gives up.
    EXPECT_EQ(fs::status(file).permissions(), fs::perms::owner_read);  // read-only again
}

TEST_F(FsutilTest, WipeThatCannotDeleteTheNameFails) {
    const fs::path file = dir_ / "kept.txt";
    write_file(file, "content");
    // The overwrite has already happened when removing the name fails, so the error reports the
    // path while the file is left empty.
    ScopedInjection denied({DiskStep::remove, "kept.txt", EACCES});
    auto result = wipe_file(file);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind(), ErrorKind::permission_denied);
    EXPECT_EQ(result.error().detail(), file.string());
    EXPECT_EQ(read_file(file), "");  // the content is gone all the same
}

TEST_F(FsutilTest, AFileThatMayNotBeDeletedKeepsItsContent) {
    // The folder does not let the name go (a folder of another user, say); root cannot set that
    // up with chmod, so the refusal is injected.
    const auto refuse = [](const DiskEvent& event) {
        const bool names_it = ScopedDiskHook::text(event.path).find("user.txt") != std::string_view::npos ||
                              ScopedDiskHook::text(event.from).find("user.txt") != std::string_view::npos;
        const bool lets_go = event.step == DiskStep::rename || event.step == DiskStep::remove;
        return !event.after && names_it && lets_go ? EPERM : 0;
    };
    struct Case {
        const char* what;
        std::function<Result<void>(const fs::path& tree)> remove;
        bool read_only;
    };
    const std::vector<Case> cases = {
        {"wipe_file", [](const fs::path& tree) { return wipe_file(tree / "user.txt"); }, false},
        {"wipe_file, read-only", [](const fs::path& tree) { return wipe_file(tree / "user.txt"); }, true},
        {"remove_path", [](const fs::path& tree) { return remove_path(tree / "user.txt"); }, false},
        {"remove_tree", [](const fs::path& tree) { return remove_tree(tree); }, false},
    };
    // In every case the refusal must be found before any byte is written, so the content and the
    // mode (read-only, or the default 0644 write_file leaves) are unchanged.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path tree = dir_ / "tree";
        fs::remove_all(tree);
        fs::create_directories(tree);
        write_file(tree / "user.txt", "the user's words");
        write_file(tree / "other.txt", "ours");
        if (c.read_only) fs::permissions(tree / "user.txt", fs::perms::owner_read);
        Result<void> result;
        {
            // The hook is scoped to the call alone, so the checks and the next iteration's setup
            // run without refusals.
            ScopedDiskHook hook{ScopedDiskHook::EventFn(refuse)};
            result = c.remove(tree);
        }
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error().kind(), ErrorKind::permission_denied);
        EXPECT_EQ(result.error().detail(), (tree / "user.txt").string());
        EXPECT_EQ(read_file(tree / "user.txt"), "the user's words");
        EXPECT_EQ(fs::status(tree / "user.txt").permissions() & fs::perms::all,
                  c.read_only ? fs::perms::owner_read
                              : fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                    fs::perms::others_read);
        // remove_tree still removes the siblings it may remove, leaving only the refused file.
        if (std::string_view(c.what) == "remove_tree") {
            EXPECT_EQ(names_in(tree), Names{"user.txt"});
        }
    }
}

// ---- removing trees and paths ----------------------------------------------------------------

TEST_F(FsutilTest, RemoveTreeStaysInsideTheTree) {
    const fs::path outside = dir_ / "outside";
    fs::create_directories(outside);
    write_file(outside / "kept.txt", "outside");
    const fs::path tree = dir_ / "tree";
    fs::create_directories(tree / "a" / "b");
    write_file(tree / "top.txt", "top");
    write_file(tree / "a" / "b" / "deep.txt", "deep");
    write_file(tree / "a" / "ro.txt", "read-only");
    fs::permissions(tree / "a" / "ro.txt", fs::perms::owner_read);
    // Links and a hard link point outside the tree. They must be removed as names only, with
    // nothing outside overwritten or deleted.
    fs::create_directory_symlink(outside, tree / "a" / "to-outside");
    fs::create_symlink(outside / "kept.txt", tree / "file-link");
    fs::create_hard_link(outside / "kept.txt", tree / "a" / "b" / "hard");
    ASSERT_EQ(::mkfifo((tree / "fifo").c_str(), 0600), 0);

    ASSERT_TRUE(remove_tree(tree).has_value());
    EXPECT_FALSE(fs::exists(tree));
    EXPECT_EQ(read_file(outside / "kept.txt"), "outside");
    EXPECT_EQ(names_in(outside), Names{"kept.txt"});
}

TEST_F(FsutilTest, RemoveTreeOnOtherThings) {
    const fs::path outside = dir_ / "outside";
    fs::create_directories(outside);
    write_file(outside / "kept.txt", "outside");
    fs::create_directory_symlink(outside, dir_ / "link");
    // Given a link to a folder, remove_tree removes the link itself and leaves the folder it
    // points to.
    ASSERT_TRUE(remove_tree(dir_ / "link").has_value());
    EXPECT_EQ(names_in(dir_.path()), Names{"outside"});
    EXPECT_EQ(read_file(outside / "kept.txt"), "outside");
    // A trailing separator (as a shell's completion leaves it) still names the link itself.
    fs::create_directory_symlink(outside, dir_ / "link");
    // The trailing separator must not turn the call into a walk of the link's target.
    EXPECT_TRUE(remove_tree(dir_ / "link" / "").has_value());
    EXPECT_EQ(names_in(dir_.path()), Names{"outside"});
    EXPECT_EQ(read_file(outside / "kept.txt"), "outside");

    // A missing tree is success, while a regular file is refused with not_a_directory and left
    // intact.
    EXPECT_TRUE(remove_tree(dir_ / "missing").has_value());
    auto file = remove_tree(outside / "kept.txt");
    ASSERT_FALSE(file.has_value());
    EXPECT_EQ(file.error().kind(), ErrorKind::not_a_directory);
    EXPECT_EQ(read_file(outside / "kept.txt"), "outside");
}

TEST_F(FsutilTest, RemoveTreeNotRedirectedByAFolderSwappedForALink) {
    const fs::path outside = dir_ / "outside";
    fs::create_directories(outside);
    write_file(outside / "kept.txt", "outside");
    const fs::path tree = dir_ / "tree";
    fs::create_directories(tree / "sub");
    write_file(tree / "sub" / "kept.txt", "inside");
    // When the tree opens sub, the real folder is moved away and a link to outside takes its name.
    // The is_directory check makes this happen only once.
    ScopedDiskHook hook([&](DiskStep step, std::string_view path) {
        if (step == DiskStep::open && path == (tree / "sub").native() &&
            fs::is_directory(fs::symlink_status(tree / "sub"))) {
            fs::rename(tree / "sub", dir_ / "moved");
            fs::create_directory_symlink(outside, tree / "sub");
        }
        return 0;
    });
    // The call must fail rather than follow the link into outside.
    EXPECT_FALSE(remove_tree(tree).has_value());
    EXPECT_EQ(read_file(outside / "kept.txt"), "outside");
}

TEST_F(FsutilTest, RemoveTreeGoesOnAfterAnError) {
    const fs::path tree = dir_ / "tree";
    fs::create_directories(tree);
    for (const char* name : {"a", "b", "c"}) write_file(tree / name, name);
    int opens_of_b = 0;
    // Only the second open of b, the open for writing, fails with ETXTBSY.
    ScopedDiskHook busy([&](DiskStep step, std::string_view path) {
        return step == DiskStep::open && path == (tree / "b").native() && opens_of_b++ == 1
                   ? ETXTBSY
                   : 0;  // opened for writing
    });
    // a and c are still removed after b fails. The first error, with b's path, is returned, and
    // the tree folder stays because it is not empty.
    auto result = remove_tree(tree);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind(), ErrorKind::in_use);
    EXPECT_EQ(result.error().detail(), (tree / "b").string());
    EXPECT_EQ(names_in(tree), Names{"b"});
}

TEST_F(FsutilTest, RemovePathAndRemoveLink) {
    fs::create_directories(dir_ / "full");
    write_file(dir_ / "full" / "x", "x");
    fs::create_directories(dir_ / "empty");
    write_file(dir_ / "file", "f");
    fs::create_symlink("full", dir_ / "link");

    // remove_path refuses a non-empty folder and keeps its content. Empty folders, files, links
    // and missing paths all succeed.
    EXPECT_FALSE(remove_path(dir_ / "full").has_value());
    EXPECT_EQ(read_file(dir_ / "full" / "x"), "x");
    EXPECT_TRUE(remove_path(dir_ / "empty").has_value());
    EXPECT_TRUE(remove_path(dir_ / "file").has_value());
    EXPECT_TRUE(remove_path(dir_ / "link").has_value());
    EXPECT_TRUE(remove_path(dir_ / "missing").has_value());
    EXPECT_EQ(names_in(dir_.path()), Names{"full"});
    EXPECT_EQ(names_in(dir_ / "full"), Names{"x"});

    // remove_link refuses anything that is not a link, and removing a link leaves its target
    // folder untouched.
    EXPECT_FALSE(remove_link(dir_ / "full").has_value());
    fs::create_symlink("full", dir_ / "link");
    EXPECT_TRUE(remove_link(dir_ / "link").has_value());
    EXPECT_EQ(names_in(dir_ / "full"), Names{"x"});
}

}  // namespace
}  // namespace krvault
