/*
 * Tests the krvault file layer as core uses it. write_atomic replaces a target by making a
 * temporary sibling and renaming it. read_whole_file refuses sizes above a bound before reading.
 * set_aside_unusable renames a bad file with a suffix. The temporary-name matcher and the sweep
 * remove only exact leftovers. StepRecorder installs the layer's disk hook and logs each step with
 * its path, so tests can check the order of steps, such as syncing a folder after a rename, or
 * that no read happened at all. Most tests derive from TempDirTest and work in a fresh dir_.
 */
#include "core/atomic_file.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "krvault/atomic_file.hpp"
#include "krvault/io.hpp"
#include "support/bytes.hpp"
#include "support/temp_dir.hpp"

namespace kelvaris::core {
namespace {

namespace fs = std::filesystem;
using krvault::DiskStep;
using krvault::is_atomic_temp_name;
using krvault::remove_atomic_temp_files;
using krvault::write_atomic;
using testing::bytes_of;
using testing::read_file;
using testing::write_file;
using testing::write_sparse_file;

// Records the file layer's steps while it lives: the step and the path or name it works on.
class StepRecorder {
  public:
    using Step = std::pair<DiskStep, std::string>;
    // Clears the list and installs the hook. Only events with after false are kept, so each step
    // appears once, and a null path is kept as "" (as for sync steps). The hook returns 0 for
    // every step.
    StepRecorder() {
        steps().clear();
        krvault::set_disk_hook([](const krvault::DiskEvent& event) {
            if (!event.after) steps().emplace_back(event.step, event.path ? event.path : "");
            return 0;
        });
    }
    // The hook and the list are shared by all recorders. A newer recorder clears the list (as
    // "again" does in the last test), and destroying any recorder removes the hook.
    ~StepRecorder() { krvault::set_disk_hook(nullptr); }
    StepRecorder(const StepRecorder&) = delete;
    StepRecorder& operator=(const StepRecorder&) = delete;

    // The recorded steps of these kinds, in order.
    std::vector<Step> only(std::set<DiskStep> kinds) const {
        std::vector<Step> kept;
        for (const auto& step : steps()) {
            if (kinds.count(step.first)) kept.push_back(step);
        }
        return kept;
    }

