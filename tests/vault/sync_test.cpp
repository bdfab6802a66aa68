// Sealing every opened item back: what is sealed, what stays open, what goes to "kept", the one
// report of it, and the page's "Lock opened".
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "krvault/file.hpp"
#include "support/app_fixtures.hpp"
#include "vault/opened.hpp"
#include "vault/vault.hpp"
#include "vault_sync_fixture.hpp"

namespace kelvaris::vault {
namespace {

namespace fs = std::filesystem;
using commands::Json;
using testing::read_file;

const Json kNothing = {{"saved", 0}, {"kept", 0}, {"removed", 0}, {"added", 0}, {"leftOpen", 0}};

// Builds on LockedItemsTest, whose core_, key_, dir_, session_ and local_ these tests use, and
// adds one sealing pass plus checks on the sealed files.
class SyncTest : public testing::LockedItemsTest {
  protected:
    // One sealing pass over the core under test; the second thread in
    // TwoRunsAtOnceSealEachItemOnce calls sync_opened_items directly instead.
    SyncReport sync() { return sync_opened_items(*core_); }
    std::string decrypted(const core::Entry& entry) {
        // Decrypts the sealed file at entry.path with the test key into dir_/check/<id>, so the
        // check never reads or touches the session copy. On failure the expectation records it and
        // an empty string comes back.
        const auto copy = krvault::decrypt_to(key_, entry.path, dir_ / "check" / entry.id);
        EXPECT_TRUE(copy.has_value());
        return copy ? read_file(*copy) : std::string();
    }
    // An opened file item in the list, as the open worker leaves it.
    std::pair<testing::LockedItem, fs::path> opened_file(const std::string& name, std::string_view content) {
        // The order matters: locked first, then put in the list, then registered as opened, which
        // gives the session copy path that sync reads.
        auto item = locked_file(name, content);
        add_to_list(item);
        const fs::path copy = register_open_file(item);
        return {std::move(item), copy};
    }
};

// A busy id's session folder holds an open still under way and must survive. A folder for an id
// that is neither opened nor busy is removed.
TEST_F(SyncTest, NothingOpenedSendsNothingAndClearsSession) {
    core_->vault.state.with([](core::VaultState& state) { state.busy.insert("v-00000000000000b1"); });
    put(session_ / "v-00000000000000b1" / "decrypting.txt", "an open under way");
    fs::create_directories(session_ / "v-0000000000000009" / "empty");

    EXPECT_EQ(sync(), SyncReport{});

    EXPECT_TRUE(payloads("vault://synced").empty());
    // With no change there is no list write, so the list file is never created.
    EXPECT_FALSE(fs::exists(dir_ / "data" / kListFileName)) << "nothing to save";
    EXPECT_EQ(read_file(session_ / "v-00000000000000b1" / "decrypting.txt"), "an open under way");
    EXPECT_FALSE(fs::exists(session_ / "v-0000000000000009"));

    // With the whole session folder gone, a pass still reports nothing and creates the folder
    // again.
    fs::remove_all(session_);
    EXPECT_EQ(sync(), SyncReport{});
    EXPECT_TRUE(fs::is_directory(session_));
}

// While an item is being unlocked, sync leaves its opened record, copy and sealed file as they
// were. It records the id in unlocking_at_lock and does not mark it busy.
TEST_F(SyncTest, AnItemBeingUnlockedIsLeftToItsWorker) {
    auto [item, copy] = opened_file("report.txt", "quarterly");
    put(copy, "edited while unlocking");
    const core::OpenedItem before = state().opened.at(item.entry.id);
    core_->vault.state.with([&](core::VaultState& state) { state.unlocking.insert(item.entry.id); });

    EXPECT_EQ(sync(), SyncReport{});

    const core::VaultState after = state();
    EXPECT_EQ(after.opened.at(item.entry.id), before);
    EXPECT_TRUE(after.unlocking_at_lock.contains(item.entry.id));
    EXPECT_FALSE(after.busy.contains(item.entry.id));
    EXPECT_EQ(read_file(copy), "edited while unlocking");
    EXPECT_EQ(decrypted(item.entry), "quarterly");
}

// No add_to_list here, so the opened item has no list entry. Its edited copy goes to the kept
// folder, and the sealed file keeps its old content.
TEST_F(SyncTest, AnItemForgottenWhileOpenIsKeptNotSealed) {
    const auto item = locked_file("report.txt", "quarterly");
    const fs::path copy = register_open_file(item);
    put(copy, "edited after forgetting");

    const SyncReport report = sync();

    EXPECT_EQ(report.kept, 1u);
    EXPECT_EQ(report.saved, 0u);
    EXPECT_TRUE(state().opened.empty());
    const auto kept = list_files_recursive(local_ / kKeptFolder);
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(read_file(kept.front()), "edited after forgetting");
    EXPECT_FALSE(fs::exists(session_ / item.entry.id));
    EXPECT_EQ(decrypted(item.entry), "quarterly");
}

// An app that still has a copy open keeps its item open, told as leftOpen even with nothing saved.
TEST_F(SyncTest, ACopyStillOpenKeepsItsItemOpen) {
    // There are two ways an app can hold a copy: the fake open-files registry, or an office lock
    // file named ".~lock.copy#" beside the copy.
    const std::vector<std::pair<const char*, std::function<void(const fs::path&)>>> holds = {
        {"a process holds the copy", [this](const fs::path& copy) { fakes_.open_files->hold(copy); }},
        {"an office suite's lock file",
         [](const fs::path& copy) { put(copy.parent_path() / ".~lock.copy#", "user,host"); }},
    };
    for (const auto& [what, hold] : holds) {
        SCOPED_TRACE(what);
        auto [item, copy] = opened_file(std::string(what) + ".txt", "quarterly");
        hold(copy);
        // Both cases run in the same fixture, so the events already sent are counted first and
        // exactly one more is expected.
        const std::size_t events_before = payloads("vault://synced").size();

        const SyncReport report = sync();

        EXPECT_EQ(report.left_open, 1u);
        EXPECT_TRUE(state().opened.contains(item.entry.id));
        EXPECT_FALSE(state().busy.contains(item.entry.id));
        // The copy was never edited, and sync leaves it in place unsealed.
        EXPECT_EQ(read_file(copy), "quarterly");
        const auto sent = payloads("vault://synced");
        ASSERT_EQ(sent.size(), events_before + 1);
        EXPECT_EQ(sent.back()["leftOpen"], 1);

        // Once the app lets go, the next run closes it.
        fakes_.open_files->release(copy);
        // In the first case no lock file exists; fs::remove then returns false and does not throw.
        fs::remove(copy.parent_path() / ".~lock.copy#");
        EXPECT_EQ(sync().left_open, 0u);
        EXPECT_FALSE(state().opened.contains(item.entry.id));
        EXPECT_FALSE(fs::exists(session_ / item.entry.id));
    }
}

// The test expects sync not to clear a busy mark it found already set.
TEST_F(SyncTest, AnIdBusyBeforeStaysBusy) {
    auto [item, copy] = opened_file("report.txt", "quarterly");
    core_->vault.state.with([&](core::VaultState& state) { state.busy.insert(item.entry.id); });

    sync();

    EXPECT_TRUE(state().busy.contains(item.entry.id));
}

// Two edited items are sealed in one pass and reported together in a single synced event with
// "saved" equal to 2.
TEST_F(SyncTest, EditsOfTwoItemsAreSummed) {
    auto [first, first_copy] = opened_file("first.txt", "one");
    auto [second, second_copy] = opened_file("second.txt", "two");
    put(first_copy, "one, edited");
    put(second_copy, "two, edited");

    const SyncReport report = sync();

    EXPECT_EQ(report.saved, 2u);
    EXPECT_EQ(report.left_open, 0u);
    EXPECT_EQ(decrypted(first.entry), "one, edited");
    EXPECT_EQ(decrypted(second.entry), "two, edited");
    EXPECT_TRUE(state().opened.empty());
    EXPECT_TRUE(state().busy.empty());
    EXPECT_TRUE(list_files_recursive(session_).empty());
    const auto sent = payloads("vault://synced");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent.front()["saved"], 2);
}

// With no vault key nothing can be sealed, so the listed item and the unlisted one both go to
// kept. The second SyncReport field is kept, matching the payload's "kept" of 2.
TEST_F(SyncTest, WithoutTheKeyEverythingGoesToKept) {
    auto [listed, listed_copy] = opened_file("report.txt", "quarterly");
    const auto forgotten = locked_file("notes.txt", "notes");
    register_open_file(forgotten);
    core_->unlock.vault_key.set(std::nullopt);

    const SyncReport report = sync();

    EXPECT_EQ(report, (SyncReport{0, 2, 0, 0, 0}));
    EXPECT_TRUE(state().opened.empty());
    EXPECT_EQ(list_files_recursive(local_ / kKeptFolder).size(), 2u);
    EXPECT_TRUE(list_files_recursive(session_).empty());
    const auto sent = payloads("vault://synced");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent.front()["kept"], 2);
}

