/*
 * Tests the folder layer of the vault: the `.kelvaris` marker (its exact text, mode, strict
 * reading and clean failure), the pre-order walk `scan_folder` with its filters and `FolderReport`
 * counts, and `process_folder_entries` driving `lock_entry_step` or `unlock_entry_step` with
 * progress events. A whole operation runs in a fixed order: scan, write the marker, process the
 * entries, write the marker again with the new count. `FolderTest` builds plain and locked files
 * under a temporary folder and can make a `FolderEntry` as the walk would. Disk errors and
 * mid-step changes are forced with `ScopedInjection` and `ScopedDiskHook`, matched by disk step
 * and path.
 */
#include "krvault/folder.hpp"

#include <sys/mount.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "krvault/file.hpp"
#include "support/bytes.hpp"
#include "support/disk_hook.hpp"
#include "support/temp_dir.hpp"

namespace krvault {
namespace {

namespace fs = std::filesystem;
using kelvaris::testing::random_key;
using kelvaris::testing::random_string;
using kelvaris::testing::read_file;
using kelvaris::testing::TempDirTest;
using kelvaris::testing::write_file;
using testing::Injection;
using testing::names_in;
using testing::ScopedDiskHook;
using testing::ScopedInjection;
using Names = std::vector<std::string>;

// Used to size the progress test: a 10 MiB file gives events at 0, 4 and 8 MiB.
constexpr std::uint64_t kMiB = 1024 * 1024;

// Whole seconds since the epoch, the same unit as the marker's `locked_at`, so reading the clock
// before and after a write brackets the stored time.
std::uint64_t unix_now() {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
            .count());
}

// Each test gets a fresh temporary folder `dir_` and a fresh random key, so locked files never
// carry over between tests.
class FolderTest : public TempDirTest {
  protected:
    fs::path make_dir(const fs::path& relative) {
        // Paths are relative to `dir_`; `create_directories` makes nested names like "sub/empty"
        // in one call.
        const fs::path path = dir_ / relative.string();
        fs::create_directories(path);
        return path;
    }
    fs::path make_file(const fs::path& relative, std::string_view content) {
        const fs::path path = dir_ / relative.string();
        // Parent folders are made first, so "tree/docs/deep/notes.md" works without a separate
        // `make_dir`.
        fs::create_directories(path.parent_path());
        write_file(path, content);
        return path;
    }
    fs::path make_locked(const fs::path& relative, std::string_view content) {
        const fs::path plain = make_file(relative, content);
        // The locked copy gets the source name plus ".krv"; the tests below expect only that name
        // to remain, as the walk and `names_in` checks show.
        const fs::path locked = plain.string() + ".krv";
        EXPECT_TRUE(lock_file(key_, plain, locked).has_value());
        return locked;
    }

    // Paths relative to the temporary folder, in the walk's order.
    std::vector<std::string> relative(const std::vector<FolderEntry>& entries) const {
        // Relative to `dir_`, not to the walked root, so a walk of "sub" still yields
        // "sub/one.txt".
        std::vector<std::string> out;
        for (const FolderEntry& entry : entries)
            out.push_back(entry.path.lexically_relative(dir_.path()).string());
        return out;
    }

    // Every regular file under the folder with its content, by relative path.
    std::map<std::string, std::string> contents(const fs::path& root) const {
        std::map<std::string, std::string> out;
        // `is_regular_file` follows links, so the extra `is_symlink` check keeps a link to a file
        // out of the map and it is never read through; the iterator does not enter linked folders.
        for (const auto& item : fs::recursive_directory_iterator(root)) {
            if (item.is_regular_file() && !item.is_symlink())
                out[item.path().lexically_relative(root).string()] = read_file(item.path());
        }
        return out;
    }

    // The entry a walk would record for the file.
    static FolderEntry entry_of(const fs::path& file, std::uint64_t size = 0) {
        // The device and inode are the parent folder's, which a step compares against to be sure
        // it acts in the folder the walk saw; `size` defaults to 0 when progress does not matter.
        struct stat folder {};
        EXPECT_EQ(::stat(file.parent_path().c_str(), &folder), 0);
        return FolderEntry{file, size, folder.st_dev, folder.st_ino};
    }

