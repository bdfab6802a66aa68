#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "core/access.hpp"
#include "core/jobs.hpp"
#include "krvault/file.hpp"
#include "krvault/folder.hpp"
#include "krvault/format.hpp"
#include "vault/locking.hpp"
#include "worker_fixture.hpp"

namespace kelvaris::vault {
namespace {

namespace fs = std::filesystem;
using testing::VaultWorkerTest;

class LockNewTest : public VaultWorkerTest {
  protected:
    // A listed item, as the worker leaves it.
    std::string list(core::Entry entry) {
        // A random "v-" id keeps entries from several calls apart. The entry goes straight into
        // the state, not through locking.
        entry.id = "v-" + crypto::random_hex(8);
        core_->vault.state.with([&](core::VaultState& s) { s.entries.push_back(entry); });
        return entry.id;
    }
    std::string list_locked_file(std::string_view name) {
        const fs::path plain = file(name, "first version");
        const fs::path locked = files_ / (std::string(name) + ".krv");
        EXPECT_TRUE(krvault::lock_file(key_, plain, locked));
        core::Entry entry;
        entry.path = locked.string();
        entry.name = std::string(name);
        // 13 is the length of "first version", the plain content locked above.
        entry.size = 13;
        entry.file_count = 1;
        return list(entry);
    }
    std::string list_locked_folder(std::string_view name) {
        file(std::string(name) + "/old.txt");
        // Leaves "old.txt" locked in place, which is why the entry starts with a file_count of 1.
        EXPECT_TRUE(lock_folder_in_place(key_, files_ / name, "v-earlier", {}));
        core::Entry entry;
        entry.path = (files_ / name).string();
        entry.name = std::string(name);
        entry.kind = core::EntryKind::folder;
        entry.file_count = 1;
        return list(entry);
    }
    // The workers wait for the start-up sweep: keep them there until release_workers().
    void hold_workers() {
        // With the sweep flag false the workers wait, and held sleeps keep that wait from passing
        // on its own.
        core_->jobs.temp_sweep_done->store(false);
        fakes_.clock->hold_sleeps();
    }
    void release_workers() {
        core_->jobs.temp_sweep_done->store(true);
        // Advancing the clock 20 ms wakes the held sleeps so the workers see the flag.
        fakes_.clock->advance(std::chrono::milliseconds(20));
    }
};

TEST_F(LockNewTest, APlainTwinBesideALockedFileBecomesAnItemOfItsOwn) {
    const std::string id = list_locked_file("report.docx");
    const auto before = entry_named("report.docx");
    file("report.docx", "saved again by an editor");
    ASSERT_TRUE(lock_new(*core_, id));
    wait_for_workers();

    const auto entries = state().entries;
    ASSERT_EQ(entries.size(), 2u);
    // The first entry is left exactly as it was, and the twin is added as a second entry.
    EXPECT_EQ(entries[0], *before);
    EXPECT_EQ(entries[1].name, "report.docx");
    // "report.docx.krv" is taken, so the twin's locked file is named "report.docx (2).krv".
    EXPECT_EQ(entries[1].path, (files_ / "report.docx (2).krv").string());
    EXPECT_FALSE(entries[1].pending);
    EXPECT_FALSE(fs::exists(files_ / "report.docx"));
    EXPECT_TRUE(krvault::is_locked_file(files_ / "report.docx (2).krv"));
}

TEST_F(LockNewTest, NothingBesideALockedFileIsRefused) {
    const std::string id = list_locked_file("alone.txt");
    const auto refused = lock_new(*core_, id);
    ASSERT_FALSE(refused);
    // The message quotes the item's name in curly quotes.
    EXPECT_EQ(refused.error(), "Nothing next to “alone.txt” needs locking.");
    EXPECT_TRUE(core_->jobs.registry->empty());
    // A folder of that name is no twin either.
    fs::create_directories(files_ / "alone.txt");
    EXPECT_FALSE(lock_new(*core_, id));
}

TEST_F(LockNewTest, AnUnknownIdOrAMissingKeyIsRefused) {
    EXPECT_EQ(lock_new(*core_, "v-0000000000000000").error(), kNoSuchItem);
    const std::string id = list_locked_folder("docs");
    core_->unlock.vault_key.set(std::nullopt);
    EXPECT_EQ(lock_new(*core_, id).error(), core::kNoVaultKey);
    // No busy mark is left behind by a refused call.
    EXPECT_FALSE(state().busy.count(id));
}

TEST_F(LockNewTest, NewFilesInALockedFolderAreLockedAndCounted) {
    const std::string id = list_locked_folder("docs");
    core_->vault.state.with([&](core::VaultState& s) { s.errors[id] = "an earlier failure"; });
    // Three new files, one in a subfolder. With "old.txt" the count ends at 4.
    for (const char* name : {"docs/one.txt", "docs/two.txt", "docs/sub/three.txt"}) file(name);
    hold_workers();
    ASSERT_TRUE(lock_new(*core_, id));
    EXPECT_TRUE(state().busy.count(id));
    EXPECT_EQ(payloads("vault://changed").size(), 1u);
    EXPECT_EQ(core_->jobs.registry->jobs().at(0).label, "Locking new files in a folder");
    release_workers();
    wait_for_workers();

    const auto entry = entry_named("docs");
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->file_count, 4u);
    EXPECT_TRUE(entry->not_locked.empty());
    const auto after = state();
    EXPECT_FALSE(after.busy.count(id));
    EXPECT_FALSE(after.errors.count(id));
    EXPECT_TRUE(krvault::is_locked_file(files_ / "docs/sub/three.txt.krv"));
    EXPECT_EQ(payloads("vault://changed").size(), 2u);
    EXPECT_FALSE(payloads("vault://progress").empty());
}

TEST_F(LockNewTest, AFailureBecomesTheItemsErrorAndLeavesTheEntry) {
    const std::string id = list_locked_folder("album");
    // A file inside a ".photoslibrary" folder makes the job fail. The entry stays the same and the
    // text goes only to the item's error, not to errors_sent.
    file("album/Pics.photoslibrary/x.jpg");
    const auto before = entry_named("album");
    ASSERT_TRUE(lock_new(*core_, id));
    wait_for_workers();
    EXPECT_EQ(entry_named("album"), before);
    EXPECT_EQ(state().errors.at(id), photos_library_text(files_ / "album/Pics.photoslibrary"));
    EXPECT_TRUE(errors_sent().empty());
}

TEST_F(LockNewTest, RequestsForABusyFolderStartOneWorker) {
    const std::string id = list_locked_folder("docs");
    file("docs/new.txt");
    hold_workers();
    std::vector<std::thread> callers;
    // char, not bool, so each thread writes its own byte. std::vector<bool> packs bits, and writes
    // from several threads would race.
    std::vector<char> answered(4, 0);
    for (std::size_t i = 0; i < answered.size(); ++i)
        callers.emplace_back([&, i] { answered[i] = lock_new(*core_, id).has_value(); });
    for (auto& caller : callers) caller.join();

    for (const char ok : answered) EXPECT_TRUE(ok);
    // Four calls are all accepted, yet only one job is registered while the item is busy.
    EXPECT_EQ(core_->jobs.registry->jobs().size(), 1u);
    release_workers();
    wait_for_workers();
    // The earlier "old.txt" plus "new.txt" gives 2.
    EXPECT_EQ(entry_named("docs")->file_count, 2u);
}

TEST_F(LockNewTest, ARefusedJobTakesTheMarkBackOff) {
    const std::string id = list_locked_folder("docs");
    // A quitting registry refuses the job. lock_new then removes the busy mark it set and sends no
    // event.
    core_->jobs.registry->set_quitting();
    const auto refused = lock_new(*core_, id);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), core::kRefusedWhileQuitting);
    EXPECT_FALSE(state().busy.count(id));
    EXPECT_TRUE(payloads("vault://changed").empty());
}

}  // namespace
}  // namespace kelvaris::vault
