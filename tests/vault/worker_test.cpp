/*
 * Tests adding files and folders to the vault through the lock worker. Most tests create plain
 * files under the fixture's folder, call add_to_vault, and wait for the job registry to empty.
 * They then check the listed entry, the folder marker, the locked files on disk, the per-item
 * errors, and the events and report sent. Disk hooks and injections make chosen filesystem steps
 * fail. Holding the fake clock's sleeps while temp_sweep_done is false lets a test see or change
 * state after the add but before the worker goes on.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/jobs.hpp"
#include "krvault/file.hpp"
#include "krvault/folder.hpp"
#include "krvault/format.hpp"
#include "support/disk_hook.hpp"
#include "vault/locking.hpp"
#include "worker_fixture.hpp"

namespace kelvaris::vault {
namespace {

namespace fs = std::filesystem;
using testing::HeardReport;
using testing::VaultWorkerTest;

using WorkerTest = VaultWorkerTest;

// The text starts like a recovery kit, which the worker leaves plain inside a folder.
constexpr std::string_view kKitContent = "Kelvaris recovery kit\nVault backup: ...";

// When the marker cannot be read this returns 999'999, so a missing marker fails every count
// checked in these tests.
std::uint64_t marker_count(const fs::path& folder) {
    const auto marker = krvault::read_folder_marker(folder);
    return marker ? marker->file_count : 999'999;
}

// The kit file is not counted. file_count is 2, and bytesDone and bytesTotal are 6: the 4 bytes of
// "aaaa" plus the 2 of "bb". The kit produces the only error event.
TEST_F(WorkerTest, AFolderIsLockedFileByFileAndAKitInsideStaysPlain) {
    file("folder/a.txt", "aaaa");
    file("folder/sub/b.txt", "bb");
    const fs::path kit = file("folder/kit", kKitContent);
    ASSERT_TRUE(add_to_vault(*core_, {(files_ / "folder").string()}));
    wait_for_workers();

    const auto entry = entry_named("folder");
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->kind, core::EntryKind::folder);
    EXPECT_EQ(entry->path, (files_ / "folder").string());
    EXPECT_EQ(entry->file_count, 2u);
    // A folder entry carries a size of 0. Byte totals appear only in progress events.
    EXPECT_EQ(entry->size, 0u);
    EXPECT_FALSE(entry->pending);
    EXPECT_TRUE(entry->not_locked.empty());
    EXPECT_FALSE(state().errors.count(entry->id));
    EXPECT_EQ(marker_count(files_ / "folder"), 2u);
    EXPECT_TRUE(krvault::is_locked_file(files_ / "folder/a.txt.krv"));
    EXPECT_TRUE(krvault::is_locked_file(files_ / "folder/sub/b.txt.krv"));
    EXPECT_EQ(testing::read_file(kit), kKitContent);
    EXPECT_EQ(errors_sent(), (std::vector<std::string>{"“kit” in folder was left unlocked: " +
                                                       std::string(kit_text(KitKind::vault))}));
    // The last progress event is the folder's, forced.
    const auto progress = payloads("vault://progress");
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.back(), (shell::Json{{"id", entry->id},
                                            {"done", 2},
                                            {"total", 2},
                                            {"current", "folder"},
                                            {"bytesDone", 6},
                                            {"bytesTotal", 6}}));
}

// An empty folder still gets a marker with a count of 0, and exactly one progress event with all
// counts at zero.
TEST_F(WorkerTest, AnEmptyFolderGetsAMarkerOfNoneAndOneForcedProgress) {
    fs::create_directories(files_ / "empty");
    ASSERT_TRUE(add_to_vault(*core_, {(files_ / "empty").string()}));
    wait_for_workers();
    const auto entry = entry_named("empty");
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->file_count, 0u);
    EXPECT_FALSE(state().errors.count(entry->id));
    EXPECT_EQ(marker_count(files_ / "empty"), 0u);
    EXPECT_EQ(payloads("vault://progress"), (std::vector<shell::Json>{{{"id", entry->id},
                                                                       {"done", 0},
                                                                       {"total", 0},
                                                                       {"current", "empty"},
                                                                       {"bytesDone", 0},
                                                                       {"bytesTotal", 0}}}));
}

// Files another program holds: the system answers EBUSY when they are opened.
class BusyFiles {
  public:
    // While this object lives, opening any path containing name_part fails with EBUSY. The
    // injection ends when the object is destroyed.
    explicit BusyFiles(std::string name_part)
        : injection_({krvault::DiskStep::open, std::move(name_part), EBUSY, 0, 1'000'000}) {}

  private:
    krvault::testing::ScopedInjection injection_;
};

// With 1 busy file the summary text is exact. With 5, the walk order decides which three are
// named, and the tail reads "and 2 more" (5 − 3). In both cases fine.txt is the one file locked.
TEST_F(WorkerTest, FilesOpenElsewhereStayPlainAndAreSummed) {
    struct Case {
        int busy;
        std::string error;  // the item's error, the summary, where the order is known
    };
    const std::string in_use(*vault_error_text("in_use"));
    const std::vector<Case> cases = {
        {1, "1 file could not be locked: “busy-0.txt” (" + in_use + ")"},
        {5, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.busy);
        const std::string name = "held-" + std::to_string(c.busy);
        const fs::path folder = files_ / name;
        file(name + "/fine.txt");
        for (int i = 0; i < c.busy; ++i) file(name + "/busy-" + std::to_string(i) + ".txt");
        auto heard = std::make_shared<HeardReport>();
        {
            BusyFiles busy("busy-");
            ASSERT_TRUE(add_to_vault(*core_, {folder.string()}, reporter_into(heard)));
            wait_for_workers();
        }
        const auto entry = entry_named(name);
        ASSERT_TRUE(entry);
        EXPECT_EQ(entry->file_count, 1u);
        ASSERT_EQ(entry->not_locked.size(), std::size_t(c.busy));
        // The walk's order is the system's; the summary follows it.
        for (int i = 0; i < c.busy; ++i) {
            EXPECT_EQ(entry->not_locked[std::size_t(i)].why, in_use);
            EXPECT_TRUE(fs::exists(folder / entry->not_locked[std::size_t(i)].file));
        }
        std::vector<std::string> lines = not_locked_lines(entry->not_locked);
        EXPECT_EQ(state().errors.at(entry->id), not_locked_summary("locked", lines));
        EXPECT_EQ(marker_count(folder), 1u);
        // Both done and refused, the reason being the summary.
        EXPECT_EQ(heard->done, (std::vector<std::string>{name}));
        EXPECT_EQ(heard->refused,
                  (std::vector<RefusedPath>{{folder.string(), not_locked_summary("locked", lines)}}));
        // With more than one, the walk's order decides which three are named.
        const std::string error = state().errors.at(entry->id);
        if (c.busy == 1) {
            EXPECT_EQ(error, c.error);
        } else {
            EXPECT_TRUE(error.starts_with("5 files could not be locked: “busy-")) << error;
            EXPECT_TRUE(error.ends_with("); and 2 more")) << error;
        }
    }
}

// A photos library anywhere below the folder refuses the whole folder before any write. No entry
// and no marker are made, and both files keep their plain content.
TEST_F(WorkerTest, APhotosLibraryBelowRefusesTheWholeFolderBeforeAnythingIsWritten) {
    const fs::path plain = file("pictures/a.txt", "a");
    file("pictures/sub/Holiday.photoslibrary/x.jpg", "x");
    ASSERT_TRUE(add_to_vault(*core_, {(files_ / "pictures").string()}));
    wait_for_workers();
    EXPECT_TRUE(state().entries.empty());
    EXPECT_EQ(errors_sent(),
              (std::vector<std::string>{photos_library_text(files_ / "pictures/sub/Holiday.photoslibrary")}));
    EXPECT_FALSE(krvault::read_folder_marker(files_ / "pictures"));
    EXPECT_EQ(testing::read_file(plain), "a");
    EXPECT_EQ(testing::read_file(files_ / "pictures/sub/Holiday.photoslibrary/x.jpg"), "x");
}

// A folder locked with this key is listed again from its marker and recorded as readded, with no
// progress events and nothing written. One locked with another key is refused as wrong_key and
// stays locked.
TEST_F(WorkerTest, ALockedFolderIsReaddedOrRefusedByItsKey) {
    // Locked here before: listed again from its marker, nothing changes on disk.
    file("ours/a.txt");
    ASSERT_TRUE(lock_folder_in_place(key_, files_ / "ours", "v-earlier", {}));
    // Locked by another Kelvaris.
    file("theirs/a.txt");
    ASSERT_TRUE(lock_folder_in_place(testing::random_vault_key(), files_ / "theirs", "v-other", {}));

    ASSERT_TRUE(add_to_vault(*core_, {(files_ / "ours").string(), (files_ / "theirs").string()}));
    wait_for_workers();

    const auto ours = entry_named("ours");
    ASSERT_TRUE(ours);
    EXPECT_EQ(ours->file_count, 1u);
    EXPECT_FALSE(ours->pending);
    EXPECT_TRUE(state().readded.count(ours->id));
    EXPECT_FALSE(entry_named("theirs"));
    EXPECT_EQ(errors_sent(), (std::vector<std::string>{"“theirs” was not added: " +
                                                       std::string(*vault_error_text("wrong_key"))}));
    EXPECT_TRUE(krvault::is_locked_file(files_ / "theirs/a.txt.krv"));
    EXPECT_TRUE(payloads("vault://progress").empty());
}

// The held sleeps keep the worker waiting, so the pending lock is visible right after the add.
// Marking the sweep done and advancing the clock by 20 ms let it go on to lock the new file. The
// count then becomes 2 and the readded mark is not set.
TEST_F(WorkerTest, ALockedFolderWithNewPlainFilesIsLockedAgain) {
    file("docs/a.txt");
    ASSERT_TRUE(lock_folder_in_place(key_, files_ / "docs", "v-earlier", {}));
    file("docs/new.txt");
    core_->jobs.temp_sweep_done->store(false);
    fakes_.clock->hold_sleeps();
    ASSERT_TRUE(add_to_vault(*core_, {(files_ / "docs").string()}));
    EXPECT_EQ(entry_named("docs")->pending, core::PendingOp::lock);
    core_->jobs.temp_sweep_done->store(true);
    fakes_.clock->advance(std::chrono::milliseconds(20));
    wait_for_workers();

    const auto entry = entry_named("docs");
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->file_count, 2u);
    EXPECT_FALSE(entry->pending);
    EXPECT_FALSE(state().readded.count(entry->id));
    EXPECT_TRUE(krvault::is_locked_file(files_ / "docs/new.txt.krv"));
}

// Only opening the locked file by its final path fails with EIO, so locking itself completes but
// the read-back fails. The reason is computed inside the hook's scope so that it matches that
// failure. The entry stays listed with the error, and no error event is sent.
TEST_F(WorkerTest, AFreshlyLockedFileWhoseHeaderCannotBeReadStaysListedWithItsError) {
    const fs::path plain = file("x.txt");
    const fs::path locked = files_ / "x.txt.krv";
    std::string reason;
    {
        // Only the read-back opens the locked file by its final name.
        krvault::testing::ScopedDiskHook hook(
            krvault::testing::ScopedDiskHook::Fn([&](krvault::DiskStep step, std::string_view path) {
                return step == krvault::DiskStep::open && path == locked.string() ? EIO : 0;
            }));
        ASSERT_TRUE(add_to_vault(*core_, {plain.string()}));
        wait_for_workers();
        reason = error_reason(krvault::read_header_at(key_, locked).error());
    }
    EXPECT_FALSE(fs::exists(plain));
    ASSERT_TRUE(krvault::is_locked_file(locked));
    const auto entry = entry_named("x.txt");
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->path, locked.string());
    EXPECT_FALSE(entry->pending);
    EXPECT_EQ(state().errors.at(entry->id), "“x.txt” was not added: " + reason);
    EXPECT_TRUE(errors_sent().empty());
}

// The state is made unreadable after the add but before the worker runs, so the worker's save
// fails. Exactly one error event is sent, and the report refuses the path with the save-failed
// prefix followed by that same text.
TEST_F(WorkerTest, AFailedSaveIsSentAndReported) {
    core_->jobs.temp_sweep_done->store(false);
    fakes_.clock->hold_sleeps();
    const fs::path plain = file("saved.txt");
    auto heard = std::make_shared<HeardReport>();
    ASSERT_TRUE(add_to_vault(*core_, {plain.string()}, reporter_into(heard)));
    core_->vault.state.with([](core::VaultState& s) { s.unreadable = "damaged meanwhile"; });
    core_->jobs.temp_sweep_done->store(true);
    fakes_.clock->advance(std::chrono::milliseconds(20));
    wait_for_workers();

    const auto sent = errors_sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(heard->done, (std::vector<std::string>{"saved.txt"}));
    EXPECT_EQ(heard->refused,
              (std::vector<RefusedPath>{{plain.string(), std::string(kSaveFailedPrefix) + sent[0]}}));
    // The list keeps the change in memory.
    EXPECT_FALSE(entry_named("saved.txt")->pending);
}

// Runs the worker directly with a report for two paths, only the first marked done. The reporter
// is called once, while the job is still registered, and the path not reached is refused with
// kNotReached.
TEST_F(WorkerTest, TheReportEndsBeforeTheJobAndNamesWhatWasNotReached) {
    auto job = core::begin_job(core_->jobs.registry, "Locking files");
    ASSERT_TRUE(job);
    bool job_running_when_heard = false;
    auto heard = std::make_shared<HeardReport>();
    // The wrapper records whether a job was still registered at the moment the report arrived.
    auto reporter = [&, into = reporter_into(heard)](std::vector<std::string> done,
                                                     std::vector<RefusedPath> refused) {
        job_running_when_heard = !core_->jobs.registry->empty();
        into(std::move(done), std::move(refused));
    };
    LockWorkerInput input;
    input.core = core_;
    input.report = std::make_unique<LockReport>(std::vector<std::string>{"/a", "/b"}, reporter);
    input.report->mark_done("/a", "a");
    input.job = std::move(*job);
    input.key = key_;
    run_lock_worker(std::move(input));

    EXPECT_TRUE(job_running_when_heard);
    EXPECT_TRUE(core_->jobs.registry->empty());
    EXPECT_EQ(heard->calls, 1);
    EXPECT_EQ(heard->done, (std::vector<std::string>{"a"}));
    EXPECT_EQ(heard->refused, (std::vector<RefusedPath>{{"/b", std::string(kNotReached)}}));
}

// Only the two locked files under their own names are counted. The copy under a temporary name and
// the files reached through the directory link are skipped. check_folder_key gives no error for
// the matching key or for a folder with no locked files, and a wrong_key error for another key.
TEST_F(WorkerTest, CountsLockedFilesAndChecksAFoldersKey) {
    fs::create_directories(files_ / "mixed/deep");
    file("mixed/plain.txt");
    file("mixed/deep/one.txt");
    file("mixed/deep/two.txt");
    ASSERT_TRUE(krvault::lock_file(key_, files_ / "mixed/deep/one.txt", files_ / "mixed/deep/one.txt.krv"));
    ASSERT_TRUE(krvault::lock_file(key_, files_ / "mixed/deep/two.txt", files_ / "mixed/deep/two.txt.krv"));
    // A copy under a temporary name of the library is not counted.
    fs::copy_file(files_ / "mixed/deep/one.txt.krv", files_ / "mixed/.one.txt.krv.tmp-0123456789ab");
    // Nor is a locked file behind a link.
    fs::create_directory_symlink(files_ / "mixed/deep", files_ / "mixed/link");

    EXPECT_EQ(count_locked_files(files_ / "mixed"), 2u);
    EXPECT_FALSE(check_folder_key(key_, files_ / "mixed"));
    const auto other = check_folder_key(testing::random_vault_key(), files_ / "mixed");
    ASSERT_TRUE(other);
    EXPECT_EQ(other->kind(), krvault::ErrorKind::wrong_key);
    fs::create_directories(files_ / "none");
    EXPECT_FALSE(check_folder_key(key_, files_ / "none"));
    EXPECT_EQ(count_locked_files(files_ / "none"), 0u);
}

}  // namespace
}  // namespace kelvaris::vault
