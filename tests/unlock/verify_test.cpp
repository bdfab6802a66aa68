// verify_pin and verify_recovery through the dispatcher: what answers first, what is charged,
// what is stored, and the answers' form.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <barrier>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/codec.hpp"
#include "core/access.hpp"
#include "core/guard.hpp"
#include "krvault/atomic_file.hpp"
#include "krvault/io.hpp"
#include "support/eventually.hpp"
#include "unlock/intruders.hpp"
#include "unlock/unlock.hpp"
#include "unlock_fixture.hpp"
#include "vault/vault.hpp"

namespace kelvaris::unlock {
namespace {

using commands::Json;
using Op = testing::FakeCredentialStore::Op;
using Type = core::ChallengeKind::Type;

// Ten KiB of one digit, used as an oversized id, PIN or recovery key.
const std::string kTenKilobytes(10 * 1024, '7');

// Credential entries hold Base64 text, so expected keyring contents are built with these two
// overloads, one for raw bytes and one for text.
std::string base64(std::span<const std::uint8_t> bytes) {
    return codec::base64_encode(bytes);
}
std::string base64(std::string_view text) {
    return base64(testing::bytes_of(text));
}

// The expected texts must match exactly, so each also fixes the key order and shows that the
// largest 64-bit wait is written out as a whole number.
TEST(VerifyResultJson, TheAnswerAsThePageReadsIt) {
    const struct Case {
        VerifyResult result;
        const char* text;
    } cases[] = {
        {{true, std::nullopt, false, 0},
         R"({"captureIntruder":false,"ok":true,"reason":null,"retryAfterMs":0})"},
        {{false, "noMatch", true, 0},
         R"({"captureIntruder":true,"ok":false,"reason":"noMatch","retryAfterMs":0})"},
        {{false, "lockedOut", false, 30000},
         R"({"captureIntruder":false,"ok":false,"reason":"lockedOut","retryAfterMs":30000})"},
        {{false, "wrongPin", false, 18446744073709551615u},
         R"({"captureIntruder":false,"ok":false,"reason":"wrongPin","retryAfterMs":18446744073709551615})"},
    };
    for (const Case& c : cases) EXPECT_EQ(verify_result_json(c.result).dump(), c.text);
    // verify_refusal defaults the wait to 0 and never asks for a photo.
    EXPECT_EQ(verify_refusal("notShown"), (VerifyResult{false, "notShown", false, 0}));
    EXPECT_EQ(verify_refusal("lockedOut", 5), (VerifyResult{false, "lockedOut", false, 5}));
}

class PhotoTest : public UnlockTest {};

// Only the second failure of one challenge asks for a photo, and only when photos are on. Without
// the vault key the request is still noted on the challenge, but no sealed record is kept.
TEST_F(PhotoTest, TheSecondWrongAnswerOfAChallengeAsksForOnePhoto) {
    const struct Case {
        const char* what;
        bool photos_on;
        bool key_in_memory;
        std::vector<bool> captures;
        bool record_kept;
    } cases[] = {
        {"photos off", false, true, {false, false, false, false}, false},
        {"photos on", true, true, {false, true, false, false}, true},
        {"photos on without the vault key", true, false, {false, true, false}, false},
    };
    for (const Case& c : cases) {
        // Each case starts with no intruder files and no key, so the file count and the key state
        // belong to that case alone.
        std::filesystem::remove_all(core_->data_dir / kIntrudersFolderName);
        core_->unlock.vault_key.set(std::nullopt);
        if (c.key_in_memory) set_key_in_memory(key_);
        set_intruder_photo(c.photos_on);
        const std::string id = open(core::ChallengeKind::app("r1", "Mail"));
        for (std::size_t i = 0; i < c.captures.size(); ++i) {
            // record_failed_attempt adds to the challenge's count and returns the page's answer
            // for this failure.
            const VerifyResult answered = record_failed_attempt(*core_, id, "noMatch", "face");
            EXPECT_EQ(answered, (VerifyResult{false, "noMatch", c.captures[i], 0}))
                << c.what << " #" << i + 1;
        }
        const auto files = list_intruder_files(core_->data_dir / kIntrudersFolderName);
        EXPECT_EQ(files.size(), c.record_kept ? 1u : 0u) << c.what;
        const auto pending = challenge(id);
        ASSERT_TRUE(pending);
        EXPECT_EQ(pending->failures, c.captures.size()) << c.what;
        EXPECT_EQ(pending->photo_requested, c.photos_on) << c.what;
        if (c.record_kept) {
            ASSERT_TRUE(pending->intruder);
            // The sealed record's file name is the challenge's intruder id followed by ".sealed".
            EXPECT_EQ(files[0].filename(), *pending->intruder + ".sealed");
        } else {
            EXPECT_FALSE(pending->intruder) << c.what;
        }
        // Dropping the challenge keeps the map from gathering the earlier cases' challenges.
        core_->unlock.challenges.with([&](core::ChallengeMap& map) { core::remove_challenge(map, id); });
    }
}

// For an id with no challenge there is nothing to count against, so even the second and third
// failures ask for no photo and leave no file.
TEST_F(PhotoTest, AnUnknownChallengeCountsNothingAndAsksNothing) {
    set_key_in_memory(key_);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(record_failed_attempt(*core_, "ch-unknown", "wrongPin", "pin"),
                  (VerifyResult{false, "wrongPin", false, 0}));
    }
    EXPECT_TRUE(list_intruder_files(core_->data_dir / kIntrudersFolderName).empty());
}

TEST(ChallengeContext, KindWordOrTheAppsName) {
    EXPECT_EQ(challenge_context({Type::main, "", ""}), "main");
    EXPECT_EQ(challenge_context({Type::wake, "", ""}), "wake");
    EXPECT_EQ(challenge_context({Type::quit, "", ""}), "quit");
    EXPECT_EQ(challenge_context({Type::pause, "", ""}), "pause");
    EXPECT_EQ(challenge_context(core::ChallengeKind::app("r1", "Mail")), "app:Mail");
}

// With a PIN stored, the vault key in memory and the main window shown.
class VerifyPinTest : public UnlockTest {
  protected:
    // Both wraps are stored and the key is in memory, but the main window stays hidden until a
    // test calls show_main.
    VerifyPinTest() {
        store_pin(key_);
        store_recovery(key_);
        set_key_in_memory(key_);
    }
};

// One arrangement per case. `answer` is the dumped JSON the page gets, or "error: ..." for a
// rejection; nullptr where the answer is checked elsewhere.
struct Arranged {
    const char* name;
    std::function<void(UnlockTest&)> arrange;
    const char* answer;  // the page's answer; "error: ..." for a rejection
};

std::string pin_answer(UnlockTest& t, const std::string& id, std::string_view pin = kPin) {
    return answered(t.verify_pin(id, pin));
}

class UnknownIdTest : public UnlockCaseTest<Arranged> {};

// The main window is hidden and each arrangement breaks something else. Every id still gets
// unknownChallenge from both commands, and the guard and its file stay untouched. So the id is
// checked before the window, the method, the keyring, the lock and the recovery file.
TEST_P(UnknownIdTest, AnswersBeforeAnyOtherCheck) {
    store_pin(key_);
    store_recovery(key_);
    open({});  // a main challenge while the main window is hidden
    GetParam().arrange(*this);
    const core::Guard before = guard();
    // The ids cover empty, a short id-like text, a kind word and 10 KiB. The challenge actually
    // opened has none of these ids.
    for (const std::string& id : {std::string(), std::string("ch-0"), std::string("main"), kTenKilobytes}) {
        EXPECT_EQ(answered(verify_pin(id, kPin)), result(false, "unknownChallenge").dump());
        EXPECT_EQ(answered(verify_recovery(id, kRecoveryKey)), result(false, "unknownChallenge").dump());
    }
    EXPECT_EQ(guard(), before);
    EXPECT_FALSE(guard_file());
}

INSTANTIATE_TEST_SUITE_P(
    Verify, UnknownIdTest,
    ::testing::Values(
        Arranged{"AsItIs", [](UnlockTest&) {}, nullptr},
        Arranged{"PinSwitchedOff", [](UnlockTest& test) { test.set_methods(true, true, false); }, nullptr},
        Arranged{"NoPinStored",
                 [](UnlockTest& test) { (void)test.fakes_.credentials->remove(core::kPinWrapEntry); },
                 nullptr},
        Arranged{"KeyringFailing",
                 [](UnlockTest& test) { test.fakes_.credentials->fail(Op::read, core::kPinWrapEntry); },
                 nullptr},
        Arranged{"GuardLocked",
                 [](UnlockTest& test) {
                     // A lock running a minute past the fake clock, with nine failures counted.
                     test.core_->unlock.attempt_guard.set({9, test.now() + 60000});
                 },
                 nullptr},
        Arranged{
            "RecoveryFileMissing",
            [](UnlockTest& test) { std::filesystem::remove(core::recovery_wrap_path(test.core_->data_dir)); },
            nullptr}),
    CaseName());

class PinRefusalTest : public UnlockCaseTest<Arranged> {};

// The guard is set to two failures and no lock. Each refusal or rejection must come before the
// charge: the guard keeps {2, 0}, no guard file is written, and the challenge stays open.
TEST_P(PinRefusalTest, ComesBeforeTheChargeAndLeavesTheGuardAlone) {
    store_pin(key_);
    set_key_in_memory(key_);
    core_->unlock.attempt_guard.set({2, 0});
    const std::string id = open({});
    GetParam().arrange(*this);
    EXPECT_EQ(pin_answer(*this, id), GetParam().answer);
    EXPECT_EQ(guard(), (core::Guard{2, 0}));
    EXPECT_FALSE(guard_file());
    EXPECT_TRUE(challenge(id));
}

INSTANTIATE_TEST_SUITE_P(
    Verify, PinRefusalTest,
    ::testing::Values(
        Arranged{"MainWindowHidden", [](UnlockTest&) {},
                 R"({"captureIntruder":false,"ok":false,"reason":"notShown","retryAfterMs":0})"},
        Arranged{"PinSwitchedOff",
                 [](UnlockTest& test) {
                     test.show_main();
                     test.set_methods(true, true, false);
                 },
                 R"({"captureIntruder":false,"ok":false,"reason":"methodDisabled","retryAfterMs":0})"},
        Arranged{"NoPinStored",
                 [](UnlockTest& test) {
                     test.show_main();
                     (void)test.fakes_.credentials->remove(core::kPinWrapEntry);
                 },
                 "error: no PIN is set"},
        Arranged{"KeyringFailing",
                 [](UnlockTest& test) {
                     test.show_main();
                     test.fakes_.credentials->fail(Op::read, core::kPinWrapEntry);
                 },
                 "error: keychain: Platform secure storage failure: test"},
        Arranged{"PinEntryNotBase64",
                 [](UnlockTest& test) {
                     test.show_main();
                     // A stored PIN entry whose text does not decode as Base64. This is a
                     // rejection of the command, not a wrong PIN.
                     test.fakes_.credentials->put(core::kPinWrapEntry, "AAAA=");
                 },
                 "error: keychain entry is damaged: not valid Base64 text"}),
    CaseName());

// Every text is unwrapped and charged, with none turned away by its form. Each answer's wait is
// lockout_wait_ms of the new count, and the clock is moved past it so the next try is not answered
// lockedOut.
TEST_F(VerifyPinTest, EveryTextIsTriedAndCounted) {
    show_main();
    set_intruder_photo(false);
    const std::string id = open({});
    const std::string texts[] = {"",
                                 kTenKilobytes,
                                 "abcdef",
                                 std::string("4829\0"
                                             "16",
                                             7),
                                 "482917",
                                 " 482916"};
    std::uint32_t tried = 0;
    for (const std::string& pin : texts) {
        // The answer carries the wait for the count this try brings, so the first try of an empty
        // guard reads lockout_wait_ms(1).
        const std::uint64_t retry = core::lockout_wait_ms(tried + 1);
        EXPECT_EQ(pin_answer(*this, id, pin), result(false, "wrongPin", false, retry).dump()) << pin.size();
        EXPECT_EQ(guard().failures, ++tried) << pin.size();
        fakes_.clock->advance(std::chrono::milliseconds(retry));
    }
    EXPECT_EQ(challenge(id)->failures, tried);
}

// Tries one to four carry no wait, and the second asks for a photo. The fifth locks for 30000 ms,
// which is written to the guard file. Ten seconds later the right PIN is answered lockedOut with
// the 20000 ms left, and only after those does it grant.
TEST_F(VerifyPinTest, TheFifthWrongPinLocksAndALockedTryUnwrapsNothing) {
    show_main();
    const std::string id = open({});
    for (int i = 1; i <= 4; ++i) {
        EXPECT_EQ(pin_answer(*this, id, "0000"), result(false, "wrongPin", i == 2).dump()) << i;
    }
    EXPECT_EQ(pin_answer(*this, id, "0000"), result(false, "wrongPin", false, 30000).dump());
    EXPECT_EQ(guard_file(), R"({"failures":5,"lockedUntilMs":)" + std::to_string(now() + 30000) + "}");

    // Even the right PIN is not tried while the lock runs.
    fakes_.clock->advance(std::chrono::milliseconds(10000));
    EXPECT_EQ(pin_answer(*this, id), result(false, "lockedOut", false, 20000).dump());
    EXPECT_EQ(guard().failures, 5u);
    EXPECT_TRUE(challenge(id));
    EXPECT_FALSE(core_->unlock.unlocked);

    fakes_.clock->advance(std::chrono::milliseconds(20000));
    // A grant clears the guard in memory, in the file and in the keyring copy.
    EXPECT_EQ(pin_answer(*this, id), result(true, nullptr).dump());
    EXPECT_EQ(guard(), core::Guard{});
    EXPECT_EQ(guard_file(), R"({"failures":0,"lockedUntilMs":0})");
    EXPECT_EQ(fakes_.credentials->get(core::kAttemptGuardEntry),
              base64(R"({"failures":0,"lockedUntilMs":0})"));
}

// A guard read from storage is trusted only as far as its count. A lock with no failures is
// dropped, so the PIN is tried and counted once. Seven failures with a day-long lock wait only
// 120000 ms. A saturated count stays at its maximum instead of wrapping, and its wait is capped at
// 900000 ms.
TEST_F(VerifyPinTest, AGuardReadFromDiskIsCutBackToWhatItsCountJustifies) {
    constexpr std::uint32_t kMaxFailures = 4294967295u;
    constexpr std::uint64_t kMaxTime = 18446744073709551615u;
    const std::uint64_t day = 86'400'000;
    const struct Case {
        const char* what;
        core::Guard loaded;
        std::string answer;
        std::uint32_t failures_after;
    } cases[] = {
        {"a year-ahead lock without failures", {0, now() + 365 * day}, result(false, "wrongPin").dump(), 1},
        {"a day-ahead lock after seven",
         {7, now() + day},
         result(false, "lockedOut", false, 120000).dump(),
         7},
        {"a saturated count",
         {kMaxFailures, 0},
         result(false, "wrongPin", false, 900000).dump(),
         kMaxFailures},
        {"a saturated count and lock",
         {kMaxFailures, kMaxTime},
         result(false, "lockedOut", false, 900000).dump(),
         kMaxFailures},
    };
    show_main();
    set_intruder_photo(false);
    for (const Case& c : cases) {
        core_->unlock.attempt_guard.set(c.loaded);
        EXPECT_EQ(pin_answer(*this, open({}), "0000"), c.answer) << c.what;
        EXPECT_EQ(guard().failures, c.failures_after) << c.what;
    }
}

// From {4, 0}, a wrong PIN makes five failures and a lock ending 30000 ms ahead. Moving the clock
// back an hour puts the stored end 3630000 ms ahead, but the answer still waits only 30000 ms, and
// the PIN grants once those pass.
TEST_F(VerifyPinTest, AClockSetBackDoesNotStretchTheLock) {
    show_main();
    set_intruder_photo(false);
    const std::string id = open({});
    core_->unlock.attempt_guard.set({4, 0});
    EXPECT_EQ(pin_answer(*this, id, "0000"), result(false, "wrongPin", false, 30000).dump());
    fakes_.clock->set_now_ms(now() - 3'600'000);
    // The lock now ends an hour and half a minute ahead; the count allows half a minute.
    EXPECT_EQ(pin_answer(*this, id), result(false, "lockedOut", false, 30000).dump());
    fakes_.clock->advance(std::chrono::milliseconds(30000));
    EXPECT_EQ(pin_answer(*this, id), result(true, nullptr).dump());
}

// From six failures, a wrong PIN writes seven with a 120000 ms lock to the file, and the keyring
// entry holds the same text in Base64.
TEST_F(VerifyPinTest, TheChargeIsOnDiskBeforeTheUnwrap) {
    show_main();
    const std::string id = open({});
    core_->unlock.attempt_guard.set({6, 0});
    EXPECT_EQ(pin_answer(*this, id, "0000"), result(false, "wrongPin", false, 120000).dump());
    EXPECT_EQ(guard_file(), R"({"failures":7,"lockedUntilMs":)" + std::to_string(now() + 120000) + "}");
    EXPECT_EQ(fakes_.credentials->get(core::kAttemptGuardEntry), base64(*guard_file()));
}

// The first save of a round is held up at both of its writes while the other tries answer, as a
// slow disk and a slow keyring would hold it. Saves in order keep the others waiting behind it,
// so the hold gives up after a moment: the outcome is checked either way.
std::atomic<int> g_guard_renames{0};
// How many tries of the round still have to answer. Each thread lowers it after its call returns,
// and the held first write waits for it to reach zero.
std::atomic<int> g_others_to_answer{0};

// Waits at most a second. If writes are serialized, the others are queued behind the held one and
// can never answer, so giving up lets the round go on.
void hold_first_writer() {
    (void)testing::eventually([] { return g_others_to_answer.load() == 0; }, std::chrono::seconds(1));
}

// A disk hook that holds only the first rename of guard.json, before the rename is done. Other
// paths, other steps and later renames pass straight through.
int hold_first_guard_rename(const krvault::DiskEvent& event) {
    const bool ours = !event.after && event.step == krvault::DiskStep::rename && event.path &&
                      std::string_view(event.path).ends_with("/guard.json");
    if (ours && g_guard_renames++ == 0) hold_first_writer();
    return 0;
}

// For two to five simultaneous wrong PINs, the first save is held at the file rename and at the
// keyring write. Afterwards the count must equal the number of tries, and both stored copies must
// hold exactly the guard in memory, never an older charge.
TEST_F(VerifyPinTest, TriesAtOnceLeaveTheLastChargeInBothStoredCopies) {
    show_main();
    set_intruder_photo(false);
    for (int tries = 2; tries <= 5; ++tries) {
        core_->unlock.attempt_guard.set({});
        g_guard_renames = 0;
        g_others_to_answer = tries - 1;
        std::atomic<int> keyring_writes{0};
        // The keyring's first write of the guard entry is held the same way as the file's first
        // rename.
        fakes_.credentials->before_write(core::kAttemptGuardEntry, [&] {
            if (keyring_writes++ == 0) hold_first_writer();
        });
        krvault::set_disk_hook(hold_first_guard_rename);
        const std::string id = open(core::ChallengeKind::app("r1", "Mail"));
        {
            // The barrier releases all threads at once. The jthreads join when the block ends, so
            // the hooks are cleared only after every call has returned.
            std::barrier start(tries);
            std::vector<std::jthread> threads;
            for (int i = 0; i < tries; ++i) {
                threads.emplace_back([&] {
                    start.arrive_and_wait();
                    (void)verify_pin(id, "0000");
                    --g_others_to_answer;
                });
            }
        }
        krvault::set_disk_hook(nullptr);
        fakes_.credentials->before_write(core::kAttemptGuardEntry, nullptr);
        const core::Guard in_memory = guard();
        EXPECT_EQ(in_memory.failures, static_cast<std::uint32_t>(tries));
        EXPECT_EQ(guard_file(), core::write_guard(in_memory)) << tries << " at once";
        EXPECT_EQ(fakes_.credentials->get(core::kAttemptGuardEntry), base64(core::write_guard(in_memory)))
            << tries << " at once";
    }
}

// With the key already in memory, a right PIN must neither read nor write the keyring's vault-key
// entry, and a PIN success does not note a recovery use.
TEST_F(VerifyPinTest, ARightPinWithTheKeyInMemoryLeavesTheKeyringsKeyAlone) {
    show_main();
    const std::string id = open({});
    EXPECT_EQ(pin_answer(*this, id), result(true, nullptr).dump());
    for (const auto& call : fakes_.credentials->calls()) EXPECT_NE(call.entry, core::kVaultKeyEntry);
    EXPECT_TRUE(core_->unlock.unlocked);
    EXPECT_FALSE(challenge(id));
    EXPECT_FALSE(core_->setup.setup_meta.get()->recovery_last_used_at);
}

// With no key in memory and none in the keyring, the key unwrapped from the PIN is both installed
// and stored in Base64.
TEST_F(VerifyPinTest, ARightPinWithNoKeyAnywhereStoresAndInstallsIt) {
    show_main();
    core_->unlock.vault_key.set(std::nullopt);
    const std::string id = open({});
    EXPECT_EQ(pin_answer(*this, id), result(true, nullptr).dump());
    ASSERT_TRUE(key_in_memory());
    EXPECT_TRUE(crypto::constant_time_equal(key_in_memory()->span(), key_.span()));
    EXPECT_EQ(fakes_.credentials->get(core::kVaultKeyEntry), base64(key_));
}

// The PIN wraps another key. Whether the real key is held in memory or only in the keyring, the
// unwrap is answered wrongPin, nothing is loaded, and the keyring entry stays unchanged.
TEST_F(VerifyPinTest, AWrapOfAnotherKeyIsAWrongPin) {
    const struct Case {
        const char* what;
        bool in_memory;  // else only in the keyring
    } cases[] = {{"key in memory", true}, {"key in the keyring", false}};
    show_main();
    set_intruder_photo(false);
    store_pin(other_key_);
    for (const Case& c : cases) {
        core_->unlock.vault_key.set(std::nullopt);
        if (c.in_memory) {
            set_key_in_memory(key_);
        } else {
            ASSERT_TRUE(core::store_credential(*fakes_.credentials, core::kVaultKeyEntry, key_.span()));
        }
        const std::string id = open({});
        EXPECT_EQ(pin_answer(*this, id), result(false, "wrongPin").dump()) << c.what;
        EXPECT_EQ(key_in_memory().has_value(), c.in_memory) << c.what;
        EXPECT_TRUE(challenge(id)) << c.what;
    }
    EXPECT_EQ(fakes_.credentials->get(core::kVaultKeyEntry), base64(key_));
}

// A stored wrap that cannot be opened (too short, garbage, or all zero bytes) is answered wrongPin
// and charged like one: three entries, three failures.
TEST_F(VerifyPinTest, ADamagedWrapIsAWrongPin) {
    show_main();
    const std::string id = open({});
    for (const std::string& stored : {std::string("KRW"), std::string(200, 'x'), std::string(106, '\0')}) {
        ASSERT_TRUE(
            core::store_credential(*fakes_.credentials, core::kPinWrapEntry, testing::bytes_of(stored)));
        EXPECT_EQ(json_of(verify_pin(id, kPin))["reason"], "wrongPin") << stored.size();
    }
    EXPECT_EQ(guard().failures, 3u);
}

// Wake, app and pause challenges are granted with the main window hidden. Granting them removes
// the challenge but does not unlock the session.
TEST_F(VerifyPinTest, OtherKindsNeedNoShownWindow) {
    for (const core::ChallengeKind& kind :
         {core::ChallengeKind{Type::wake, "", ""}, core::ChallengeKind::app("r1", "Mail"),
          core::ChallengeKind{Type::pause, "", ""}}) {
        const std::string id = open(kind);
        EXPECT_EQ(pin_answer(*this, id), result(true, nullptr).dump())
            << core::challenge_kind_word(kind.type);
        EXPECT_FALSE(challenge(id));
    }
    EXPECT_FALSE(core_->unlock.unlocked);
}

// With the recovery file in place, the vault key in memory and the main window shown.
class VerifyRecoveryTest : public UnlockTest {
  protected:
    // The PIN is not stored here and photos are off, so failures bring no photo requests.
    VerifyRecoveryTest() {
        store_recovery(key_);
        set_key_in_memory(key_);
        show_main();
        set_intruder_photo(false);
    }
    std::string recovery_answer(const std::string& id, std::string_view typed) {
        return answered(verify_recovery(id, typed));
    }
    std::filesystem::path recovery_file() { return core::recovery_wrap_path(core_->data_dir); }
};

// The key is accepted plain, in dashed groups, in spaced lowercase, and with surrounding
// whitespace and a letter o in place of the zero.
TEST_F(VerifyRecoveryTest, EveryWayOfTypingTheRightKeyIsAccepted) {
    for (const char* typed : {"0123456789ABCDEFGHJKMNPQ", "0123-4567-89AB-CDEF-GHJK-MNPQ",
                              "0123 4567 89ab cdef ghjk mnpq", " o123456789abcdefghjkmnpq\n"}) {
        const std::string id = open({});
        EXPECT_EQ(recovery_answer(id, typed), result(true, nullptr).dump()) << typed;
        EXPECT_FALSE(challenge(id)) << typed;
    }
}

// Each text is charged as a wrong key: one character short, last character changed, the spaced
// form with a wrong last group, prose, empty, 10 KiB, and a NUL byte inside. The clock is moved
// past each wait, as in the PIN test.
TEST_F(VerifyRecoveryTest, WrongAndMalformedKeysAreCounted) {
    const std::string id = open({});
    const std::string typed[] = {"0123456789ABCDEFGHJKMNP",
                                 "0123456789ABCDEFGHJKMNPR",
                                 "0123 4567 89ab cdef ghjk mnpr",
                                 "not a recovery key",
                                 "",
                                 kTenKilobytes,
                                 std::string("0123\0"
                                             "4567",
                                             9)};
    std::uint32_t tried = 0;
    for (const std::string& key : typed) {
        const std::uint64_t retry = core::lockout_wait_ms(tried + 1);
        EXPECT_EQ(recovery_answer(id, key), result(false, "wrongKey", false, retry).dump()) << key.size();
        EXPECT_EQ(guard().failures, ++tried);
        fakes_.clock->advance(std::chrono::milliseconds(retry));
    }
}

// A recovery file that is missing, a folder, a FIFO, a symlink or too large is rejected as missing
// data. The guard is not charged and the challenge stays open. The keyring's mirror of the wrap is
// not used in its place.
TEST_F(VerifyRecoveryTest, AFileThatIsNoRegularFileIsMissingDataAndCostsNoAttempt) {
    const struct Case {
        const char* what;
        std::function<void(const std::filesystem::path&)> make;
        std::string answer;
    } cases[] = {
        {"missing, with the keyring's mirror present",
         [](const std::filesystem::path& file) { std::filesystem::remove(file); },
         "error: recovery data missing: No such file or directory"},
        {"a folder",
         [](const std::filesystem::path& file) {
             std::filesystem::remove(file);
             std::filesystem::create_directory(file);
         },
         "error: recovery data missing: Is a directory"},
        {"a FIFO",
         [](const std::filesystem::path& file) {
             std::filesystem::remove(file);
             ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
         },
         "error: recovery data missing: not a regular file"},
        {"a link to the right wrap",
         [](const std::filesystem::path& file) {
             std::filesystem::rename(file, file.parent_path() / "elsewhere");
             std::filesystem::create_symlink(file.parent_path() / "elsewhere", file);
         },
         "error: recovery data missing: Too many levels of symbolic links"},
        {"larger than any state file",
         [](const std::filesystem::path& file) {
             testing::write_sparse_file(file, core::kMaxStateFileSize + 1);
         },
         "error: recovery data missing: larger than 4 MiB"},
    };
    // The correct wrap is copied into the keyring mirror before any case, so "missing" cannot mean
    // that the mirror was absent.
    const std::string wrap_text = testing::read_file(recovery_file());
    ASSERT_TRUE(
        core::store_credential(*fakes_.credentials, core::kRecoveryWrapEntry, testing::bytes_of(wrap_text)));
    const std::string id = open({});
    for (const Case& c : cases) {
        // Each case rebuilds the data folder with a correct wrap, then breaks it in its own way.
        std::filesystem::remove_all(recovery_file().parent_path());
        store_recovery(key_);
        c.make(recovery_file());
        EXPECT_EQ(recovery_answer(id, kRecoveryKey), c.answer) << c.what;
        EXPECT_EQ(guard(), core::Guard{}) << c.what;
        EXPECT_TRUE(challenge(id)) << c.what;
    }
}

// With the clock fixed, a PIN success sets no recovery use and writes no setup file. A recovery
// success records the clock's time in memory and on disk, where load_meta reads it back.
TEST_F(VerifyRecoveryTest, ASuccessNotesItsUseAndThePinNeverDoes) {
    store_pin(key_);
    fakes_.clock->set_now_ms(1'800'000'000'000);
    EXPECT_EQ(pin_answer(*this, open({})), result(true, nullptr).dump());
    EXPECT_FALSE(core_->setup.setup_meta.get()->recovery_last_used_at);
    EXPECT_FALSE(std::filesystem::exists(core_->data_dir / core::kSetupFileName));

    EXPECT_EQ(recovery_answer(open({}), kRecoveryKey), result(true, nullptr).dump());
    EXPECT_EQ(core_->setup.setup_meta.get()->recovery_last_used_at, 1'800'000'000'000u);
    const auto saved = core::load_meta(core_->data_dir, now());
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->recovery_last_used_at, 1'800'000'000'000u);
}

