/*
 * Tests Core's start through make_fake_core and Core::create with fake services. The tests cover
 * each part's start value, loading setup state and the vault key from the data folder and a fake
 * keyring, and merging the two copies of the attempt guard and the Safe throttle. They also cover
 * a keyring that never answers, which must not hold up Core's creation, and setting aside unusable
 * files and sweeping leftover temporary files at start. Keyring reads can finish after Core
 * exists, so several tests call join_startup_threads before checking values those reads fill in.
 * FakeCredentialStore records each call and can be made to stall, time out or answer again.
 */
#include "core/core.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <span>
#include <string>
#include <vector>

#include "base/codec.hpp"
#include "core/access.hpp"
#include "core/credentials.hpp"
#include "core/meta.hpp"
#include "support/eventually.hpp"
#include "support/fake_core.hpp"

namespace kelvaris::core {
namespace {

using testing::FakeCredentialStore;
using testing::write_file;

class CoreTest : public testing::TempDirTest {
  protected:
    std::shared_ptr<Core> make() { return testing::make_fake_core(fakes_, dir_); }
    std::filesystem::path data() const { return dir_ / "data"; }
    // The ASSERT inside this void helper returns only from the helper, so the calling test goes on
    // even when saving fails.
    void mark_setup_done() {
        std::filesystem::create_directories(data());
        ASSERT_TRUE(save_meta(data(), Meta{1000, 1000, std::nullopt, 0}));
    }