    Key32 key_ = random_key();
};

// ---- the marker ------------------------------------------------------------------------------

TEST_F(FolderTest, MarkerIsWrittenInItsFixedFormAndReadsBack) {
    // Clock readings on both sides of the write bound the `locked_at` it stores.
    const std::uint64_t before = unix_now();
    ASSERT_TRUE(write_folder_marker(dir_.path(), 3).has_value());
    const std::uint64_t after = unix_now();

    const std::string text = read_file(dir_ / ".kelvaris");
    // 13 is the length of `"locked_at": ` with its trailing space; `stoull` then stops at the
    // following comma.
    const std::string at = text.substr(text.find("\"locked_at\": ") + 13);
    const std::uint64_t locked_at = std::stoull(at);
    // The whole text is fixed: two-space indent, keys in this order, and no newline after the
    // closing brace.
    EXPECT_EQ(text, "{\n  \"version\": 1,\n  \"locked_at\": " + std::to_string(locked_at) +
                        ",\n  \"file_count\": 3\n}");
    EXPECT_GE(locked_at, before);
    EXPECT_LE(locked_at, after);
    // Only the permission bits are compared, and they must be exactly owner read and write.
    EXPECT_EQ((fs::status(dir_ / ".kelvaris").permissions() & fs::perms::all),
              fs::perms::owner_read | fs::perms::owner_write);

    const auto marker = read_folder_marker(dir_.path());
    ASSERT_TRUE(marker.has_value());
    // The fields read back as version, time and count in that order.
    EXPECT_EQ(*marker, (FolderMarker{1, locked_at, 3}));

    // A second write replaces the first and leaves nothing else behind.
    ASSERT_TRUE(write_folder_marker(dir_.path(), 7).has_value());
    EXPECT_EQ(read_folder_marker(dir_.path())->file_count, 7u);
    // Only the marker remains, so whatever the write used on the way is gone.
    EXPECT_EQ(names_in(dir_.path()), Names{".kelvaris"});
}

// The reader ignores key order and unknown keys and accepts other versions, but rejects size over
// the limit, duplicates, wrong types and out-of-range numbers.
TEST_F(FolderTest, MarkerReaderIsStrictAboutTheFileAndTolerantAboutTheJson) {
    const std::string valid = R"({"version": 1, "locked_at": 5, "file_count": 2})";
    struct Case {
        const char* what;
        std::string content;
        std::optional<FolderMarker> expected;
    };
    // The size cases pad valid JSON with trailing spaces, so only the byte count decides: exactly
    // `kMaxFolderMarkerSize` reads, one byte more does not.
    const std::vector<Case> cases = {
        {"keys in another order, unknown keys, another version",
         R"({"file_count": 9, "extra": [1], "locked_at": 4, "version": 2})", FolderMarker{2, 4, 9}},
        {"exactly 64 KiB", valid + std::string(kMaxFolderMarkerSize - valid.size(), ' '),
         FolderMarker{1, 5, 2}},
        {"one byte over 64 KiB", valid + std::string(kMaxFolderMarkerSize + 1 - valid.size(), ' '),
         std::nullopt},
        {"70000 bytes", valid + std::string(70000 - valid.size(), ' '), std::nullopt},
        {"damaged", R"({"version": 1, "locked_at": 5, "file_co)", std::nullopt},
        {"empty", "", std::nullopt},
        {"missing key", R"({"version": 1, "locked_at": 5})", std::nullopt},
        {"negative count", R"({"version": 1, "locked_at": 5, "file_count": -1})", std::nullopt},
        {"fractional time", R"({"version": 1, "locked_at": 5.5, "file_count": 2})", std::nullopt},
        {"count as text", R"({"version": 1, "locked_at": 5, "file_count": "2"})", std::nullopt},
        {"version beyond 32 bits", R"({"version": 4294967296, "locked_at": 5, "file_count": 2})",
         std::nullopt},
        {"key given twice", R"({"version": 1, "locked_at": 5, "file_count": 2, "file_count": 3})",
         std::nullopt},
        {"not an object", "[1, 5, 2]", std::nullopt},
    };
    // Each case overwrites the same marker file before reading it.
    for (const Case& c : cases) {
        write_file(dir_ / ".kelvaris", c.content);
        EXPECT_EQ(read_folder_marker(dir_.path()), c.expected) << c.what;
    }
}

TEST_F(FolderTest, MarkerThatIsNotARegularFileReadsAsAbsent) {
    // A missing marker and a missing folder both read as absent, not as an error.
    EXPECT_FALSE(read_folder_marker(dir_.path()).has_value());  // missing
    EXPECT_FALSE(read_folder_marker(dir_ / "missing").has_value());

    const fs::path elsewhere = make_dir("elsewhere");
    ASSERT_TRUE(write_folder_marker(elsewhere, 1).has_value());
    const fs::path linked = make_dir("linked");
    // The link leads to a marker that reads fine at its own place, yet through the link it counts
    // as absent.
    fs::create_symlink(elsewhere / ".kelvaris", linked / ".kelvaris");
    EXPECT_FALSE(read_folder_marker(linked).has_value());

    const fs::path folder = make_dir("folder");
    fs::create_directory(folder / ".kelvaris");
    EXPECT_FALSE(read_folder_marker(folder).has_value());

    // A FIFO would block a reader that opened it plainly.
    const fs::path fifo = make_dir("fifo");
    ASSERT_EQ(::mkfifo((fifo / ".kelvaris").c_str(), 0600), 0);
    EXPECT_FALSE(read_folder_marker(fifo).has_value());
}

// A valid marker with count 1 is written first; each case then tries to write count 2 under one
// injected error.
TEST_F(FolderTest, FailedMarkerWriteIsReportedAndLeavesNoTemporaryFile) {
    ASSERT_TRUE(write_folder_marker(dir_.path(), 1).has_value());
    struct Case {
        Injection injection;
        ErrorKind kind;
        bool on_temp;  // the error names the temporary file, else the marker
    };
    // A create error matched on the temporary prefix maps EACCES to permission_denied; write and
    // sync match any path and give io; a rename error matched on the marker maps EBUSY to in_use
    // and names the marker, not the temporary.
    const std::vector<Case> cases = {
        {{DiskStep::create, ".kelvaris.tmp-", EACCES}, ErrorKind::permission_denied, true},
        {{DiskStep::write, "", ENOSPC}, ErrorKind::io, true},
        {{DiskStep::sync, "", EIO, 0}, ErrorKind::io, true},
        {{DiskStep::rename, ".kelvaris", EBUSY}, ErrorKind::in_use, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.injection.step));
        Result<void> written;
        {
            // The injection ends with this scope, so the checks below read and list the folder
            // without it.
            ScopedInjection injected(c.injection);
            written = write_folder_marker(dir_.path(), 2);
        }
        ASSERT_FALSE(written.has_value());
        EXPECT_EQ(written.error().kind(), c.kind);
        // Only the file name is compared, since the temporary name carries a varying suffix.
        const std::string shown = fs::path(written.error().detail()).filename().string();
        if (c.on_temp) {
            EXPECT_TRUE(is_marker_temp_name(shown)) << shown;
        } else {
            EXPECT_EQ(shown, ".kelvaris");
        }
        // After every failure the temporary is gone and the old marker still reads with count 1.
        EXPECT_EQ(names_in(dir_.path()), Names{".kelvaris"});
        EXPECT_EQ(read_folder_marker(dir_.path())->file_count, 1u);  // the old marker stands
    }