// Recovery is not one of the switchable methods: with face, OS check and PIN all off, it still
// grants.
TEST_F(VerifyRecoveryTest, WorksWithEveryOtherMethodOff) {
    set_methods(false, false, false);
    EXPECT_EQ(recovery_answer(open({}), kRecoveryKey), result(true, nullptr).dump());
}

TEST_F(VerifyRecoveryTest, ARightKeyWithNoKeyInMemoryStoresIt) {
    core_->unlock.vault_key.set(std::nullopt);
    EXPECT_EQ(recovery_answer(open({}), kRecoveryKey), result(true, nullptr).dump());
    EXPECT_EQ(fakes_.credentials->get(core::kVaultKeyEntry), base64(key_));
    EXPECT_TRUE(key_in_memory());
}

// Two wrong PINs and two wrong recovery keys make four failures, so the next wrong PIN is the
// fifth and locks for 30000 ms. Then even the right recovery key is answered lockedOut.
TEST_F(VerifyRecoveryTest, TheSharedGuardCountsPinsAndRecoveryKeysTogether) {
    store_pin(key_);
    const std::string id = open({});
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(json_of(verify_pin(id, "0000"))["reason"], "wrongPin");
        EXPECT_EQ(json_of(verify_recovery(id, "0000-0000-0000-0000-0000-0000"))["reason"], "wrongKey");
    }
    EXPECT_EQ(json_of(verify_pin(id, "0000")), result(false, "wrongPin", false, 30000));
    EXPECT_EQ(json_of(verify_recovery(id, kRecoveryKey)), result(false, "lockedOut", false, 30000));
}