// Two runs at once (a lock while "Lock opened" runs): each item is sealed by one of them.
TEST_F(SyncTest, TwoRunsAtOnceSealEachItemOnce) {
    // Six items give the two passes room to overlap.
    std::vector<std::pair<testing::LockedItem, fs::path>> items;
    for (int i = 0; i < 6; ++i) {
        items.push_back(opened_file("file" + std::to_string(i) + ".txt", "plain"));
        put(items.back().second, "edited " + std::to_string(i));
    }

    SyncReport first;
    SyncReport second;
    // The other thread starts before this thread's pass, and the join comes before second is read.
    // Saved counts that sum to six, with no kept, mean each item was counted by exactly one run.
    std::thread other([&] { second = sync_opened_items(*core_); });
    first = sync();
    other.join();

    EXPECT_EQ(first.saved + second.saved, items.size());
    EXPECT_EQ(first.kept + second.kept, 0u);
    for (std::size_t i = 0; i < items.size(); ++i)
        EXPECT_EQ(decrypted(items[i].first.entry), "edited " + std::to_string(i));
    EXPECT_TRUE(state().opened.empty());
    EXPECT_TRUE(state().busy.empty());
    EXPECT_TRUE(list_files_recursive(session_).empty());
}

class RelockCommandTest : public testing::CommandsOnFakeCoreTest {
  protected:
    // Gives the command a set-up vault and an unlocked key before each test.
    void SetUp() override {
        core_->setup.setup_meta.set(core::Meta{1, 1, std::nullopt, 0});
        core_->unlock.vault_key.set(testing::random_vault_key());
    }
    // Names of the events the fake shell received, in the order they were sent.
    std::vector<std::string> events() const {
        std::vector<std::string> names;
        for (const auto& emitted : fakes_.shell->events()) names.push_back(emitted.event);
        return names;
    }
};

// It answers without an unlocked session and while quitting (the sealing runs without a job).
TEST_F(RelockCommandTest, NothingOpenedAnswersZerosAndSaysTheVaultChanged) {
    for (const bool quitting : {false, true}) {
        SCOPED_TRACE(quitting ? "quitting" : "running");
        if (quitting) core_->jobs.registry->set_quitting();
        const auto answer = testing::invoke(handler_, "vault_relock_session", Json::object());
        ASSERT_TRUE(answer.has_value()) << answer.error();
        EXPECT_EQ(*answer, kNothing);
        const auto sent = events();
        EXPECT_NE(std::find(sent.begin(), sent.end(), "vault://changed"), sent.end());
        EXPECT_EQ(std::find(sent.begin(), sent.end(), "vault://synced"), sent.end());
        EXPECT_TRUE(core_->jobs.registry->empty());
    }
}

}  // namespace
}  // namespace kelvaris::vault