    // Writing into a folder that does not exist fails as not_found.
    auto missing = write_folder_marker(dir_ / "missing", 1);
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().kind(), ErrorKind::not_found);
}

TEST_F(FolderTest, RequireDirectoryRefusesEverythingButARealFolder) {
    make_dir("real");
    make_file("file.txt", "x");
    fs::create_directory_symlink(dir_ / "real", dir_ / "link");
    // Only the real folder passes.
    EXPECT_TRUE(require_directory(dir_ / "real").has_value());

    // "link/" would resolve through the link in ordinary path lookup, yet it is refused too; the
    // error detail is the path exactly as given.
    for (const char* name : {"file.txt", "link", "link/"}) {
        auto refused = require_directory(dir_ / name);
        ASSERT_FALSE(refused.has_value()) << name;
        EXPECT_EQ(refused.error().kind(), ErrorKind::not_a_directory);
        EXPECT_EQ(refused.error().detail(), (dir_ / name).string());
    }
    // A missing path gives not_found rather than not_a_directory.
    auto missing = require_directory(dir_ / "missing");
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().kind(), ErrorKind::not_found);
}

// ---- the walk --------------------------------------------------------------------------------

TEST_F(FolderTest, ScanForLockingLeavesOutMarkersTemporaryAndLockedFiles) {
    make_file("a.txt", "plain");
    make_locked("b.txt", "was plain");
    ASSERT_TRUE(write_folder_marker(dir_.path(), 1).has_value());
    // Names shaped like the temporaries a crash leaves, one for a locked file and one for the
    // marker.
    make_file(".a.txt.krv.tmp-0123456789ab", "left over by a crash");
    make_file(".kelvaris.tmp-0123456789ab", "left over by a crash");

    FolderReport report;
    std::uint64_t already_locked = 0;
    // `skip_locked_filter` counts locked files into `already_locked` instead of returning them;
    // the marker and the temporaries are left out as well.
    const auto entries = scan_folder(dir_.path(), report, skip_locked_filter(already_locked));
    EXPECT_EQ(relative(entries), Names{"a.txt"});
    // The walk records each file's size: "plain" is 5 bytes.
    EXPECT_EQ(entries[0].size, 5u);
    EXPECT_EQ(already_locked, 1u);
    // Only one of the four left-out names counts as skipped.
    EXPECT_EQ(report.skipped, 1u);
    EXPECT_TRUE(report.failures.empty());
    // Scanning never adds to `done`; only processing does.
    EXPECT_EQ(report.done, 0u);
}

