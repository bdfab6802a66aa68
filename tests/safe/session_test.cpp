// Closing the Safe and its status snapshot, on a fake clock and a fake keyring.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "safe/contexts.hpp"
#include "safe/index.hpp"
#include "safe/safe.hpp"
#include "safe/safe_fixture.hpp"
#include "safe/status.hpp"
#include "support/fake_core.hpp"

namespace kelvaris {
namespace {

using Op = testing::FakeCredentialStore::Op;

// Each test gets a temporary folder, a fake clock and a fake keyring behind a fake core.
class SafeSessionTest : public testing::TempDirTest {
  protected:
    core::SafeState& safe() { return core_->safe; }
    std::uint64_t now() { return fakes_.clock->now_ms(); }
    // A new Safe's setup between its commands, started now.
    void start_setup() {
        safe().inner.with([&](core::SafeInner& inner) {
            inner.pending.emplace();
            inner.pending->safe_id = crypto::random_hex(12);
            inner.pending->secret.resize(safe::kTotpSecretSize);
            crypto::random_bytes(inner.pending->secret);
            inner.pending->started = now();
        });
    }
    // Copies only the plain fields. The session and the pending setup are left out, so checks on
    // those read inner.with directly.
    core::SafeInner inner_copy() {
        return safe().inner.with([](const core::SafeInner& inner) {
            core::SafeInner copy;
            copy.throttle = inner.throttle;
            copy.attempt = inner.attempt;
            copy.dropped = inner.dropped;
            copy.dropped_entries = inner.dropped_entries;
            copy.generation = inner.generation;
            copy.finishing = inner.finishing;
            return copy;
        });
    }