class AcceptKeyTest : public UnlockTest {};

// Twenty rounds, each starting with no key in memory or keyring, race two different keys into
// accept_vault_key. Exactly one must win, and memory and keyring must both hold the winner.
TEST_F(AcceptKeyTest, TwoAcceptancesAtOnceInstallOneKey) {
    for (int round = 0; round < 20; ++round) {
        core_->unlock.vault_key.set(std::nullopt);
        (void)fakes_.credentials->remove(core::kVaultKeyEntry);
        const crypto::Key32 keys[] = {testing::make_key(static_cast<std::uint8_t>(2 * round)),
                                      testing::make_key(static_cast<std::uint8_t>(2 * round + 1))};
        std::atomic<bool> accepted[2] = {false, false};
        std::barrier start(2);
        {
            std::jthread first([&] {
                start.arrive_and_wait();
                accepted[0] = accept_vault_key(*core_, keys[0]);
            });
            std::jthread second([&] {
                start.arrive_and_wait();
                accepted[1] = accept_vault_key(*core_, keys[1]);
            });
        }
        // Comparing the two flags as unequal requires that exactly one acceptance succeeded.
        ASSERT_NE(accepted[0].load(), accepted[1].load()) << round;
        const crypto::Key32& winner = accepted[0] ? keys[0] : keys[1];
        ASSERT_TRUE(key_in_memory());
        EXPECT_TRUE(crypto::constant_time_equal(key_in_memory()->span(), winner.span())) << round;
        EXPECT_EQ(fakes_.credentials->get(core::kVaultKeyEntry), base64(winner)) << round;
    }
}