    testing::FakeServices fakes_;
};

// Waits for the start threads first, so the values checked are final.
TEST_F(CoreTest, FirstStartGivesEveryPartItsStartValue) {
    auto core = make();
    core->join_startup_threads();

    EXPECT_TRUE(std::filesystem::is_directory(data()));
    EXPECT_TRUE(std::filesystem::is_directory(dir_ / "local"));
    EXPECT_EQ(core->setup.settings.get(), normalize_settings(Settings{}));
    EXPECT_FALSE(is_setup_done(core->setup.setup_meta));
    EXPECT_FALSE(core->earlier_setup_key_at);
    EXPECT_FALSE(core->unlock.vault_key.with([](const auto& key) { return key.has_value(); }));
    EXPECT_FALSE(core->setup.session.with([](const auto& session) { return session.has_value(); }));
    EXPECT_TRUE(core->unlock.challenges.get().empty());
    EXPECT_EQ(core->unlock.attempt_guard.get(), Guard{});
    EXPECT_EQ(core->unlock.face_guard.get(), Guard{});
    EXPECT_EQ(core->unlock.os_verifier.get(), (OsVerifier{false, "none", "System password"}));
    EXPECT_EQ(core->page.page_watch.get(), PageWatch{});
    EXPECT_TRUE(core->page.notices.get().empty());
    EXPECT_TRUE(core->jobs.registry->empty());
    EXPECT_FALSE(core->unlock.unlocked || core->jobs.stopping || core->page.sentinel_allowed ||
                 core->unlock.os_prompt_open);
    EXPECT_TRUE(core->jobs.temp_sweep_done->load());
    EXPECT_EQ(core->own_exe, std::filesystem::canonical("/proc/self/exe"));
    EXPECT_EQ(core->safe.folder, data() / "Kelvaris Safe");
    EXPECT_EQ(core->safe.kdf_defaults, (KdfParams{262144, 4, 1}));
    core->safe.inner.with([](const SafeInner& inner) {
        EXPECT_EQ(inner.throttle, Throttle{});
        EXPECT_EQ(inner.generation, 0u);
        EXPECT_FALSE(inner.session || inner.pending || inner.attempt || inner.dropped);
        EXPECT_EQ(inner.finishing, Finishing::none);
    });
    // Before setup only the guards' copies are read, and nothing is written.
    EXPECT_EQ(fakes_.credentials->calls(), (std::vector<FakeCredentialStore::Call>{
                                               {FakeCredentialStore::Op::read, "attempt-guard"},
                                               {FakeCredentialStore::Op::read, "safe-attempt-guard"}}));
}

// Without an OS verification service the label is "Login password", not the "System password" the
// default fakes give.
TEST_F(CoreTest, TheOsCheckHasALabelBeforeAnyVerifierExists) {
    fakes_.os_verification = nullptr;
    EXPECT_EQ(make()->unlock.os_verifier.get(), (OsVerifier{false, "none", "Login password"}));
}

// The time a key was shown is kept only while setup is not done; the next test shows it cleared
// once setup is done.
TEST_F(CoreTest, SetupNotDoneKeepsTheTimeAnEarlierSetupShowedAKey) {
    std::filesystem::create_directories(data());
    mark_setup_key_shown(data(), 12345);
    EXPECT_EQ(make()->earlier_setup_key_at, 12345u);
}

// The keyring entry holds the 32 key bytes as Base64, and the loaded key must match them byte for
// byte.
TEST_F(CoreTest, SetupDoneLoadsTheVaultKeyFromTheKeyring) {
    mark_setup_done();
    std::vector<std::uint8_t> key(32, 7);
    fakes_.credentials->put("vault-key", codec::base64_encode(key));
    mark_setup_key_shown(data(), 12345);

    auto core = make();
    EXPECT_TRUE(is_setup_done(core->setup.setup_meta));
    EXPECT_FALSE(core->earlier_setup_key_at);
    core->unlock.vault_key.with([&](const std::optional<crypto::Key32>& loaded) {
        ASSERT_TRUE(loaded);
        EXPECT_TRUE(std::equal(key.begin(), key.end(), loaded->data()));
    });
}

// 31 bytes, or a string that does not decode to 32 bytes, both leave no key.
TEST_F(CoreTest, AnUnusableVaultKeyEntryLeavesNoKey) {
    mark_setup_done();
    for (const std::string& stored :
         {codec::base64_encode(std::vector<std::uint8_t>(31, 7)), std::string("AAA")}) {
        fakes_.credentials->put("vault-key", stored);
        auto core = make();
        EXPECT_FALSE(core->unlock.vault_key.with([](const auto& key) { return key.has_value(); })) << stored;
    }
}

// Merging takes the larger value of each field, not one whole copy. For example, {1,5000} and
// {7,10} give {7,5000}. A copy that does not read is skipped. The file copy may also be a
// [failures, lockedUntilMs] pair. A duplicate key makes a copy unreadable.
TEST_F(CoreTest, TheAttemptGuardTakesTheLargerOfItsTwoCopies) {
    struct Case {
        const char* file;        // nullptr: no file
        const char* credential;  // nullptr: no entry (stored as Base64 of the text)
        Guard expected;
    };
    const Case cases[] = {
        {nullptr, nullptr, {0, 0}},
        {R"({"failures":1,"lockedUntilMs":5000})", R"({"failures":7,"lockedUntilMs":10})", {7, 5000}},
        {R"({"failures":1,"lockedUntilMs":5000})", "not json", {1, 5000}},
        {R"({"failures":1,"lockedUntilMs":5000})", nullptr, {1, 5000}},
        {"[3,40]", nullptr, {3, 40}},
        {nullptr, R"({"failures":2,"lockedUntilMs":9})", {2, 9}},
        {R"({"failures":1})", R"({"failures":2,"lockedUntilMs":9})", {2, 9}},
        {R"({"failures":5,"lockedUntilMs":1,"failures":6})", nullptr, {0, 0}},
    };
    for (const Case& c : cases) {
        // Each case starts from an empty data folder and new fakes, so no copy carries over from
        // an earlier case.
        std::filesystem::remove_all(data());
        std::filesystem::create_directories(data());
        if (c.file) write_file(data() / "guard.json", c.file);
        testing::FakeServices fakes;
        if (c.credential) {
            fakes.credentials->put("attempt-guard", codec::base64_encode(crypto::as_bytes(c.credential)));
        }
        auto core = testing::make_fake_core(fakes, dir_);
        EXPECT_EQ(core->unlock.attempt_guard.get(), c.expected)
            << (c.file ? c.file : "-") << " / " << (c.credential ? c.credential : "-");
    }
}

// Each of the first three fields is merged by maximum. For example, {4,90,7} and {2,100,5} give
// {4,100,7}. When both copies fail to read, the default Throttle results.
TEST_F(CoreTest, TheSafeThrottleTakesTheLargerOfEachFieldOfItsTwoCopies) {
    struct Case {
        const char* file;        // "throttle.json" in the Safe folder; nullptr: none
        const char* credential;  // "safe-attempt-guard"; nullptr: no entry
        Throttle expected;
    };
    const Case cases[] = {
        {nullptr, nullptr, {}},
        {R"({"failures":4,"lockedUntilMs":90,"lastFailureMs":7})",
         R"({"failures":2,"lockedUntilMs":100,"lastFailureMs":5})",
         {4, 100, 7, std::nullopt}},
        // Deleting one copy resets nothing.
        {nullptr, R"({"failures":9,"lockedUntilMs":1,"lastFailureMs":2})", {9, 1, 2, std::nullopt}},
        {R"({"failures":9,"lockedUntilMs":1,"lastFailureMs":2})", nullptr, {9, 1, 2, std::nullopt}},
        // A copy that does not read is skipped.
        {R"({"failures":3,"lockedUntilMs":1,"lastFailureMs":2,"failures":0})",
         R"({"failures":1,"lockedUntilMs":5,"lastFailureMs":6})",
         {1, 5, 6, std::nullopt}},
        {R"({"failures":3})", "not json", {}},
    };
    for (const Case& c : cases) {
        std::filesystem::remove_all(data());
        std::filesystem::create_directories(data() / "Kelvaris Safe");
        if (c.file) write_file(data() / "Kelvaris Safe" / "throttle.json", c.file);
        testing::FakeServices fakes;
        if (c.credential) {
            fakes.credentials->put("safe-attempt-guard",
                                   codec::base64_encode(crypto::as_bytes(c.credential)));
        }
        auto core = testing::make_fake_core(fakes, dir_);
        // Joined so the keyring copy has been merged before the throttle is read.
        core->join_startup_threads();
        EXPECT_EQ(core->safe.inner.with([](const SafeInner& inner) { return inner.throttle; }), c.expected)
            << (c.file ? c.file : "-") << " / " << (c.credential ? c.credential : "-");
    }
}

// A keyring whose service takes the calls and never answers: Core is built while the keyring's
// read still waits, and once that read has run out the program runs as with a locked keyring and
// says which service did not answer.
TEST_F(CoreTest, AKeyringThatNeverAnswersHoldsUpNothingAndIsNamed) {
    // The stalled store holds the vault-key read. eventually sees one waiting read while core
    // already exists, which shows create did not wait for it. run_out then makes the wait end, and
    // the 3600 s in the message is the stall's length.
    mark_setup_done();
    fakes_.credentials->put("vault-key", codec::base64_encode(std::vector<std::uint8_t>(32, 7)));
    fakes_.credentials->put("attempt-guard",
                            codec::base64_encode(crypto::as_bytes(R"({"failures":9,"lockedUntilMs":9})")));
    fakes_.credentials->stop_answering(std::chrono::hours(1));

    ::testing::internal::CaptureStderr();
    auto made = Core::create(fakes_.services(), testing::fake_core_config(dir_));
    ASSERT_TRUE(made);
    const std::shared_ptr<Core> core = std::move(*made);
    EXPECT_TRUE(testing::eventually([&] { return fakes_.credentials->waiting() == 1; }))
        << "Core was built only after the keyring's read";
    EXPECT_TRUE(core->page.notices.get().empty());
    fakes_.credentials->run_out();
    core->join_startup_threads();
    const std::string printed = ::testing::internal::GetCapturedStderr();

    EXPECT_FALSE(core->unlock.vault_key.with([](const auto& key) { return key.has_value(); }));
    // Guard{} because there is no guard.json, and the keyring's guard copy is never asked for.
    EXPECT_EQ(core->unlock.attempt_guard.get(), Guard{}) << "the guard as its file copy has it";
    // Once it did not answer, the keyring is not asked for the guard's copy as well.
    EXPECT_EQ(fakes_.credentials->calls(),
              (std::vector<FakeCredentialStore::Call>{{FakeCredentialStore::Op::read, "vault-key"}}));
    EXPECT_EQ(
        printed,
        "keyring: org.freedesktop.secrets did not answer within 3600 s at start; running as with a locked "
        "keyring, without its keys\n");
    EXPECT_EQ(core->page.notices.get(),
              (std::vector<Notice>{{"err",
                                    "Kelvaris could not reach the keyring (org.freedesktop.secrets did not "
                                    "answer within 3600 s), so "
                                    "it started as with a locked keyring, without the keys it keeps there. "
                                    "Make sure the desktop\u2019s "
                                    "keyring is running and unlocked, then restart Kelvaris."}}));
    const auto events = fakes_.shell->events();
    EXPECT_TRUE(std::any_of(events.begin(), events.end(), [](const auto& e) {
        return e.event == "app://notice";
    })) << "an open page is not told of the notice";
}

// What the start reads from the keyring comes in after Core was built, and undoes nothing done
// meanwhile: a vault key installed by a restore stays, and a charge is never lowered.
TEST_F(CoreTest, WhatTheStartReadsFromTheKeyringNeverUndoesWhatHappenedMeanwhile) {
    // Until the keyring answers, the guard is the file copy {1,0}. Meanwhile the key is set to
    // nines and the guard to {4,10}. When the keyring answers, the set key stays (first byte 9).
    // The guard merges each field with the keyring's {2,5000}: failures max(4,2)=4, lockedUntil
    // max(10,5000)=5000.
    mark_setup_done();
    write_file(data() / "guard.json", R"({"failures":1,"lockedUntilMs":0})");
    fakes_.credentials->put("vault-key", codec::base64_encode(std::vector<std::uint8_t>(32, 7)));
    fakes_.credentials->put("attempt-guard",
                            codec::base64_encode(crypto::as_bytes(R"({"failures":2,"lockedUntilMs":5000})")));
    fakes_.credentials->stop_answering(std::chrono::hours(1));
    auto made = Core::create(fakes_.services(), testing::fake_core_config(dir_));
    ASSERT_TRUE(made);
    const std::shared_ptr<Core> core = std::move(*made);
    ASSERT_TRUE(testing::eventually([&] { return fakes_.credentials->waiting() == 1; }));
    EXPECT_EQ(core->unlock.attempt_guard.get(), (Guard{1, 0})) << "the file copy until the keyring answers";

    const std::vector<std::uint8_t> nines(32, 9);
    core->unlock.vault_key.set(crypto::Key32(std::span<const std::uint8_t, 32>(nines.data(), 32)));
    core->unlock.attempt_guard.set({4, 10});
    fakes_.credentials->answer_again();
    core->join_startup_threads();

    core->unlock.vault_key.with([](const std::optional<crypto::Key32>& key) {
        ASSERT_TRUE(key);
        EXPECT_EQ(key->data()[0], 9);
    });
    EXPECT_EQ(core->unlock.attempt_guard.get(), (Guard{4, 5000}));
}

// A bad settings value and a duplicate setup key both make their files unusable. Each is renamed
// with the fake clock's milliseconds as suffix, gives one stderr line and one notice, and start
// goes on with default settings and setup not done.
TEST_F(CoreTest, AnUnusableSettingsOrSetupFileIsSetAsideAndToldToThePage) {
    std::filesystem::create_directories(data());
    write_file(data() / "settings.json", R"({"walkAway":"yes"})");
    write_file(data() / "setup.json", R"({"setupAt":1,"setupAt":1})");
    fakes_.clock->set_now_ms(1700000000000);

    ::testing::internal::CaptureStderr();
    auto core = make();
    const std::string printed = ::testing::internal::GetCapturedStderr();

    EXPECT_FALSE(is_setup_done(core->setup.setup_meta));
    EXPECT_EQ(core->setup.settings.get(), normalize_settings(Settings{}));
    EXPECT_TRUE(std::filesystem::exists(data() / "settings.json.unreadable-1700000000000"));
    EXPECT_TRUE(std::filesystem::exists(data() / "setup.json.unreadable-1700000000000"));
    EXPECT_EQ(std::count(printed.begin(), printed.end(), '\n'), 2) << printed;
    EXPECT_EQ(
        core->page.notices.get(),
        (std::vector<Notice>{
            {"err",
             "Kelvaris could not read its settings file \u201csettings.json\u201d, so it started with the "
             "default settings. The file was set aside as "
             "\u201csettings.json.unreadable-1700000000000\u201d."},
            {"err",
             "Kelvaris could not read its setup record \u201csetup.json\u201d, so setup counts as not done. "
             "The file was set aside as \u201csetup.json.unreadable-1700000000000\u201d."},
        }));
}

// Only the exact temporary form is removed: ".tmp-later" lacks the 12 hex digits, and the symlink
// is kept with its target unchanged.
TEST_F(CoreTest, StartRemovesTheDataFoldersLeftOverTemporaryFiles) {
    std::filesystem::create_directories(data());
    write_file(data() / ".settings.json.tmp-0123456789ab", R"({"idleMinutes":1})");
    write_file(data() / ".settings.json.tmp-later", "kept");
    write_file(dir_ / "outside", "precious");
    std::filesystem::create_symlink(dir_ / "outside", data() / ".setup.json.tmp-0123456789ab");

    auto core = make();

    EXPECT_FALSE(std::filesystem::exists(data() / ".settings.json.tmp-0123456789ab"));
    EXPECT_TRUE(std::filesystem::exists(data() / ".settings.json.tmp-later"));
    EXPECT_TRUE(std::filesystem::is_symlink(data() / ".setup.json.tmp-0123456789ab"));
    EXPECT_EQ(testing::read_file(dir_ / "outside"), "precious");
}

// An object with extra fields, in any order, or a two-element array is accepted. The maximum
// values show failures is 32-bit and lockedUntilMs 64-bit. Refused are missing fields, negative,
// fractional, overflowing or string values, wrong array lengths and duplicate keys.
TEST(GuardReader, AcceptsTheObjectAndThePairOnly) {
    EXPECT_EQ(read_guard(R"({"lockedUntilMs":2,"failures":1,"other":true})"), (Guard{1, 2}));
    EXPECT_EQ(read_guard("[4294967295,18446744073709551615]"), (Guard{4294967295u, 18446744073709551615u}));
    for (const char* refused :
         {"", "null", "{}", R"({"failures":1})", R"({"failures":-1,"lockedUntilMs":0})",
          R"({"failures":1.5,"lockedUntilMs":0})", R"({"failures":4294967296,"lockedUntilMs":0})",
          R"({"failures":"1","lockedUntilMs":0})", "[1]", "[1,2,3]",
          R"({"failures":1,"lockedUntilMs":2,"failures":1})"}) {
        EXPECT_FALSE(read_guard(refused)) << refused;
    }
}

// The unlocked flag alone is not enough before setup is done, and both refusals give the error
// "locked".
TEST_F(CoreTest, RequireUnlockedNeedsSetupAndAnUnlockedSession) {
    auto not_set_up = make();
    not_set_up->unlock.unlocked = true;
    ASSERT_FALSE(require_unlocked(*not_set_up));
    EXPECT_EQ(require_unlocked(*not_set_up).error(), "locked");

    mark_setup_done();
    auto core = make();
    EXPECT_EQ(require_unlocked(*core).error(), "locked");
    core->unlock.unlocked = true;
    EXPECT_TRUE(require_unlocked(*core));
}

}  // namespace
}  // namespace kelvaris::core