    // Declared before core_ so that it is built first: make_fake_core is handed these fakes while
    // core_ is being built.
    testing::FakeServices fakes_;
    std::shared_ptr<core::Core> core_ = testing::make_fake_core(fakes_, dir_);
};

// ---- close_safe ----------------------------------------------------------------------------------

TEST_F(SafeSessionTest, ClosingALockedSafeRaisesTheGenerationAndDropsTheAttempt) {
    // With nothing open, close_safe returns false, yet each call still raises the generation. Two
    // calls therefore add 2, and the attempt is dropped.
    testing::pass_safe_levels(safe(), testing::new_safe_attempt_id(), now());
    const std::uint64_t before = safe::safe_generation(safe());

    EXPECT_FALSE(safe::close_safe(*core_));
    EXPECT_FALSE(safe::close_safe(*core_));

    EXPECT_EQ(safe::safe_generation(safe()), before + 2);
    EXPECT_FALSE(inner_copy().attempt);
}

TEST_F(SafeSessionTest, ClosingDropsASetupUnderWayAndRemembersItsEntry) {
    start_setup();
    // Closing drops a setup that is under way and leaves a notice.
    EXPECT_FALSE(safe::close_safe(*core_));
    const bool pending =
        safe().inner.with([](const core::SafeInner& inner) { return inner.pending.has_value(); });
    EXPECT_FALSE(pending);
    EXPECT_TRUE(inner_copy().dropped);
}

TEST_F(SafeSessionTest, ClosingWhileASetupFinishesDropsItsPendingSetupWithoutANotice) {
    start_setup();
    safe().inner.with([&](core::SafeInner& inner) { inner.finishing = core::Finishing::setup; });
    // A setup that is finishing is dropped too, but with no notice and no remembered name.
    EXPECT_FALSE(safe::close_safe(*core_));
    const bool pending =
        safe().inner.with([](const core::SafeInner& inner) { return inner.pending.has_value(); });
    EXPECT_FALSE(pending);
    EXPECT_FALSE(inner_copy().dropped);
    EXPECT_TRUE(inner_copy().dropped_entries.empty());
}

TEST_F(SafeSessionTest, ClosingAnOpenSafeSavesItsIndexAndWipesTheSession) {
    std::filesystem::create_directories(safe().folder);
    core::Index index = testing::safe_index(2, 1);
    crypto::Key32 key;
    crypto::random_bytes(key.span());
    safe().inner.with([&](core::SafeInner& inner) {
        // An open session holding two file items and one login under a random key.
        inner.session.emplace(core::SafeSession{index, crypto::SecretString("ab"), key, inner.generation});
    });

    // True because a session was open. Its index is written under the session's key before the
    // session is wiped.
    EXPECT_TRUE(safe::close_safe(*core_));

    EXPECT_FALSE(safe::safe_is_open(*core_));
    auto loaded = safe::load_index(safe().folder, key.span());
    ASSERT_TRUE(loaded);
    // Two checks: the load itself worked, and it found an index.
    ASSERT_TRUE(*loaded);
    EXPECT_EQ(**loaded, index);
}

TEST_F(SafeSessionTest, AFailedIndexSaveIsLoggedAndTheSafeClosesAnyway) {
    // A file where the Safe folder should be: nothing can be written into it.
    std::filesystem::create_directories(safe().folder.parent_path());
    // With a file where the folder should be, saving the index fails. The failure is logged to
    // stderr, the Safe closes anyway, and the file keeps its contents.
    testing::write_file(safe().folder, "not a folder");
    safe().inner.with([](core::SafeInner& inner) { inner.session.emplace(); });

    ::testing::internal::CaptureStderr();
    EXPECT_TRUE(safe::close_safe(*core_));
    const std::string logged = ::testing::internal::GetCapturedStderr();

    EXPECT_NE(logged.find("safe: saving the index on lock: "), std::string::npos) << logged;
    EXPECT_FALSE(safe::safe_is_open(*core_));
    EXPECT_EQ(testing::read_file(safe().folder), "not a folder");
}

TEST_F(SafeSessionTest, TheLockRoutineForgetsAPickedKitAndClosesTheSafe) {
    safe().picked_kit.set(crypto::SecretString("kit text"));
    testing::pass_safe_levels(safe(), testing::new_safe_attempt_id(), now());
    std::filesystem::create_directories(safe().folder);
    safe().inner.with([](core::SafeInner& inner) { inner.session.emplace(); });

    // Locking forgets the picked kit, closes the Safe and drops the unlock attempt.
    safe::lock_safe_and_clipboard(*core_);

    EXPECT_FALSE(safe().picked_kit.with([](const auto& kit) { return kit.has_value(); }));
    EXPECT_FALSE(safe::safe_is_open(*core_));
    EXPECT_FALSE(inner_copy().attempt);
}

TEST_F(SafeSessionTest, ForgettingACopiedTextLeavesNone) {
    std::optional<crypto::SecretString> text = crypto::SecretString("copied password");
    // Calling it again on an already empty value leaves it empty.
    safe::forget_copied_text(text);
    EXPECT_FALSE(text);
    safe::forget_copied_text(text);
    EXPECT_FALSE(text);
}

// ---- read_safe_status ----------------------------------------------------------------------------

// How the keyring stands against the Safe's device check.
enum class Device { same, missing, other, locked_keyring, unreadable_header };

TEST_F(SafeSessionTest, TheStatusTellsThisComputerFromAnotherAndFromALockedKeyring) {
    struct Case {
        const char* name;
        Device device;
        bool other_computer;
        bool keychain_error;
        std::optional<std::string> entry;
    };
    const Case cases[] = {
        {"the device key that made the Safe", Device::same, false, false, "Safe ABCD"},
        {"no device key", Device::missing, true, false, std::nullopt},
        {"another computer's device key", Device::other, true, false, std::nullopt},
        {"a keyring that fails", Device::locked_keyring, false, true, std::nullopt},
        {"a header that does not read", Device::unreadable_header, false, false, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case builds its own folder, fakes and core, so a change to the keyring cannot carry
        // over into the next case.
        testing::TempDir dir;
        testing::FakeServices fakes;
        auto core = testing::make_fake_core(fakes, dir);
        testing::SafeOptions options;
        options.gate_entry = "Safe ABCD";
        (void)testing::make_test_safe(core->safe, testing::safe_answers(), options);
        switch (c.device) {
            case Device::same:
                break;
            case Device::missing:
                ASSERT_TRUE(fakes.credentials->remove(safe::kDeviceKeyEntry));
                break;
            case Device::other: {
                // A key made in a separate store is copied in, so the keyring holds a device key,
                // but not the one that made the device check.
                testing::FakeCredentialStore elsewhere;
                ASSERT_TRUE(safe::get_or_create_device_key(elsewhere));
                fakes.credentials->put(safe::kDeviceKeyEntry, *elsewhere.get(safe::kDeviceKeyEntry));
                break;
            }
            case Device::locked_keyring:
                // A keyring read that fails is not taken as another computer. Its message comes
                // back with a "Keychain: " prefix.
                fakes.credentials->fail(Op::read, safe::kDeviceKeyEntry, "the collection is locked");
                break;
            case Device::unreadable_header:
                // An unreadable header still counts as an existing Safe, but on neither this
                // computer nor another.
                testing::write_file(core->safe.folder / safe::kHeaderFile, "{");
                break;
        }

        const safe::SafeStatus status = safe::read_safe_status(core->safe, fakes.clock->now_ms());

        EXPECT_TRUE(status.exists);
        EXPECT_FALSE(status.open);
        EXPECT_FALSE(status.leftover);
        EXPECT_EQ(status.other_computer, c.other_computer);
        EXPECT_EQ(status.keychain_error.has_value(), c.keychain_error);
        if (status.keychain_error) {
            EXPECT_EQ(*status.keychain_error, "Keychain: the collection is locked");
        }
        EXPECT_EQ(status.entry, c.entry);
    }
}

TEST_F(SafeSessionTest, AnAttemptDisappearsFromTheStatusWhenItIsOlderThanFiveMinutes) {
    const std::string id = testing::new_safe_attempt_id();
    testing::pass_safe_levels(safe(), id, now(), true, false);

    // At exactly 300,000 ms the attempt still shows. At 1 ms past, it leaves both the status and
    // the inner state.
    const auto at_limit = safe::read_safe_status(safe(), now() + 300000);
    ASSERT_TRUE(at_limit.attempt);
    EXPECT_EQ(*at_limit.attempt, (safe::AttemptView{id, true, false}));

    EXPECT_FALSE(safe::read_safe_status(safe(), now() + 300001).attempt);
    EXPECT_FALSE(inner_copy().attempt);
    // A clock that went back keeps the attempt.
    testing::pass_safe_levels(safe(), id, now());
    // A time before the attempt started keeps it.
    EXPECT_TRUE(safe::read_safe_status(safe(), now() - 1000000).attempt);
}

TEST_F(SafeSessionTest, TheStatusOfNoSafeTellsLeftoverFilesApart) {
    auto status = safe::read_safe_status(safe(), now());
    EXPECT_FALSE(status.exists);
    EXPECT_FALSE(status.leftover);
    EXPECT_FALSE(status.other_computer);

    // A blobs folder without a header counts as leftover files, not as a Safe.
    std::filesystem::create_directories(safe().folder / safe::kBlobsFolder);
    status = safe::read_safe_status(safe(), now());
    EXPECT_FALSE(status.exists);
    EXPECT_TRUE(status.leftover);
}

TEST_F(SafeSessionTest, TheStatusCopiesTheThrottleTheNoticeAndTheSession) {
    safe().inner.with([&](core::SafeInner& inner) {
        inner.throttle.failures = 3;
        inner.throttle.locked_until_ms = now() + 30000;
        inner.throttle.last_failure_ms = now();
        inner.dropped = core::DroppedNotice{"Safe WXYZ", true};
        inner.session.emplace();
    });
    const auto status = safe::read_safe_status(safe(), now());
    // The wait is locked_until minus now: 30,000 ms here.
    EXPECT_EQ(status.retry_after_ms, 30000u);
    EXPECT_EQ(status.dropped, (core::DroppedNotice{"Safe WXYZ", true}));
    EXPECT_TRUE(status.open);
    EXPECT_FALSE(status.setup_in_progress);
    EXPECT_EQ(status.finishing, core::Finishing::none);

    // A lock-out ten hours ahead is cut to one hour.
    safe().inner.with([&](core::SafeInner& inner) { inner.throttle.locked_until_ms = now() + 36000000; });
    // 36,000,000 ms ahead is capped at 3,600,000.
    EXPECT_EQ(safe::read_safe_status(safe(), now()).retry_after_ms, 3600000u);
}

TEST_F(SafeSessionTest, ASetupIsInProgressUntilItTimesOutButNotWhileItFinishes) {
    start_setup();
    EXPECT_TRUE(safe::read_safe_status(safe(), now()).setup_in_progress);

    // While a recovery finishes, the setup is not reported as in progress, and the finishing kind
    // is reported instead.
    safe().inner.with([](core::SafeInner& inner) { inner.finishing = core::Finishing::recovery; });
    auto status = safe::read_safe_status(safe(), now());
    EXPECT_FALSE(status.setup_in_progress);
    EXPECT_EQ(status.finishing, core::Finishing::recovery);

    safe().inner.with([](core::SafeInner& inner) { inner.finishing = core::Finishing::none; });
    // Reading the status 1 ms past the ten minutes drops the setup itself, not only the flag.
    EXPECT_FALSE(safe::read_safe_status(safe(), now() + 600001).setup_in_progress);
    EXPECT_FALSE(safe().inner.with([](const core::SafeInner& inner) { return inner.pending.has_value(); }));
}

}  // namespace
}  // namespace kelvaris