  private:
    // A function-local static, so the hook lambda can reach the list without capturing anything.
    static std::vector<Step>& steps() {
        static std::vector<Step> recorded;
        return recorded;
    }
};

// Names of the folder's direct entries, collected into a set so tests compare them without regard
// to order.
std::set<std::string> names_in(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
    return names;
}

// lstat reports a symlink's own mode. 07777 keeps the permission bits plus setuid, setgid and
// sticky.
mode_t mode_of(const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0);
    return st.st_mode & 07777;
}

class WriteAtomicTest : public testing::TempDirTest {};

// The hard link keeps the old inode reachable. If the file had been rewritten in place, old-link
// would read "new" as well. The test also checks the default mode of 0600 and that no temporary
// file is left.
TEST_F(WriteAtomicTest, ReplacesByRenameAndLeavesNoTemporaryFile) {
    const fs::path target = dir_ / "settings.json";
    write_file(target, "old content");
    // A second name for the old file shows whether it was rewritten in place or replaced.
    fs::create_hard_link(target, dir_ / "old-link");

    ASSERT_TRUE(write_atomic(target, bytes_of("new")));

    EXPECT_EQ(read_file(target), "new");
    EXPECT_EQ(read_file(dir_ / "old-link"), "old content");
    EXPECT_EQ(mode_of(target), 0600u);
    EXPECT_EQ(names_in(dir_.path()), (std::set<std::string>{"old-link", "settings.json"}));
}

// The mode argument applies to each new file rather than copying the old file's 0644. Leaving it
// out gives 0600 again, even after a write at 0700.
TEST_F(WriteAtomicTest, GivesTheNewFileTheModeAskedFor) {
    const fs::path target = dir_ / "script";
    write_file(target, "old");
    ::chmod(target.c_str(), 0644);
    ASSERT_TRUE(write_atomic(target, bytes_of("#!/bin/sh\n"), 0700));
    EXPECT_EQ(mode_of(target), 0700u);
    ASSERT_TRUE(write_atomic(target, bytes_of("plain")));
    EXPECT_EQ(mode_of(target), 0600u);
}

// An empty span still gives a regular file of size 0.
TEST_F(WriteAtomicTest, WritesEmptyContent) {
    const fs::path target = dir_ / "empty";
    ASSERT_TRUE(write_atomic(target, {}));
    EXPECT_TRUE(fs::is_regular_file(target));
    EXPECT_EQ(fs::file_size(target), 0u);
}

// Each parent folder write_atomic creates gets mode 0700.
TEST_F(WriteAtomicTest, CreatesMissingParentsAsPrivateFolders) {
    const fs::path target = dir_ / "data" / "deeper" / "settings.json";
    ASSERT_TRUE(write_atomic(target, bytes_of("{}")));
    EXPECT_EQ(read_file(target), "{}");
    EXPECT_EQ(mode_of(dir_ / "data"), 0700u);
    EXPECT_EQ(mode_of(dir_ / "data" / "deeper"), 0700u);
    EXPECT_EQ(names_in(dir_ / "data" / "deeper"), std::set<std::string>{"settings.json"});
}

// write_atomic_as fixes the suffix, so the temporary name can be known in advance. The temporary
// file must be created exclusively: the symlink there makes the write fail with file_exists, and
// neither the symlink's target nor the real target changes.
TEST_F(WriteAtomicTest, NeverWritesThroughAPlantedTemporaryName) {
    const fs::path target = dir_ / "settings.json";
    const fs::path victim = dir_ / "victim";
    write_file(target, "old");
    write_file(victim, "precious");
    const fs::path planted = dir_ / ".settings.json.tmp-0123456789ab";
    fs::create_symlink(victim, planted);

    auto written = krvault::detail::write_atomic_as(target, bytes_of("new"), "0123456789ab");

    ASSERT_FALSE(written);
    EXPECT_EQ(written.error(), std::errc::file_exists);
    EXPECT_EQ(read_file(victim), "precious");
    EXPECT_EQ(read_file(target), "old");
    // What was planted is not ours to remove.
    EXPECT_TRUE(fs::is_symlink(planted));
}

// The rename onto a folder fails. The temporary file must then be removed, so only the folder
// remains.
TEST_F(WriteAtomicTest, FailsOnAFolderTargetAndRemovesItsTemporaryFile) {
    const fs::path target = dir_ / "settings.json";
    fs::create_directory(target);
    write_file(target / "inside", "kept");

    auto written = write_atomic(target, bytes_of("new"));

    ASSERT_FALSE(written);
    EXPECT_EQ(read_file(target / "inside"), "kept");
    EXPECT_EQ(names_in(dir_.path()), std::set<std::string>{"settings.json"});
}

// A file where a parent folder should be gives not_a_directory, and that file is left alone.
TEST_F(WriteAtomicTest, FailsWhenTheParentIsAFile) {
    write_file(dir_ / "data", "a file");
    auto written = write_atomic(dir_ / "data" / "settings.json", bytes_of("x"));
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error(), std::errc::not_a_directory);
    EXPECT_EQ(read_file(dir_ / "data"), "a file");
}

// A target ending in a separator has no file name and is refused as a folder before anything is
// created; the relative "some" would otherwise appear in the working directory.
TEST(WriteAtomic, ATargetWithoutAFileNameIsAFolder) {
    for (const char* target : {"/", "some/folder/"}) {
        auto written = write_atomic(target, bytes_of("x"));
        ASSERT_FALSE(written) << target;
        EXPECT_EQ(written.error(), std::errc::is_a_directory);
    }
    EXPECT_FALSE(fs::exists("some"));
}

class ReadWholeFileTest : public testing::TempDirTest {};

// The result is an expected holding an optional. A failure is an error, while a missing file is a
// success holding no content. "a\0b" shows embedded NULs are kept. A folder gives is_a_directory,
// and a FIFO gives not_a_regular_file instead of blocking.
TEST_F(ReadWholeFileTest, ReadsMissingFoldersAndFifos) {
    write_file(dir_ / "file", std::string("a\0b", 3));
    auto content = read_whole_file(dir_ / "file");
    ASSERT_TRUE(content && *content);
    EXPECT_EQ(**content, std::string("a\0b", 3));

    auto missing = read_whole_file(dir_ / "missing");
    ASSERT_TRUE(missing);
    EXPECT_FALSE(*missing);

    auto folder = read_whole_file(dir_.path());
    ASSERT_FALSE(folder);
    EXPECT_EQ(folder.error(), std::errc::is_a_directory);

    // A FIFO with no writer would block a plain open forever.
    ASSERT_EQ(::mkfifo((dir_ / "fifo").c_str(), 0600), 0);
    auto fifo = read_whole_file(dir_ / "fifo");
    ASSERT_FALSE(fifo);
    EXPECT_EQ(fifo.error(), FileError::not_a_regular_file);
}