TEST_F(FolderTest, ScanWalksATreeDepthFirstWithoutFollowingLinks) {
    make_file("top.txt", "1");
    make_file("sub/one.txt", "22");
    make_file("sub/deeper/two.txt", "333");
    make_file("sub/deeper/deepest/three.txt", "4444");
    make_dir("sub/empty");
    make_dir("empty");
    make_file("other/four.txt", "55555");
    make_file("outside/never.txt", "followed through a link");
    // The file link, the folder link and the FIFO under "sub" are counted as skipped; the dangling
    // link at the top adds a fourth only in the whole walk.
    fs::create_symlink(dir_ / "top.txt", dir_ / "sub" / "file-link");
    fs::create_directory_symlink(dir_ / "outside", dir_ / "sub" / "folder-link");
    fs::create_symlink(dir_ / "nowhere", dir_ / "dangling");
    ASSERT_EQ(::mkfifo((dir_ / "sub" / "fifo").c_str(), 0600), 0);
    // A sub-folder's own valid marker stays out; an invalid one is an ordinary file.
    ASSERT_TRUE(write_folder_marker(dir_ / "sub" / "deeper", 2).has_value());
    make_file("other/.kelvaris", "not a marker");

    // A walk rooted at "sub" leaves out the valid marker of "sub/deeper" without counting it, and
    // never reaches "outside" through the folder link.
    FolderReport report;
    const auto entries = scan_folder(dir_ / "sub", report, {});
    std::vector<std::string> got = relative(entries);
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, (Names{"sub/deeper/deepest/three.txt", "sub/deeper/two.txt", "sub/one.txt"}));
    EXPECT_EQ(report.skipped, 3u);  // two links and the FIFO, none opened or entered
    EXPECT_TRUE(report.failures.empty());

    FolderReport whole;
    // The whole walk finds "outside/never.txt" directly and takes the invalid "other/.kelvaris" as
    // an ordinary file.
    const auto all = scan_folder(dir_.path(), whole, {});
    const Names order = relative(all);
    got = order;
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, (Names{"other/.kelvaris", "other/four.txt", "outside/never.txt",
                          "sub/deeper/deepest/three.txt", "sub/deeper/two.txt", "sub/one.txt", "top.txt"}));
    EXPECT_EQ(whole.skipped, 4u);
    // Each recorded size equals the file's size on disk.
    for (const FolderEntry& entry : all) EXPECT_EQ(entry.size, fs::file_size(entry.path)) << entry.path;
    // Pre-order: the files of each folder come in one run, before the rest of its parent.
    for (const std::string folder : {"sub/", "sub/deeper/", "other/", "outside/"}) {
        // The indices of a folder's files must form one unbroken run: if "sub/" entries sit at 2,
        // 3 and 4, then 4 - 2 + 1 equals their count of 3.
        std::vector<std::size_t> at;
        for (std::size_t i = 0; i < order.size(); ++i)
            if (order[i].starts_with(folder)) at.push_back(i);
        ASSERT_FALSE(at.empty());
        EXPECT_EQ(at.back() - at.front() + 1, at.size()) << folder;
    }
}

TEST_F(FolderTest, ScanOfSomethingOtherThanAFolderRecordsOneFailure) {
    make_file("file.txt", "x");
    make_dir("real");
    fs::create_directory_symlink(dir_ / "real", dir_ / "link");
    struct Case {
        const char* name;
        ErrorKind kind;
    };
    // A file, a link to a folder (with or without a trailing slash) and a missing path each give
    // an empty result and exactly one failure at the path as given.
    for (const Case& c :
         {Case{"file.txt", ErrorKind::not_a_directory}, Case{"link", ErrorKind::not_a_directory},
          Case{"link/", ErrorKind::not_a_directory}, Case{"missing", ErrorKind::not_found}}) {
        FolderReport report;
        EXPECT_TRUE(scan_folder(dir_ / c.name, report, {}).empty());
        ASSERT_EQ(report.failures.size(), 1u) << c.name;
        EXPECT_EQ(report.failures[0].path, dir_ / c.name);
        // The failure's code is the text form of the error kind.
        EXPECT_EQ(report.failures[0].code, code(c.kind));
    }
}