TEST_F(AcceptKeyTest, TheKeyringDecidesWhenNothingIsInMemory) {
    const struct Case {
        const char* what;
        std::function<void(testing::FakeCredentialStore&, const crypto::Key32&)> arrange;
        bool accepted;
        bool stored;       // the candidate was written to "vault-key"
        bool unconfirmed;  // accepted on trust: the keyring could not say
    } cases[] = {
        {"same key stored",
         [](auto& store, const auto& key) { store.put(core::kVaultKeyEntry, base64(key)); }, true, false,
         false},
        {"another key stored",
         [](auto& store, const auto&) { store.put(core::kVaultKeyEntry, base64(testing::make_key(9))); },
         false, false, false},
        {"nothing stored", [](auto&, const auto&) {}, true, true, false},
        // A read error is not "no entry": the entry may hold the real key, so it is never replaced.
        {"keyring failing", [](auto& store, const auto&) { store.fail(Op::read, core::kVaultKeyEntry); },
         true, false, true},
        {"31 bytes stored",
         [](auto& store, const auto&) { store.put(core::kVaultKeyEntry, base64(std::string(31, 'k'))); },
         true, false, true},
        {"not Base64 stored", [](auto& store, const auto&) { store.put(core::kVaultKeyEntry, "?"); }, true,
         false, true},
    };
    // A fresh directory, fakes and Core for each case, so `wrote` and the unconfirmed flag reflect
    // only this case's call.
    for (const Case& c : cases) {
        testing::TempDir dir;
        testing::FakeServices fakes;
        auto core = testing::make_fake_core(fakes, dir);
        c.arrange(*fakes.credentials, key_);
        // The entry as it was, to show that it is left untouched whenever the candidate was not
        // written.
        const auto before = fakes.credentials->get(core::kVaultKeyEntry);
        EXPECT_EQ(accept_vault_key(*core, key_), c.accepted) << c.what;
        EXPECT_EQ(core->unlock.vault_key.get().has_value(), c.accepted) << c.what;
        EXPECT_EQ(fakes.credentials->wrote(core::kVaultKeyEntry), c.stored) << c.what;
        if (!c.stored) {
            EXPECT_EQ(fakes.credentials->get(core::kVaultKeyEntry), before) << c.what;
        }
        EXPECT_EQ(core->unlock.vault_key_unconfirmed.load(), c.unconfirmed) << c.what;
    }
}