// Sparse files give sizes up to 64 GiB without using disk space. Exactly kMaxStateFileSize is
// accepted and one byte more is refused. For every refused size, no read step is recorded, so the
// size was checked before any read.
TEST_F(ReadWholeFileTest, RefusesALargerFileThanAStateFileMayBeWithoutReadingIt) {
    struct Case {
        std::uint64_t size;
        bool accepted;
    };
    const Case cases[] = {
        {kMaxStateFileSize, true},
        {kMaxStateFileSize + 1, false},
        {std::uint64_t{1} << 30, false},
        {std::uint64_t{64} << 30, false},  // once ended every start by running out of memory
    };
    for (const Case& c : cases) {
        const fs::path file = dir_ / "settings.json";
        write_sparse_file(file, c.size);
        // Made after the file is written, so only read_whole_file's own steps are recorded.
        StepRecorder recorder;
        auto content = read_whole_file(file);
        if (c.accepted) {
            ASSERT_TRUE(content && *content) << c.size;
            EXPECT_EQ((*content)->size(), c.size);
            continue;
        }
        ASSERT_FALSE(content) << c.size;
        EXPECT_EQ(content.error(), FileError::too_large);
        EXPECT_EQ(content.error().message(), "larger than 4 MiB");
        EXPECT_TRUE(recorder.only({DiskStep::read}).empty()) << c.size;
    }
}

// The record_file bound accepts a size one byte over the state-file limit, then refuses
// kMaxRecordFileSize + 1 with its own error and message, again before reading.
TEST_F(ReadWholeFileTest, ARecordFileHasABoundOfItsOwn) {
    const fs::path file = dir_ / "vault.sealed";
    write_sparse_file(file, kMaxStateFileSize + 1);
    auto content = read_whole_file(file, krvault::Follow::never, SizeBound::record_file);
    ASSERT_TRUE(content && *content);
    EXPECT_EQ((*content)->size(), kMaxStateFileSize + 1);

    write_sparse_file(file, kMaxRecordFileSize + 1);
    StepRecorder recorder;
    content = read_whole_file(file, krvault::Follow::never, SizeBound::record_file);
    ASSERT_FALSE(content);
    EXPECT_EQ(content.error(), FileError::too_large_record);
    EXPECT_EQ(content.error().message(), "larger than 64 MiB");
    EXPECT_TRUE(recorder.only({DiskStep::read}).empty());
}

class SetAsideTest : public testing::TempDirTest {};

// The file is renamed to "<name>.unreadable-<stamp>", where the stamp is the number passed in (42
// here). Of the link, remove, open and sync steps, the last two must open the parent folder and
// sync it, so the new names are made durable after they change.
TEST_F(SetAsideTest, MovesTheFileAsideAndFlushesTheFolder) {
    const fs::path file = dir_ / "setup.json";
    write_file(file, "{");
    ::testing::internal::CaptureStderr();
    SetAside aside;
    {
        StepRecorder recorder;
        aside = set_aside_unusable(file, 42, "setup", "invalid JSON", "counted setup as not done");
        const auto steps = recorder.only({DiskStep::link, DiskStep::remove, DiskStep::open, DiskStep::sync});
        ASSERT_GE(steps.size(), 2u);
        // The folder is opened and flushed after the names changed.
        EXPECT_EQ(steps[steps.size() - 2], (StepRecorder::Step{DiskStep::open, dir_.path().string()}));
        EXPECT_EQ(steps.back().first, DiskStep::sync);
    }
    const std::string printed = ::testing::internal::GetCapturedStderr();

    // The returned pair names the old path and the set-aside path.
    EXPECT_EQ(aside, (SetAside{file, dir_ / "setup.json.unreadable-42"}));
    EXPECT_EQ(read_file(dir_ / "setup.json.unreadable-42"), "{");
    EXPECT_FALSE(fs::exists(file));
    // Builds the expected line by streaming the paths the same way, since fs::path's operator<<
    // quotes them.
    std::ostringstream expected;
    expected << "setup: " << file << " could not be used (invalid JSON); kept it as "
             << dir_ / "setup.json.unreadable-42"
             << " and counted setup as not done\n";
    EXPECT_EQ(printed, expected.str());
}