TEST_F(FolderTest, WalkErrorsAreRecordedAndTheWalkGoesOn) {
    make_file("before/a.txt", "a");
    make_file("unreadable/hidden.txt", "h");
    make_file("after/b.txt", "b");
    make_file("after/vanishing.txt", "v");

    // The unreadable folder and the vanishing file are each recorded while the walk still returns
    // the files around them.
    FolderReport report;
    std::vector<FolderEntry> entries;
    {
        // Root cannot make a folder unreadable with chmod, so the failures are injected.
        ScopedInjection injected({Injection{DiskStep::open, "unreadable", EACCES},
                                  Injection{DiskStep::stat, "vanishing.txt", ENOENT}});
        entries = scan_folder(dir_.path(), report, {});
    }
    std::vector<std::string> got = relative(entries);
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, (Names{"after/b.txt", "before/a.txt"}));
    ASSERT_EQ(report.failures.size(), 2u);
    // Failures are sorted by path so the checks do not depend on walk order.
    std::sort(report.failures.begin(), report.failures.end(),
              [](const FileFailure& x, const FileFailure& y) { return x.path < y.path; });
    EXPECT_EQ(report.failures[0].path, dir_ / "after" / "vanishing.txt");
    EXPECT_EQ(report.failures[0].code, "not_found");
    EXPECT_EQ(report.failures[1].path, dir_ / "unreadable");
    EXPECT_EQ(report.failures[1].code, "permission_denied");
    // The message is the kind's wording followed by the path.
    EXPECT_EQ(report.failures[1].message, "permission denied: " + (dir_ / "unreadable").string());
}

TEST_F(FolderTest, BindMountLoopIsWalkedOnce) {
    make_file("a.txt", "a");
    // Binding `dir_` onto "sub/loop" makes the tree contain itself; the walk must still list each
    // file once.
    const fs::path loop = make_dir("sub/loop");
    make_file("sub/b.txt", "b");
    // Bind mounts need privileges, so the test is skipped where `mount` fails.
    if (::mount(dir_.path().c_str(), loop.c_str(), nullptr, MS_BIND, nullptr) != 0)
        GTEST_SKIP() << "bind mounts are not allowed here: " << std::strerror(errno);
    struct Unmount {
        // Refers to `loop`, which is declared earlier and so outlives this guard.
        const fs::path& at;
        // Detaching lazily at scope end removes the loop even when a check above fails.
        ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
    } unmount{loop};

    FolderReport report;
    const auto entries = scan_folder(dir_.path(), report, {});
    std::vector<std::string> got = relative(entries);
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, (Names{"a.txt", "sub/b.txt"}));
    EXPECT_TRUE(report.failures.empty());
}

TEST_F(FolderTest, FiltersForUnlockingAndExclusions) {
    make_file("plain.txt", "plain");
    make_locked("locked.txt", "locked");
    make_locked("kept.txt", "kept locked");
    // Exclusion predicates match on the name the walk sees, here the ".krv" name.
    const auto exclude = [](const fs::path& file) { return file.filename() == "kept.txt.krv"; };

    FolderReport unlocking;
    EXPECT_EQ(relative(scan_folder(dir_.path(), unlocking, locked_only_filter(exclude))),
              Names{"locked.txt.krv"});
    // Skipped are the plain file and the excluded locked file.
    EXPECT_EQ(unlocking.skipped, 2u);

    std::uint64_t already_locked = 0;
    FolderReport locking;
    // When locking, the plain file is excluded and both locked files count as already locked, even
    // the one excluded from unlocking; all three count as skipped.
    const auto skip_plain = [](const fs::path& file) { return file.filename() == "plain.txt"; };
    EXPECT_TRUE(scan_folder(dir_.path(), locking, skip_locked_filter(already_locked, skip_plain)).empty());
    EXPECT_EQ(already_locked, 2u);
    EXPECT_EQ(locking.skipped, 3u);
}

// ---- processing ------------------------------------------------------------------------------

