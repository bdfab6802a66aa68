/*
 * Tests app_status, the JSON status the main window reads: its key order, its values on a fresh
 * installation, and how each value follows the data folder, the keyring and the core's state.
 * StatusTest builds a core over a temporary folder and test services; restart rebuilds it over
 * whatever the folder and keyring hold at that moment, and set_up stores setup meta with a chosen
 * unlocked flag and intruder last-look time. Two keyring tests check that a keyring that never
 * answers neither blocks the caller nor gets asked twice, and that keyring reads happen with no
 * lock of the OS check held.
 */
#include "app/status.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/command_table.hpp"
#include "app/identity.hpp"
#include "app/main_window.hpp"
#include "base/codec.hpp"
#include "commands/dispatcher.hpp"
#include "core/credentials.hpp"
#include "core/meta.hpp"
#include "platform/credential_store.hpp"
#include "support/app_fixtures.hpp"
#include "support/eventually.hpp"

namespace kelvaris::app {
namespace {

using commands::Json;
using Op = testing::FakeCredentialStore::Op;

// Intruder files whose leading number is greater than this value count as unseen.
constexpr std::uint64_t kSeenAt = 1'700'000'000'000;

// Encodes size bytes, each 7, as base64; only the decoded length matters to the status, as the 31-
// and 32-byte cases show.
std::string base64_of(std::size_t size) {
    return codec::base64_encode(std::vector<std::uint8_t>(size, 7));
}

class StatusTest : public testing::CommandsOnFakeCoreTest {
  public:  // the cases' arrangements reach in
    using CommandsOnFakeCoreTest::core_;
    using CommandsOnFakeCoreTest::fakes_;

