/*
 * These tests cover add_to_vault, which takes a list of paths and locks each file in place as a
 * ".krv" file listed in the vault's saved list. A file already locked with the vault key is
 * instead listed again from its header. Each test calls add_to_vault on the fixture's fake core
 * and then waits for the background worker. It then checks the listed entries, busy and queued
 * sets, saved list, files on disk and emitted events. Some tests hold the worker back by clearing
 * the start-up sweep flag and holding the fake clock's sleeps, so the state between listing and
 * locking can be seen. Refused paths are sent as error events unless a reporter is given; a
 * reporter gets one call and no events go out.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/access.hpp"
#include "krvault/file.hpp"
#include "krvault/format.hpp"
#include "support/disk_hook.hpp"
#include "vault/locking.hpp"
#include "worker_fixture.hpp"

namespace kelvaris::vault {
namespace {

namespace fs = std::filesystem;
using testing::HeardReport;
using testing::VaultWorkerTest;

using AddTest = VaultWorkerTest;

// The expected texts are compared verbatim with what add_to_vault returns, so they must match its
// messages character for character.
constexpr std::string_view kNotSetUp = "Finish setting up Kelvaris first.";
constexpr std::string_view kUnreadableList =
    "Kelvaris's list of locked items can't be read, so nothing can be added to it yet. Open the Vault and "
    "use "
    "Find locked files first.";

// "twelve bytes" is 12 characters, hence size 12. The fake clock is never advanced, so added_at
// must equal its current time.
TEST_F(AddTest, LocksAFileInPlaceAndListsItFromItsHeader) {
    const fs::path plain = file("report.txt", "twelve bytes");
    ASSERT_TRUE(add_to_vault(*core_, {plain.string()}));
    // Listed, pending and busy before the call returns.
    const auto listed = entry_named("report.txt");
    ASSERT_TRUE(listed);
    wait_for_workers();

    const auto entry = entry_named("report.txt");
    ASSERT_TRUE(entry);
    // The id is unchanged after the worker runs, so locking updates the entry listed at call time
    // rather than adding a second one.
    EXPECT_EQ(entry->id, listed->id);
    EXPECT_EQ(entry->path, (files_ / "report.txt.krv").string());
    EXPECT_EQ(entry->kind, core::EntryKind::file);
    EXPECT_EQ(entry->size, 12u);
    EXPECT_EQ(entry->file_count, 1u);
    EXPECT_EQ(entry->added_at, fakes_.clock->now_ms());
    EXPECT_FALSE(entry->pending);
    EXPECT_FALSE(fs::exists(plain));
    EXPECT_TRUE(krvault::is_locked_file(entry->path));
    const auto after = state();
    EXPECT_TRUE(after.busy.empty());
    EXPECT_TRUE(after.queued.empty());
    EXPECT_TRUE(after.errors.empty());
    EXPECT_FALSE(after.readded.count(entry->id));
    EXPECT_TRUE(errors_sent().empty());
    // One change event comes when the entry is listed and another when the worker clears its
    // pending mark.
    EXPECT_EQ(payloads("vault://changed").size(), 2u);  // listed, then locked
    const auto progress = payloads("vault://progress");
    ASSERT_FALSE(progress.empty());
    // The first progress payload names the entry's id, a total of 1 for the single file, and the
    // file's name as the current item.
    EXPECT_EQ(progress[0]["id"], entry->id);
    EXPECT_EQ(progress[0]["total"], 1);
    EXPECT_EQ(progress[0]["current"], "report.txt");
}

TEST_F(AddTest, ListsWithPendingLockBeforeTheWorkerRuns) {
    // The worker waits for the start-up sweep; hold it there.
    core_->jobs.temp_sweep_done->store(false);
    // Holding sleeps keeps the waiting worker parked until the fake clock is advanced.
    fakes_.clock->hold_sleeps();
    const fs::path plain = file("held.txt");
    ASSERT_TRUE(add_to_vault(*core_, {plain.string()}));

    const auto held = state();
    ASSERT_EQ(held.entries.size(), 1u);
    const auto& entry = held.entries[0];
    EXPECT_EQ(entry.pending, core::PendingOp::lock);
    EXPECT_EQ(entry.path, (files_ / "held.txt.krv").string());
    EXPECT_TRUE(held.busy.count(entry.id));
    // The queued map ties the entry's id to the plain path the worker will lock.
    EXPECT_EQ(held.queued.at(entry.id), plain.string());
    EXPECT_EQ(core_->jobs.registry->jobs().at(0).label, "Locking files");
    // Saved so before the worker touches the file.
    const auto saved = load_vault_list(core_->data_dir / kListFileName, key_);
    // Both the outer result and the inner value must be present, meaning the list was read and was
    // not empty.
    ASSERT_TRUE(saved && *saved);
    EXPECT_EQ(**saved, held.entries);
    // The same path again while queued adds nothing.
    ASSERT_TRUE(add_to_vault(*core_, {plain.string()}));
    EXPECT_EQ(state().entries.size(), 1u);
    // The plain file is untouched because the worker has not yet run.
    EXPECT_TRUE(fs::exists(plain));

    core_->jobs.temp_sweep_done->store(true);
    // Advancing the fake clock lets the held sleep return, so the worker can see the sweep is done
    // and continue.
    fakes_.clock->advance(std::chrono::milliseconds(20));
    wait_for_workers();
    EXPECT_FALSE(entry_named("held.txt")->pending);
    EXPECT_EQ(**load_vault_list(core_->data_dir / kListFileName, key_), state().entries);
}

TEST_F(AddTest, AListThatCannotBeSavedIsSaidAndTheCallGoesOn) {
    core_->jobs.temp_sweep_done->store(false);
    fakes_.clock->hold_sleeps();
    const fs::path plain = file("unsaved.txt");
    {
        // While in scope, creating "vault.sealed" fails with ENOSPC. The block ends before the
        // worker runs, so only the save done at call time is hit.
        krvault::testing::ScopedInjection full({krvault::DiskStep::create, "vault.sealed", ENOSPC, 0, 1000});
        ASSERT_TRUE(add_to_vault(*core_, {plain.string()}));
    }
    const auto sent = errors_sent();
    ASSERT_EQ(sent.size(), 1u);
    // The failed save is reported as a single error event, yet the add still returns success.
    EXPECT_TRUE(sent[0].starts_with(kSaveFailedPrefix)) << sent[0];
    EXPECT_FALSE(fs::exists(core_->data_dir / kListFileName));
    // The worker saves again once the file is locked.
    core_->jobs.temp_sweep_done->store(true);
    fakes_.clock->advance(std::chrono::milliseconds(20));
    wait_for_workers();
    // The count stays at one: the worker's later save succeeded and sent nothing.
    EXPECT_EQ(errors_sent().size(), 1u);
    EXPECT_EQ(**load_vault_list(core_->data_dir / kListFileName, key_), state().entries);
}

TEST_F(AddTest, RefusesTheWholeCallWithoutExaminingAPath) {
    // The job registry is asked only once the paths are examined: a path refused by then keeps
    // its own reason.
    struct Case {
        const char* name;
        std::function<void(core::Core&)> arrange;
        std::string text;
        // Only the quitting case sets this, because the registry is asked only after each path has
        // been examined.
        bool after_examining = false;
    };
    const std::vector<Case> cases = {
        {"setup not done", [](core::Core& c) { c.setup.setup_meta.set(std::nullopt); },
         std::string(kNotSetUp)},
        {"list unreadable",
         [](core::Core& c) { c.vault.state.with([](core::VaultState& s) { s.unreadable = "damaged"; }); },
         std::string(kUnreadableList)},
        {"no vault key", [](core::Core& c) { c.unlock.vault_key.set(std::nullopt); },
         std::string(core::kNoVaultKey)},
        {"quitting", [](core::Core& c) { c.jobs.registry->set_quitting(); },
         std::string(core::kRefusedWhileQuitting), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case builds its own fake core so its arrange step cannot leak into the fixture's
        // core or the next case.
        testing::FakeServices fakes;
        testing::TempDir dir;
        auto core = testing::make_fake_core(fakes, dir);
        // Setup data and the vault key are filled in first, so the arrange step's one change is
        // the only reason for refusal.
        core->setup.setup_meta.set(core::Meta{1, 1, std::nullopt, 0});
        core->unlock.vault_key.set(key_);
        c.arrange(*core);
        const fs::path plain = dir / "plain.txt";
        testing::write_file(plain, "plain");

        const auto without = add_to_vault(*core, {plain.string()});
        ASSERT_FALSE(without);
        EXPECT_EQ(without.error(), c.text);

        auto heard = std::make_shared<HeardReport>();
        // The nonexistent second path shows whether paths were examined before the whole call was
        // refused.
        const auto with = add_to_vault(*core, {plain.string(), "/no/such/thing"}, reporter_into(heard));
        ASSERT_FALSE(with);
        EXPECT_EQ(with.error(), c.text);
        EXPECT_EQ(heard->calls, 1);
        EXPECT_TRUE(heard->done.empty());
        // When quitting, the missing path keeps its own reason and is heard first, and the plain
        // file gets the quitting text. In every other case both paths get the whole-call text in
        // the order given.
        if (c.after_examining) {
            EXPECT_EQ(heard->refused, (std::vector<RefusedPath>{{"/no/such/thing", std::string(kNoFileThere)},
                                                                {plain.string(), c.text}}));
        } else {
            EXPECT_EQ(heard->refused,
                      (std::vector<RefusedPath>{{plain.string(), c.text}, {"/no/such/thing", c.text}}));
        }

        // A refused call must leave the file in place, list nothing, start no job and send no
        // change event.
        EXPECT_TRUE(fs::exists(plain));
        EXPECT_TRUE(core->vault.state.with([](const core::VaultState& s) { return s.entries.empty(); }));
        EXPECT_TRUE(core->jobs.registry->empty());
        for (const auto& event : fakes.shell->events()) EXPECT_NE(event.event, "vault://changed");
    }
}

TEST_F(AddTest, AnEmptyListStartsNothing) {
    // An empty list is success, not an error, and sends no events.
    ASSERT_TRUE(add_to_vault(*core_, {}));
    EXPECT_TRUE(fakes_.shell->events().empty());
    EXPECT_TRUE(core_->jobs.registry->empty());
}

TEST_F(AddTest, AllRefusedFailsWithOneLinePerPathAndSendsEach) {
    const std::string missing = (files_ / "missing.txt").string();
    const std::string gone = (files_ / "gone").string();
    const auto added = add_to_vault(*core_, {missing, gone});
    ASSERT_FALSE(added);
    // Messages use typographic quotes around the bare file name. The returned error joins one line
    // per path with "\n", and each line is also sent as its own event.
    const std::string first = "“missing.txt” was not locked: " + std::string(kNoFileThere);
    const std::string second = "“gone” was not locked: " + std::string(kNoFileThere);
    EXPECT_EQ(added.error(), first + "\n" + second);
    EXPECT_EQ(errors_sent(), (std::vector<std::string>{first, second}));
    EXPECT_TRUE(core_->jobs.registry->empty());
    EXPECT_TRUE(payloads("vault://changed").empty());
}

TEST_F(AddTest, OneMissingOneFine) {
    const fs::path plain = file("fine.txt");
    // One accepted path is enough for success, but the refused path is still sent as an error.
    ASSERT_TRUE(add_to_vault(*core_, {(files_ / "missing.txt").string(), plain.string()}));
    wait_for_workers();
    EXPECT_EQ(errors_sent(),
              (std::vector<std::string>{"“missing.txt” was not locked: " + std::string(kNoFileThere)}));
    EXPECT_TRUE(entry_named("fine.txt"));
    EXPECT_FALSE(fs::exists(plain));
}

TEST_F(AddTest, AKitGivenDirectlyIsRefusedAndStaysPlain) {
    // The content alone marks this as a recovery kit, so it is refused at call time and its text
    // is left unchanged.
    const fs::path kit = file("kit.txt", "Kelvaris recovery kit\nVault backup: ...");
    const auto added = add_to_vault(*core_, {kit.string()});
    ASSERT_FALSE(added);
    EXPECT_EQ(added.error(), not_locked_message(kit, kit_text(KitKind::vault)));
    EXPECT_EQ(testing::read_file(kit), "Kelvaris recovery kit\nVault backup: ...");
}

TEST_F(AddTest, ARelativePathIsTakenFromTheWorkingFolder) {
    const fs::path plain = file("relative.txt");
    const fs::path before = fs::current_path();
    fs::current_path(files_);
    const auto added = add_to_vault(*core_, {"relative.txt"});
    // The working folder is restored before any assertion, so a failure cannot leave it changed
    // for later tests.
    fs::current_path(before);
    ASSERT_TRUE(added);
    wait_for_workers();
    const auto entry = entry_named("relative.txt");
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->path, (files_ / "relative.txt.krv").string());
}

TEST_F(AddTest, AFifoIsNeverOpenedAndEndsWithAClearText) {
    const fs::path fifo = files_ / "pipe";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // The call accepts the FIFO. The worker refuses it with the not_a_file text and lists nothing.
    ASSERT_TRUE(add_to_vault(*core_, {fifo.string()}));
    wait_for_workers();
    EXPECT_TRUE(state().entries.empty());
    EXPECT_EQ(errors_sent(), (std::vector<std::string>{"“pipe” was not locked: " +
                                                       std::string(*vault_error_text("not_a_file"))}));
}

TEST_F(AddTest, BadPathsEndWithAClearTextAndChangeNothing) {
    const std::string too_long = (files_ / std::string(5000, 'x')).string();
    // Both the empty string and a 5000-character name are refused at call time with the no-file
    // text.
    for (const std::string& given : {std::string(), too_long}) {
        const auto added = add_to_vault(*core_, {given});
        ASSERT_FALSE(added);
        EXPECT_EQ(added.error(), not_locked_message(given, kNoFileThere));
    }
    // A name that is not UTF-8 cannot be stored in a locked file's header.
    const fs::path odd = file("odd-\xff-name.txt");
    // The call accepts this name, but the worker refuses it and the plain file stays.
    ASSERT_TRUE(add_to_vault(*core_, {odd.string()}));
    wait_for_workers();
    EXPECT_TRUE(state().entries.empty());
    EXPECT_TRUE(fs::exists(odd));
    // There are three errors: two from the loop above and the third for the odd name.
    ASSERT_EQ(errors_sent().size(), 3u);
    EXPECT_TRUE(
        errors_sent()[2].ends_with(" was not locked: " + std::string(*vault_error_text("invalid_name"))))
        << errors_sent()[2];
}

TEST_F(AddTest, AnAlreadyLockedFileIsReaddedFromItsHeader) {
    const fs::path plain = file("old.txt", "0123456789");
    // This file is locked with the vault key before adding, so the worker reads its header rather
    // than locking again.
    ASSERT_TRUE(krvault::lock_file(key_, plain, files_ / "old.txt.krv"));
    ASSERT_TRUE(add_to_vault(*core_, {(files_ / "old.txt.krv").string()}));
    wait_for_workers();
    const auto entry = entry_named("old.txt");
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->path, (files_ / "old.txt.krv").string());
    // The size is 10, taken from the header's record of the plaintext "0123456789".
    EXPECT_EQ(entry->size, 10u);
    EXPECT_FALSE(entry->pending);
    EXPECT_TRUE(state().readded.count(entry->id));
    // No progress event is sent because no file needed locking.
    EXPECT_TRUE(payloads("vault://progress").empty());

    // Listed already: adding it again adds nothing, and a reporter hears it as done.
    auto heard = std::make_shared<HeardReport>();
    ASSERT_TRUE(add_to_vault(*core_, {entry->path}, reporter_into(heard)));
    wait_for_workers();
    EXPECT_EQ(state().entries.size(), 1u);
    EXPECT_EQ(heard->calls, 1);
    EXPECT_EQ(heard->done, (std::vector<std::string>{"old.txt.krv"}));
    EXPECT_TRUE(heard->refused.empty());
}

TEST_F(AddTest, AFileLockedWithAnotherKeyIsNotAdded) {
    const fs::path plain = file("theirs.txt");
    ASSERT_TRUE(krvault::lock_file(testing::random_vault_key(), plain, files_ / "theirs.txt.krv"));
    // This file is locked with a different random key.
    ASSERT_TRUE(add_to_vault(*core_, {(files_ / "theirs.txt.krv").string()}));
    wait_for_workers();
    EXPECT_TRUE(state().entries.empty());
    // A file that is already locked is refused with "was not added" rather than "was not locked",
    // and the file is left on disk.
    EXPECT_EQ(errors_sent(), (std::vector<std::string>{"“theirs.txt.krv” was not added: " +
                                                       std::string(*vault_error_text("wrong_key"))}));
    EXPECT_TRUE(fs::exists(files_ / "theirs.txt.krv"));
}

TEST_F(AddTest, AReporterHearsEveryPathOnce) {
    const fs::path one = file("one.txt");
    const fs::path kit = file("kit.txt", "Kelvaris recovery kit\nVault backup: ...");
    const std::string missing = (files_ / "missing.txt").string();
    auto heard = std::make_shared<HeardReport>();
    ASSERT_TRUE(add_to_vault(*core_, {one.string(), missing, kit.string()}, reporter_into(heard)));
    wait_for_workers();
    // The reporter is called once, after the worker finishes. Accepted names go to done, and
    // refused paths go to refused in the order given.
    EXPECT_EQ(heard->calls, 1);
    EXPECT_EQ(heard->done, (std::vector<std::string>{"one.txt"}));
    EXPECT_EQ(heard->refused,
              (std::vector<RefusedPath>{{missing, std::string(kNoFileThere)},
                                        {kit.string(), std::string(kit_text(KitKind::vault))}}));
    // With a reporter nothing goes out as an event.
    EXPECT_TRUE(errors_sent().empty());
}

TEST_F(AddTest, AReporterOfAllRefusedPathsHearsBeforeTheCallFails) {
    auto heard = std::make_shared<HeardReport>();
    const std::string missing = (files_ / "missing.txt").string();
    // With every path refused, the reporter still hears them before the call returns its failure,
    // and no error events are sent.
    const auto added = add_to_vault(*core_, {missing}, reporter_into(heard));
    ASSERT_FALSE(added);
    EXPECT_EQ(heard->calls, 1);
    EXPECT_EQ(heard->refused, (std::vector<RefusedPath>{{missing, std::string(kNoFileThere)}}));
    EXPECT_TRUE(errors_sent().empty());
}

}  // namespace
}  // namespace kelvaris::vault