TEST_F(FolderTest, ProgressEveryFourMebibytesAndAFinalReport) {
    const fs::path big = make_file("big.bin", random_string(10 * kMiB));
    const fs::path small = make_file("small.txt", "small");
    // Events carry path, index, count, bytes done and total bytes; the big file reports at its
    // start and at each 4 MiB passed (0, 4, 8 MiB), the small one only at its start, and a final
    // event names the root with index equal to count.
    const std::vector<FolderEntry> entries = {entry_of(big, 10 * kMiB), entry_of(small, 5)};
    const std::uint64_t total = 10 * kMiB + 5;

    std::vector<FolderProgress> events;
    FolderReport report;
    const auto locked = process_folder_entries(
        dir_.path(), entries, report, [&](const FolderProgress& p) { events.push_back(p); },
        [&](const FolderEntry& entry, const ByteProgress& progress) {
            return lock_entry_step(key_, entry, progress);
        });

    EXPECT_EQ(locked, 2u);
    EXPECT_EQ(report.done, 2u);
    EXPECT_TRUE(report.failures.empty());
    const std::vector<FolderProgress> expected = {
        {big, 0, 2, 0, total},           {big, 0, 2, 4 * kMiB, total},      {big, 0, 2, 8 * kMiB, total},
        {small, 1, 2, 10 * kMiB, total}, {dir_.path(), 2, 2, total, total},
    };
    EXPECT_EQ(events, expected);
    // The plain sources are gone and only the locked names remain.
    EXPECT_EQ(names_in(dir_.path()), (Names{"big.bin.krv", "small.txt.krv"}));
}

TEST_F(FolderTest, AFailedFileIsRecordedAndTheOthersGoOn) {
    // Entries made with braces have no folder device or inode; the step here never looks at them.
    const std::vector<FolderEntry> entries = {{dir_ / "a", 10}, {dir_ / "b", 20}, {dir_ / "c", 30}};
    FolderReport report;
    // `done` is added to, not reset: 4 plus two successes gives 6.
    report.done = 4;  // kept across calls
    std::vector<FolderProgress> events;
    const auto done = process_folder_entries(
        dir_.path(), entries, report, [&](const FolderProgress& p) { events.push_back(p); },
        [&](const FolderEntry& entry, const ByteProgress& progress) -> Result<void> {
            const fs::path& path = entry.path;
            // One byte of progress produces no event, since events come at 4 MiB steps.
            progress(1);
            // Only "b" fails; its message is the in_use wording followed by the path.
            if (path.filename() == "b") return fail(VaultError::at(ErrorKind::in_use, path));
            return {};
        });
    EXPECT_EQ(done, 2u);
    EXPECT_EQ(report.done, 6u);
    ASSERT_EQ(report.failures.size(), 1u);
    EXPECT_EQ(report.failures[0].path, dir_ / "b");
    EXPECT_EQ(report.failures[0].code, "in_use");
    EXPECT_EQ(report.failures[0].message, "the file is in use by another program: " + (dir_ / "b").string());
    // A failed file's size still counts as done, so the bar reaches the end.
    ASSERT_EQ(events.size(), 4u);
    // By the event for "c", bytes done is 10 + 20 = 30 of 60, including the failed file's 20.
    EXPECT_EQ(events[2], (FolderProgress{dir_ / "c", 2, 3, 30, 60}));
    EXPECT_EQ(events[3], (FolderProgress{dir_.path(), 3, 3, 60, 60}));

    // Nothing to do still gives the final report.
    events.clear();
    // An empty list needs no step function and still yields one final event with all counts zero.
    EXPECT_EQ(process_folder_entries(dir_.path(), {}, report,
                                     [&](const FolderProgress& p) { events.push_back(p); }, {}),
              0u);
    EXPECT_EQ(events, (std::vector<FolderProgress>{{dir_.path(), 0, 0, 0, 0}}));
}

TEST_F(FolderTest, LockEntryStepPicksAFreeLockedName) {
    const fs::path plain = make_file("a.txt", "mine");
    // The existing "a.txt.krv" is a plain file, so the step picks the next free name, "a.txt
    // (2).krv", instead of overwriting it.
    make_file("a.txt.krv", "a plain file that only looks locked");
    ASSERT_TRUE(lock_entry_step(key_, entry_of(plain)).has_value());
    EXPECT_EQ(names_in(dir_.path()), (Names{"a.txt (2).krv", "a.txt.krv"}));
    EXPECT_TRUE(is_locked_file(dir_ / "a.txt (2).krv"));

    // A file that is already locked is refused with already_locked.
    auto refused = lock_entry_step(key_, entry_of(dir_ / "a.txt (2).krv"));
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().kind(), ErrorKind::already_locked);
}