// The accepted form is a dot, a non-empty name, ".tmp-", then exactly 12 lowercase hex digits. The
// third case shows the name may itself contain ".tmp-".
TEST(AtomicTempName, OnlyTheExactFormOfWriteAtomic) {
    const std::pair<const char*, bool> cases[] = {
        {".settings.json.tmp-0123456789ab", true},
        {".a.tmp-ffffffffffff", true},
        {".x.tmp-0.tmp-000000000000", true},
        {"settings.json.tmp-0123456789ab", false},    // no leading dot
        {"..tmp-0123456789ab", false},                // no name
        {".settings.json.tmp-0123456789AB", false},   // upper case
        {".settings.json.tmp-0123456789a", false},    // 11 digits
        {".settings.json.tmp-0123456789abc", false},  // 13 digits
        {".settings.json.tmp-0123456789ag", false},
        {".settings.json.tmp_0123456789ab", false},
        {".settings.json", false},
        {"", false},
    };
    for (const auto& [name, expected] : cases) EXPECT_EQ(is_atomic_temp_name(name), expected) << name;
}

// The sweep removes only regular files of the exact form. A symlink or folder of that form is
// kept, as is a near-miss with upper-case digits.
TEST_F(WriteAtomicTest, TheSweepRemovesOnlyLeftOverTemporaryFiles) {
    const fs::path data = dir_ / "data";
    fs::create_directory(data);
    write_file(data / "settings.json", "kept");
    write_file(data / ".settings.json.tmp-0123456789ab", "left by a crash");
    write_file(data / ".setup.json.tmp-ba9876543210", "left by a crash");
    write_file(data / ".settings.json.tmp-0123456789AB", "not ours");
    // A link of that form is not followed, and neither it nor its target is removed.
    write_file(dir_ / "outside", "precious");
    fs::create_symlink(dir_ / "outside", data / ".guard.json.tmp-000000000000");
    fs::create_directory(data / ".keys.tmp-111111111111");

    remove_atomic_temp_files(data);

    EXPECT_EQ(names_in(data),
              (std::set<std::string>{"settings.json", ".settings.json.tmp-0123456789AB",
                                     ".guard.json.tmp-000000000000", ".keys.tmp-111111111111"}));
    EXPECT_EQ(read_file(dir_ / "outside"), "precious");
    // A folder that is not there is simply nothing to sweep.
    remove_atomic_temp_files(dir_ / "missing");
}

// make_dirs creates each missing level in turn. After each mkdir it opens the parent and syncs it,
// before the next level. Sync steps carry an empty path because they act on the descriptor just
// opened. A second call over existing folders makes nothing and syncs nothing.
TEST_F(WriteAtomicTest, EveryNewFolderIsFlushedIntoItsParent) {
    StepRecorder recorder;
    ASSERT_TRUE(krvault::make_dirs(dir_ / "a" / "b"));
    const auto steps = recorder.only({DiskStep::make_dir, DiskStep::open, DiskStep::sync});
    EXPECT_EQ(steps, (std::vector<StepRecorder::Step>{
                         {DiskStep::make_dir, (dir_ / "a").string()},
                         {DiskStep::open, dir_.path().string()},
                         {DiskStep::sync, ""},
                         {DiskStep::make_dir, (dir_ / "a" / "b").string()},
                         {DiskStep::open, (dir_ / "a").string()},
                         {DiskStep::sync, ""},
                     }));
    // A folder that already exists is left as it is.
    StepRecorder again;
    ASSERT_TRUE(krvault::make_dirs(dir_ / "a" / "b"));
    EXPECT_TRUE(again.only({DiskStep::make_dir, DiskStep::sync}).empty());
}

}  // namespace
}  // namespace kelvaris::core