// The key goes in with the list it opens; a key held already is only compared, so what the list
// in memory holds (items under work, say) is never rebuilt under it.
TEST_F(AcceptKeyTest, LoadsTheListWithTheKeyAndOnlyComparesAKeyHeld) {
    // A list is saved under the key, which is in the keyring but not in memory. Accepting the key
    // loads that list. A later acceptance of the same key returns true and leaves the busy set as
    // it was, and a different key is refused.
    core::Entry entry;
    entry.id = "v-0123456789abcdef";
    entry.path = "/home/u/a.txt.krv";
    entry.name = "a.txt";
    core::VaultState saved;
    saved.entries = {entry};
    ASSERT_TRUE(vault::save_vault_list(saved, core_->data_dir, key_));
    fakes_.credentials->put(core::kVaultKeyEntry, base64(key_));
    core_->unlock.vault_key.set(std::nullopt);

    ASSERT_TRUE(accept_vault_key(*core_, key_));
    EXPECT_EQ(core_->vault.state.with([](const core::VaultState& state) { return state.entries; }),
              saved.entries);

    core_->vault.state.with([](core::VaultState& state) { state.busy = {"v-0123456789abcdef"}; });
    ASSERT_TRUE(accept_vault_key(*core_, key_));
    EXPECT_FALSE(accept_vault_key(*core_, other_key_));
    EXPECT_EQ(core_->vault.state.with([](const core::VaultState& state) { return state.busy; }),
              std::set<std::string>{"v-0123456789abcdef"});
}