TEST_F(FolderTest, StepsActOnlyInTheFolderTheWalkFound) {
    // tree/sub is swapped after the walk (or while the step runs): the step must never act on
    // what the path now leads to, and never report a file outside the tree as done.
    enum class Swap { for_a_link, for_a_file, during_the_step };
    struct Case {
        const char* what;
        bool locking;
        Swap swap;
    };
    const std::vector<Case> cases = {
        {"lock, folder swapped for a link", true, Swap::for_a_link},
        {"lock, folder swapped for a file", true, Swap::for_a_file},
        {"lock, folder swapped while the step runs", true, Swap::during_the_step},
        {"unlock, folder swapped for a link", false, Swap::for_a_link},
        {"unlock, folder swapped for a file", false, Swap::for_a_file},
        {"unlock, folder swapped while the step runs", false, Swap::during_the_step},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(dir_.path());
        fs::create_directory(dir_.path());
        // The walk must find exactly this name inside "tree/sub" in both directions.
        const std::string inside_name = c.locking ? "a.txt" : "a.txt.krv";
        if (c.locking) {
            make_file("tree/sub/a.txt", "inside");
            make_file("outside/a.txt", "outside");
        } else {
            make_locked("tree/sub/a.txt", "inside");
            make_locked("outside/a.txt", "outside");
        }
        const auto outside_before = contents(dir_ / "outside");
        const fs::path root = dir_ / "tree";
        // Moves the real folder to "moved" and puts a link to "outside" or a plain file at its old
        // path.
        const auto swap = [&] {
            fs::rename(root / "sub", dir_ / "moved");
            if (c.swap == Swap::for_a_file)
                write_file(root / "sub", "a file now");
            else
                fs::create_directory_symlink(dir_ / "outside", root / "sub");
        };

        FolderReport report;
        std::uint64_t already_locked = 0;
        const auto entries =
            scan_folder(root, report, c.locking ? skip_locked_filter(already_locked) : locked_only_filter());
        ASSERT_EQ(entries.size(), 1u);
        // For the first two kinds the swap happens between walk and processing; `swapped` starts
        // true so the hook then does nothing.
        if (c.swap != Swap::during_the_step) swap();
        bool swapped = c.swap != Swap::during_the_step;
        ScopedDiskHook hook([&](DiskStep step, std::string_view path) {
            // The step's first look at the file, once it has checked its folder.
            if (!swapped && step == DiskStep::stat && path == entries[0].path.native()) {
                swapped = true;
                swap();
            }
            return 0;
        });
        process_folder_entries(
            root, entries, report, {}, [&](const FolderEntry& entry, const ByteProgress& p) {
                return c.locking ? lock_entry_step(key_, entry, p) : unlock_entry_step(key_, entry);
            });
        EXPECT_TRUE(swapped);
        // In no case may anything under "outside" change.
        EXPECT_EQ(contents(dir_ / "outside"), outside_before);
        if (c.swap == Swap::during_the_step) {
            // The step goes on in the folder it opened, wherever that is now.
            EXPECT_EQ(report.done, 1u);
            EXPECT_EQ(names_in(dir_ / "moved"), Names{c.locking ? "a.txt.krv" : "a.txt"});
        } else {
            EXPECT_EQ(report.done, 0u);
            ASSERT_EQ(report.failures.size(), 1u);
            // Swapped before the step, the file is refused as source_changed at the path the walk
            // recorded and stays untouched in "moved".
            EXPECT_EQ(report.failures[0].code, "source_changed");
            EXPECT_EQ(report.failures[0].path, root / "sub" / inside_name);
            EXPECT_EQ(names_in(dir_ / "moved"), Names{inside_name});
        }
    }
}

TEST_F(FolderTest, HardLinkedFileIsAFailedFileOfAFolderLock) {
    make_file("tree/a.txt", "linked");
    make_file("tree/b.txt", "alone");
    // The second name lies outside the tree, so a.txt has two links.
    fs::create_hard_link(dir_ / "tree" / "a.txt", dir_ / "other-name.txt");
    FolderReport report;
    std::uint64_t already_locked = 0;
    const auto entries = scan_folder(dir_ / "tree", report, skip_locked_filter(already_locked));
    const auto locked = process_folder_entries(
        dir_ / "tree", entries, report, {},
        [&](const FolderEntry& entry, const ByteProgress& p) { return lock_entry_step(key_, entry, p); });
    // Only b.txt is locked; the linked file fails as io and stays plain, and its other name still
    // reads the original content.
    EXPECT_EQ(locked, 1u);
    ASSERT_EQ(report.failures.size(), 1u);
    EXPECT_EQ(report.failures[0].path, dir_ / "tree" / "a.txt");
    EXPECT_EQ(report.failures[0].code, "io");
    EXPECT_EQ(names_in(dir_ / "tree"), (Names{"a.txt", "b.txt.krv"}));
    EXPECT_EQ(read_file(dir_ / "other-name.txt"), "linked");
}