    // Core built anew over what the data folder and the keyring hold now.
    void restart() {
        // Detaching first means no command reaches the old core while the new one is made over the
        // same folder.
        dispatcher_->manage(nullptr);
        core_ = testing::make_fake_core(fakes_, dir_);
        dispatcher_->manage(core_);
    }
    void set_up(bool unlocked, std::uint64_t intruders_seen_at = 0) {
        // intruders_seen_at is the last Meta field; it decides which intruder files count as
        // unseen.
        core_->setup.setup_meta.set(core::Meta{1, 1, std::nullopt, intruders_seen_at});
        core_->unlock.unlocked = unlocked;
    }
    std::filesystem::path data() const { return dir_ / "data"; }
    Json status(std::string window = "main") {
        auto answer = testing::invoke(handler_, "app_status", Json::object(), std::move(window));
        EXPECT_TRUE(answer) << (answer ? "" : answer.error());
        // A failed answer has already failed the test; an empty Json lets the caller's checks go
        // on.
        return answer ? *answer : Json();
    }
    void add_intruders(const std::vector<std::string>& names) {
        // Each file holds one byte; only its name matters to the count.
        std::filesystem::create_directories(data() / "intruders");
        for (const auto& name : names) testing::write_file(data() / "intruders" / name, "x");
    }
};

TEST_F(StatusTest, HasItsNineteenKeysInThePagesOrder) {
    // Called directly rather than through the dispatcher, to read the key order of the object
    // itself.
    const auto answer = app_status(*core_);
    std::vector<std::string> keys;
    for (const auto& [key, value] : answer.items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{
                        "version", "platform", "setupDone", "unlocked", "faceEnrolled", "faceNeedsReenrol",
                        "osBiometric", "pausedUntil", "unseenIntruders", "appLockWarnings", "keptCopies",
                        "vaultError", "earlierSetupKeyAt", "vaultRestored", "existingVault", "mainShown",
                        "recoveryHere", "pinRestore", "interruptedLocks"}));
    std::vector<std::string> inner;
    for (const auto& [key, value] : answer["osBiometric"].items()) inner.push_back(key);
    EXPECT_EQ(inner, (std::vector<std::string>{"available", "kind", "label"}));
}

TEST_F(StatusTest, AFreshInstallationHasNothingToReport) {
    // With no setup, no keyring entries and no files, every flag is false, counts are 0, optional
    // values are null and the OS check reports none.
    EXPECT_EQ(status(),
              (Json{
                  {"version", std::string(version())},
                  {"platform", "linux"},
                  {"setupDone", false},
                  {"unlocked", false},
                  {"faceEnrolled", false},
                  {"faceNeedsReenrol", false},
                  {"osBiometric", {{"available", false}, {"kind", "none"}, {"label", "System password"}}},
                  {"pausedUntil", nullptr},
                  {"unseenIntruders", 0},
                  {"appLockWarnings", Json::array()},
                  {"keptCopies", 0},
                  {"vaultError", nullptr},
                  {"earlierSetupKeyAt", nullptr},
                  {"vaultRestored", false},
                  {"existingVault", false},
                  {"mainShown", false},
                  {"recoveryHere", false},
                  {"pinRestore", false},
                  {"interruptedLocks", Json::array()},
              }));
}

TEST_F(StatusTest, UnseenIntrudersAreCountedOnlyWhileUnlocked) {
    // Only the 001 and 002 names both have the number-dash-.sealed form and exceed kSeenAt; 000
    // equals it, 1699… is earlier, and the rest lack the suffix, carry a sign or end in a stray
    // byte.
    add_intruders({"1700000000001-0badcafe.sealed", "1700000000002-0badcafe.sealed",
                   "1700000000000-0badcafe.sealed", "1699999999999-0badcafe.sealed", "notes.txt",
                   "170000000001", "+999999999999-0badcafe.sealed", "1700000000003\xff"});
    // Locked: zero, even though two files qualify.
    set_up(false, kSeenAt);
    EXPECT_EQ(status()["unseenIntruders"], 0);
    set_up(true, kSeenAt);
    // Two, because a file numbered exactly kSeenAt is not counted.
    EXPECT_EQ(status()["unseenIntruders"], 2);
    // Taken before the last look: none.
    set_up(true, 1'800'000'000'000);
    EXPECT_EQ(status()["unseenIntruders"], 0);
}

TEST_F(StatusTest, AFolderOfIntrudersThatCannotBeListedCountsNone) {
    set_up(true);
    EXPECT_EQ(status()["unseenIntruders"], 0);  // there is none
    // A plain file where the folder should be makes listing fail; the status still answers, with
    // zero.
    testing::write_file(data() / "intruders", "not a folder");
    EXPECT_EQ(status()["unseenIntruders"], 0);
}

// Files at any depth count; a link does not, and nothing is counted while locked.
TEST_F(StatusTest, KeptCopiesAreCountedOnlyWhileUnlocked) {
    const auto kept = core_->local_data_dir / "kept";
    set_up(true);
    EXPECT_EQ(status()["keptCopies"], 0);  // there is none
    std::filesystem::create_directories(kept / "1700000000000-v-0000000000000001" / "Reports");
    testing::write_file(kept / "1700000000000-v-0000000000000001" / "Reports" / "q3.txt", "edits");
    testing::write_file(kept / "1700000000000-v-0000000000000001" / "notes.txt", "more edits");
    std::filesystem::create_symlink("/etc/hostname", kept / "a link");
    // Two is q3.txt plus notes.txt.
    EXPECT_EQ(status()["keptCopies"], 2);
    set_up(false);
    EXPECT_EQ(status()["keptCopies"], 0);
}

TEST_F(StatusTest, TheFaceCountsAsEnrolledWhenItsFileIsThere) {
    // An empty file is enough, since only its presence is checked.
    testing::write_file(data() / "face.sealed", "");
    const Json answer = status();
    EXPECT_EQ(answer["faceEnrolled"], true);
    EXPECT_EQ(answer["faceNeedsReenrol"], false);
}

TEST_F(StatusTest, AnEarlierVaultIsReportedOnlyBeforeSetup) {
    struct Case {
        const char* what;
        std::function<void(StatusTest&)> arrange;
        bool existing_vault;
        bool recovery_here;
        bool pin_restore;
    };
    // keyring(entry, size) gives an arrangement that stores size bytes, as base64, under entry.
    auto keyring = [](std::string entry, std::size_t size) {
        return [entry, size](StatusTest& t) { t.fakes_.credentials->put(entry, base64_of(size)); };
    };
    // file(name) writes the named path under the data folder, creating keys first, with the same
    // content whatever the name.
    auto file = [](const char* name) {
        return [name](StatusTest& t) {
            std::filesystem::create_directories(t.data() / "keys");
            testing::write_file(t.data() / name, "KRW1");
        };
    };
    // Each row gives an arrangement and then the expected existingVault, recoveryHere and
    // pinRestore before setup; for example a 31-byte vault key counts as no vault and also cancels
    // a PIN copy's pinRestore, while a 32-byte key beside the PIN copy sets both.
    const Case cases[] = {
        {"nothing", [](StatusTest&) {}, false, false, false},
        {"the vault key", keyring("vault-key", 32), true, false, false},
        {"a vault key of the wrong length", keyring("vault-key", 31), false, false, false},
        {"the recovery file", file("keys/recovery.wrap"), true, true, false},
        {"the recovery mirror alone", keyring("recovery-wrapped-vault-key", 90), false, true, false},
        {"the vault list", file("vault.sealed"), true, false, false},
        // A setup that stopped before storing the vault key: its PIN copy restores.
        {"the PIN copy alone", keyring("pin-wrapped-vault-key", 90), false, false, true},
        {"the PIN copy and a vault key of the wrong length",
         [&](StatusTest& t) {
             keyring("pin-wrapped-vault-key", 90)(t);
             keyring("vault-key", 31)(t);
         },
         false, false, false},
        {"the PIN copy and the vault key",
         [&](StatusTest& t) {
             keyring("pin-wrapped-vault-key", 90)(t);
             keyring("vault-key", 32)(t);
         },
         true, false, true},
        {"a keyring that fails",
         [&](StatusTest& t) {
             keyring("pin-wrapped-vault-key", 90)(t);
             keyring("vault-key", 32)(t);
             keyring("recovery-wrapped-vault-key", 90)(t);
             // With every read failing, all three flags come out false, just as for an empty
             // keyring.
             for (const char* entry : {"vault-key", "pin-wrapped-vault-key", "recovery-wrapped-vault-key"})
                 t.fakes_.credentials->fail(Op::read, entry);
         },
         false, false, false},
    };
    for (const Case& c : cases) {
        // Fresh services and an emptied data folder for each case, then a restart, so no case sees
        // an earlier case's keyring or files.
        testing::FakeServices fresh;
        fakes_ = fresh;
        std::filesystem::remove_all(data());
        restart();
        c.arrange(*this);
        Json answer = status();
        EXPECT_EQ(answer["existingVault"], c.existing_vault) << c.what;
        EXPECT_EQ(answer["recoveryHere"], c.recovery_here) << c.what;
        EXPECT_EQ(answer["pinRestore"], c.pin_restore) << c.what;

        // After setup, none of it is asked.
        set_up(false);
        answer = status();
        EXPECT_EQ(answer["existingVault"], false) << c.what;
        EXPECT_EQ(answer["recoveryHere"], false) << c.what;
        EXPECT_EQ(answer["pinRestore"], false) << c.what;
    }
}

// A keyring that takes the status's read and never answers: the command leaves the calling
// thread (the main thread, in the program) at once, and once that read has run out the status
// counts the keyring as a locked one, without asking it again.
TEST_F(StatusTest, AKeyringThatNeverAnswersHoldsUpNeitherTheCallerNorTheStatusTwice) {
    fakes_.credentials->put("vault-key", base64_of(32));
    fakes_.credentials->put("pin-wrapped-vault-key", base64_of(90));
    fakes_.credentials->stop_answering(std::chrono::hours(1));
    // The count taken here means only the status's own keyring calls are measured below.
    const std::size_t before = fakes_.credentials->calls().size();

    auto promise = std::make_shared<std::promise<shell::Resolver::Answer>>();
    auto answered = promise->get_future();
    shell::InvokeRequest request{
        "app_status", Json::object(), "main",
        shell::Resolver([promise](shell::Resolver::Answer a) { promise->set_value(std::move(a)); })};
    // The handler returns at once; the answer arrives later through the resolver's promise.
    ASSERT_TRUE(handler_(request));
    // Exactly one read must be stalled in the keyring before the test checks that no answer has
    // come yet.
    ASSERT_TRUE(testing::eventually([&] { return fakes_.credentials->waiting() == 1; }));
    EXPECT_EQ(answered.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
    fakes_.credentials->run_out();
    ASSERT_EQ(answered.wait_for(std::chrono::seconds(60)), std::future_status::ready);

    const auto answer = answered.get();
    ASSERT_TRUE(answer) << answer.error();
    // Although a 32-byte vault key and a PIN copy are stored, nothing is reported, since no read
    // succeeded.
    EXPECT_EQ((*answer)["existingVault"], false);
    EXPECT_EQ((*answer)["recoveryHere"], false);
    EXPECT_EQ((*answer)["pinRestore"], false);
    // Exactly one call, the read that ran out; no other entry is read afterward.
    EXPECT_EQ(fakes_.credentials->calls().size(), before + 1) << "the keyring was asked again";
}

TEST_F(StatusTest, TheEarlierRecoveryKeyTimeShowsOnlyBeforeSetup) {
    testing::write_file(data() / "setup-key-shown.json", R"({"shownAt":1234})");
    // The recorded time is read when the core is built, hence the restart after writing it.
    restart();
    EXPECT_EQ(status()["earlierSetupKeyAt"], 1234);
    // Once setup is done it is hidden, even though the file remains.
    set_up(false);
    EXPECT_EQ(status()["earlierSetupKeyAt"], nullptr);
}

TEST_F(StatusTest, APauseShowsItsEndAndAnEndedOneIsCleared) {
    const std::uint64_t now = fakes_.clock->now_ms();
    // Ends one millisecond from now, so the pause is still running.
    core_->protection.pause.set({now + 1});
    EXPECT_EQ(status()["pausedUntil"], now + 1);
    // A pause ending exactly now counts as over: pausedUntil is null and the stored pause is reset
    // to its default.
    core_->protection.pause.set({now});
    EXPECT_EQ(status()["pausedUntil"], nullptr);
    EXPECT_EQ(core_->protection.pause.get(), core::PauseState{});
}

// A keyring that, at each read, has another thread take the OS check's lock for writing: the
// keyring may be slow, and app_status must not hold that lock while it waits for it.
class LockProbingStore final : public platform::CredentialStore {
  public:
    // Weak, since the core holds this store through its services and a strong pointer back would
    // keep both alive; until it is set, reads do no probing.
    std::weak_ptr<core::Core> core;
    // Entries read while another thread could not take the lock for writing within 20 seconds.
    std::vector<std::string> read_while_held;

    ~LockProbingStore() override { join_writers(); }

    // A writer holds the Core alive; joining them before the test lets go of its Core keeps the
    // Core, and with it this store, from being destroyed on a writer's own thread.
    void join_writers() {
        for (auto& writer : writers_)
            if (writer.joinable()) writer.join();
        writers_.clear();
    }
    Expected<std::optional<crypto::SecretString>, std::string> read(std::string_view entry) override {
        if (const auto current = core.lock()) {
            auto taken = std::make_shared<std::promise<void>>();
            auto done = taken->get_future();
            // Each read starts its own writer thread, kept in writers_ so it can be joined later.
            writers_.emplace_back([current, taken] {
                current->unlock.os_verifier.write([](core::OsVerifier&) {});
                taken->set_value();
            });
            // Only a lock held by the reader makes this wait run out.
            if (done.wait_for(std::chrono::seconds(20)) != std::future_status::ready)
                read_while_held.emplace_back(entry);
        }
        // Every read answers that there is no entry, so the status sees an empty keyring.
        return std::optional<crypto::SecretString>{};
    }
    Expected<void, std::string> write(std::string_view, std::string_view) override { return {}; }
    Expected<void, std::string> remove(std::string_view) override { return {}; }

  private:
    std::vector<std::thread> writers_;
};

TEST_F(StatusTest, TheKeyringIsReadWithNoLockOfTheOsCheckHeld) {
    const auto store = std::make_shared<LockProbingStore>();
    auto services = fakes_.services();
    services.credentials = store;
    // The core is made here rather than through restart, so that its services carry this store.
    auto probed = core::Core::create(services, testing::fake_core_config(dir_));
    ASSERT_TRUE(probed);
    // Start-up's own reads of the keyring are done first: only the status's are probed.
    (*probed)->join_startup_threads();
    store->core = *probed;
    // Called directly on this thread, so the probe runs inside app_status's own keyring reads.
    const Json answer = app_status(**probed);
    // Writers are joined before the checks and before probed is released.
    store->join_writers();
    EXPECT_EQ(answer["existingVault"], false);
    EXPECT_TRUE(store->read_while_held.empty()) << store->read_while_held.front();
}

TEST_F(StatusTest, TheOsCheckAndTheMainWindowAreAsCoreKnowsThem) {
    // The three values map to available, kind and label under osBiometric.
    core_->unlock.os_verifier.set({true, "polkit", "Your password"});
    shell::WindowSpec spec;
    spec.label = std::string(kMainLabel);
    spec.url = "index.html";
    ASSERT_TRUE(fakes_.shell->create_window(spec));
    core_->page.main_focused = true;
    // With the main window created, focused and wanted shown, mainShown reports true.
    core_->page.main_shown_wanted = true;
    const Json answer = status();
    EXPECT_EQ(answer["osBiometric"],
              (Json{{"available", true}, {"kind", "polkit"}, {"label", "Your password"}}));
    EXPECT_EQ(answer["mainShown"], true);
}

TEST_F(StatusTest, IsTheMainWindowsOnly) {
    // Each non-main window gets the same refusal, naming that window.
    for (const char* window : {"cover-1-0", "applock-quit", "sentinel", "update"}) {
        EXPECT_EQ(testing::invoke(handler_, "app_status", nullptr, window).error(),
                  "command app_status is not allowed from window " + std::string(window));
    }
}

}  // namespace
}  // namespace kelvaris::app