// Someone at the desk while the keyring cannot be read: they swap "recovery.wrap" for a wrap of
// their own key under their own recovery key. They get in (whoever can write the data folder
// can end the program too), but their key is stored nowhere, nothing new is stored under it,
// and the owner's PIN works again once the keyring answers.
class UnreadableKeyringTest : public UnlockTest {
  protected:
    // The recovery key under which the swapped-in wrap holds other_key_.
    static constexpr std::string_view kIntruderKey = "ZZZZ9999ZZZZ9999ZZZZ9999";

    // The keyring holds the owner's key and the PIN wraps it. The recovery file is replaced with a
    // wrap of other_key_ under kIntruderKey.
    UnreadableKeyringTest() {
        store_pin(key_);
        EXPECT_TRUE(core::store_credential(*fakes_.credentials, core::kVaultKeyEntry, key_.span()));
        show_main();
        set_intruder_photo(false);
        // The intruder's wrap in place of the owner's.
        EXPECT_TRUE(
            krvault::write_atomic(core::recovery_wrap_path(core_->data_dir), wrap(other_key_, kIntruderKey)));
    }

    // Recovery with the swapped wrap grants and installs other_key_, but the keyring entry is left
    // as it was. Changing the PIN and regenerating recovery are refused while the key is
    // unconfirmed. Finally the session is locked again for the next step.
    void intruder_gets_in() {
        const auto stored = fakes_.credentials->get(core::kVaultKeyEntry);
        EXPECT_EQ(answered(verify_recovery(open({}), kIntruderKey)), result(true, nullptr).dump());
        ASSERT_TRUE(key_in_memory());
        EXPECT_TRUE(crypto::constant_time_equal(key_in_memory()->span(), other_key_.span()));
        EXPECT_EQ(fakes_.credentials->get(core::kVaultKeyEntry), stored) << "never written over";
        // What would make new copies under the key refuses it while the keyring cannot vouch for it.
        EXPECT_EQ(answered(call("change_pin", {{"pin", "739164"}})),
                  "error: " + std::string(core::kUnconfirmedVaultKey));
        EXPECT_EQ(answered(call("regenerate_recovery", Json::object())),
                  "error: " + std::string(core::kUnconfirmedVaultKey));
        core_->unlock.unlocked = false;
    }
};