TEST_F(FolderTest, TreeLockedEarlierUnlocksToItsOriginalContent) {
    const fs::path root = make_dir("tree");
    make_file("tree/a.txt", "alpha");
    make_file("tree/empty.txt", "");
    make_file("tree/docs/report.pdf", random_string(150000));
    make_file("tree/docs/deep/notes.md", "notes");
    make_dir("tree/empty-folder");
    make_locked("tree/docs/old.txt", "locked before");
    fs::create_symlink(root / "a.txt", root / "docs" / "link");
    // The expected end state: every regular file as it was, except that "docs/old.txt", locked
    // beforehand, should come back plain.
    const auto original = [&] {
        auto c = contents(root);
        c.erase("docs/old.txt.krv");
        c["docs/old.txt"] = "locked before";
        return c;
    }();

    // Locking, as the vault does it: marker first with the files already locked, then after.
    FolderReport locking;
    std::uint64_t already_locked = 0;
    const auto to_lock = scan_folder(root, locking, skip_locked_filter(already_locked));
    // The four plain files are returned; the locked one and the link are not.
    EXPECT_EQ(to_lock.size(), 4u);
    EXPECT_EQ(already_locked, 1u);
    ASSERT_TRUE(write_folder_marker(root, already_locked).has_value());
    const auto locked = process_folder_entries(root, to_lock, locking, {},
                                               [&](const FolderEntry& entry, const ByteProgress& progress) {
                                                   return lock_entry_step(key_, entry, progress);
                                               });
    EXPECT_EQ(locked, 4u);
    EXPECT_TRUE(locking.failures.empty());
    // The final count is the earlier locked file plus the four just locked: 1 + 4 = 5.
    ASSERT_TRUE(write_folder_marker(root, already_locked + locked).has_value());
    EXPECT_EQ(read_folder_marker(root)->file_count, 5u);
    // Every file left, apart from the marker, must carry ".krv" and be a locked file.
    for (const auto& [name, content] : contents(root)) {
        if (name == ".kelvaris") continue;
        EXPECT_TRUE(name.ends_with(".krv") && is_locked_file(root / name)) << name;
    }

    // A second lock finds nothing to do.
    FolderReport again;
    std::uint64_t all_locked = 0;
    EXPECT_TRUE(scan_folder(root, again, skip_locked_filter(all_locked)).empty());
    EXPECT_EQ(all_locked, 5u);

    FolderReport unlocking;
    const auto to_unlock = scan_folder(root, unlocking, locked_only_filter());
    EXPECT_EQ(to_unlock.size(), 5u);
    // The link is skipped; the five locked files are all returned.
    EXPECT_EQ(unlocking.skipped, 1u);  // the link
    const auto unlocked = process_folder_entries(
        root, to_unlock, unlocking, {},
        [&](const FolderEntry& entry, const ByteProgress&) { return unlock_entry_step(key_, entry); });
    EXPECT_EQ(unlocked, 5u);
    EXPECT_TRUE(unlocking.failures.empty());
    auto after = contents(root);
    after.erase(".kelvaris");
    // With the marker set aside, the tree matches the original, including the file that was locked
    // before this run began.
    EXPECT_EQ(after, original);
    // The link keeps its original target.
    EXPECT_EQ(fs::read_symlink(root / "docs" / "link"), root / "a.txt");
}

TEST_F(FolderTest, UnlockWithTheWrongKeyFailsPerFileAndKeepsEverything) {
    // Locked with the fixture key, then unlocked with a different random one.
    const fs::path locked = make_locked("a.txt", "alpha");
    const Key32 other = random_key();
    FolderReport report;
    const auto entries = scan_folder(dir_.path(), report, locked_only_filter());
    EXPECT_EQ(process_folder_entries(dir_.path(), entries, report, {},
                                     [&](const FolderEntry& entry, const ByteProgress&) {
                                         return unlock_entry_step(other, entry);
                                     }),
              0u);
    ASSERT_EQ(report.failures.size(), 1u);
    // The wrong key fails per file as wrong_key and leaves the locked file in place.
    EXPECT_EQ(report.failures[0].code, "wrong_key");
    EXPECT_EQ(names_in(dir_.path()), Names{"a.txt.krv"});
    // The kept file still unlocks with the right key to its original content.
    EXPECT_TRUE(unlock_entry_step(key_, entry_of(locked)).has_value());
    EXPECT_EQ(read_file(dir_ / "a.txt"), "alpha");
}

}  // namespace
}  // namespace krvault