// Once the keyring reads again, the owner's PIN replaces the intruder's key in memory with the
// keyring's. This clears the unconfirmed flag, and vault_key_to_store_under returns a key.
TEST_F(UnreadableKeyringTest, AKeyTakenOnTrustIsStoredNowhereAndGivesWayToTheKeyrings) {
    fakes_.credentials->fail(Op::read, core::kVaultKeyEntry);
    intruder_gets_in();

    fakes_.credentials->succeed();
    EXPECT_EQ(pin_answer(*this, open({})), result(true, nullptr).dump());
    ASSERT_TRUE(key_in_memory());
    EXPECT_TRUE(crypto::constant_time_equal(key_in_memory()->span(), key_.span()));
    EXPECT_FALSE(core_->unlock.vault_key_unconfirmed);
    EXPECT_EQ(fakes_.credentials->get(core::kVaultKeyEntry), base64(key_));
    EXPECT_TRUE(core::vault_key_to_store_under(*core_)) << "the key is confirmed now";
}

// An entry that reads but does not decode cannot confirm any key. The owner's PIN is therefore
// taken on trust as well, the flag stays up, and the damaged text stays in the keyring.
TEST_F(UnreadableKeyringTest, ADamagedEntryIsNeverReplacedAndTheOwnerStillGetsIn) {
    fakes_.credentials->put(core::kVaultKeyEntry, "not Base64!");
    intruder_gets_in();
    // The owner's PIN copy still reads: the owner is let in on trust as well, and the damaged
    // entry is left as it is.
    EXPECT_EQ(pin_answer(*this, open({})), result(true, nullptr).dump());
    ASSERT_TRUE(key_in_memory());
    EXPECT_TRUE(crypto::constant_time_equal(key_in_memory()->span(), key_.span()));
    EXPECT_TRUE(core_->unlock.vault_key_unconfirmed);
    EXPECT_EQ(fakes_.credentials->get(core::kVaultKeyEntry), "not Base64!");
}

// With a vault list on this computer, a key taken without the keyring must open it: the
// intruder's own key opens nothing here, while the owner's still does.
TEST_F(UnreadableKeyringTest, AKeyThatDoesNotOpenTheVaultListIsRefused) {
    core::VaultState owners;
    owners.entries.resize(1);
    owners.entries[0].id = "v-0123456789abcdef";
    ASSERT_TRUE(vault::save_vault_list(owners, core_->data_dir, key_));
    core_->unlock.vault_key.set(std::nullopt);
    fakes_.credentials->fail(Op::read, core::kVaultKeyEntry);

    EXPECT_EQ(json_of(verify_recovery(open({}), kIntruderKey))["reason"], "wrongKey");
    EXPECT_FALSE(key_in_memory());
    EXPECT_FALSE(core_->unlock.unlocked);

    EXPECT_EQ(pin_answer(*this, open({})), result(true, nullptr).dump());
    ASSERT_TRUE(key_in_memory());
    EXPECT_TRUE(crypto::constant_time_equal(key_in_memory()->span(), key_.span()));
    EXPECT_TRUE(core_->unlock.vault_key_unconfirmed);
    EXPECT_EQ(core_->vault.state.with([](const core::VaultState& state) { return state.entries.size(); }),
              1u);
}

// After the keyring recovers, the intruder's next recovery attempt is answered wrongKey. The key
// in memory is then the keyring's key_, and the session stays locked.
TEST_F(UnreadableKeyringTest, AKeyringThatAnswersAgainRefusesTheIntrudersNextTry) {
    fakes_.credentials->fail(Op::read, core::kVaultKeyEntry);
    intruder_gets_in();
    fakes_.credentials->succeed();
    EXPECT_EQ(json_of(verify_recovery(open({}), kIntruderKey))["reason"], "wrongKey");
    ASSERT_TRUE(key_in_memory());
    EXPECT_TRUE(crypto::constant_time_equal(key_in_memory()->span(), key_.span()));
    EXPECT_FALSE(core_->unlock.unlocked);
}

}  // namespace
}  // namespace kelvaris::unlock
