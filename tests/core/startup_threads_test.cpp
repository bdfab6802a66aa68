/*
 * Tests startup chores. is_well_formed_wrap checks a wrapped-key blob's layout and cost fields.
 * sync_recovery_mirror copies the recovery.wrap file into a credential store as base64 under
 * "recovery-wrapped-vault-key"; it keeps the stored copy when the file is damaged and removes a
 * stale entry when writing fails. Core runs that mirror only once its meta file exists.
 * sweep_temp_files sets a flag after the last folder, and wait_for_temp_sweep polls that flag.
 */
#include "core/startup_threads.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "base/codec.hpp"
#include "core/credentials.hpp"
#include "core/meta.hpp"
#include "krvault/key.hpp"
#include "support/fake_clock.hpp"
#include "support/fake_core.hpp"
#include "support/fake_credential_store.hpp"
#include "support/temp_dir.hpp"

namespace kelvaris::core {
namespace {

using namespace std::chrono_literals;
using testing::FakeCredentialStore;

// Wraps a key whose first byte is fill under the passcode "123456" at the cost {8, 1, 1}.
// std::abort ends the run on failure, because gtest's ASSERT macros need a void function.
krvault::WrappedKey wrapped(std::uint8_t fill) {
    crypto::Key32 key;
    key[0] = fill;
    auto blob = krvault::wrap_key_with_cost(key.span(), "123456", {8, 1, 1});
    if (!blob) std::abort();
    return *blob;
}

std::string text(std::span<const std::uint8_t> bytes) {
    return {bytes.begin(), bytes.end()};
}
std::string b64(std::span<const std::uint8_t> bytes) {
    return codec::base64_encode(bytes);
}

// Writes value little-endian over four bytes from offset at, so 64 at offset 14 sets byte 14 to
// 0x40 and bytes 15 to 17 to zero.
void put_u32(std::string& bytes, std::size_t at, std::uint32_t value) {
    for (std::size_t i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>(value >> (8 * i));
}

TEST(WellFormedWrap, AcceptsAWrappedKeyAndRefusesEveryDamage) {
    const std::string good = text(wrapped(1));
    EXPECT_TRUE(is_well_formed_wrap(crypto::as_bytes(good)));

    struct Case {
        const char* what;
        std::string bytes;
    };
    // The magic is the first four bytes, the version is byte 4 and the KDF is byte 5; a change to
    // any of them, any change in length, or plain text is refused.
    std::vector<Case> cases = {
        {"empty", ""},
        {"cut short", good.substr(0, 105)},
        {"one byte more", good + "x"},
        {"other magic", "KRW2" + good.substr(4)},
        {"version 2", good.substr(0, 4) + '\x02' + good.substr(5)},
        {"another KDF", good.substr(0, 5) + '\x02' + good.substr(6)},
        {"text", std::string(106, 'a')},
    };
    std::string too_much_memory = good;
    // Memory, passes and lanes sit as 32-bit fields at offsets 6, 10 and 14; the case calls
    // 2*1024*1024 = 2,097,152 "2 GiB", so the memory field counts KiB.
    put_u32(too_much_memory, 6, 2u * 1024 * 1024);
    cases.push_back({"2 GiB of memory", too_much_memory});
    std::string no_passes = good;
    put_u32(no_passes, 10, 0);
    cases.push_back({"no passes", no_passes});
    std::string many_lanes = good;
    put_u32(many_lanes, 14, 64);
    cases.push_back({"64 lanes", many_lanes});
    for (const Case& c : cases) EXPECT_FALSE(is_well_formed_wrap(crypto::as_bytes(c.bytes))) << c.what;
}

class RecoveryMirror : public testing::TempDirTest {
  protected:
    // The path comes from recovery_wrap_path, so the test uses the same location as the code, and
    // writing creates missing parent folders first.
    std::filesystem::path file() const { return recovery_wrap_path(dir_.path()); }
    void write_recovery_file(std::string_view bytes) {
        std::filesystem::create_directories(file().parent_path());
        testing::write_file(file(), bytes);
    }

    FakeCredentialStore store_;
};

TEST_F(RecoveryMirror, AMissingFileLeavesTheEntryAlone) {
    store_.put("recovery-wrapped-vault-key", "kept");
    sync_recovery_mirror(file(), store_);
    // With no file, the store is not even read.
    EXPECT_TRUE(store_.calls().empty());
    EXPECT_EQ(store_.get("recovery-wrapped-vault-key"), "kept");
}

TEST_F(RecoveryMirror, AMissingOrDifferentEntryBecomesTheFilesBytes) {
    const auto blob = wrapped(1);
    write_recovery_file(text(blob));
    for (const char* before : {"", "stale", "AAAA"}) {
        // An empty before means no entry exists; whatever is stored, even another valid blob as
        // below, is replaced by the file's bytes in base64.
        if (*before) store_.put("recovery-wrapped-vault-key", before);
        sync_recovery_mirror(file(), store_);
        EXPECT_EQ(store_.get("recovery-wrapped-vault-key"), b64(blob)) << before;
    }
    const auto other = wrapped(2);
    store_.put("recovery-wrapped-vault-key", b64(other));
    sync_recovery_mirror(file(), store_);
    EXPECT_EQ(store_.get("recovery-wrapped-vault-key"), b64(blob));
}

TEST_F(RecoveryMirror, AnEqualEntryIsNotWrittenAgain) {
    const auto blob = wrapped(1);
    write_recovery_file(text(blob));
    store_.put("recovery-wrapped-vault-key", b64(blob));
    sync_recovery_mirror(file(), store_);
    // A matching entry makes no write call.
    EXPECT_FALSE(store_.wrote("recovery-wrapped-vault-key"));
}

TEST_F(RecoveryMirror, ADamagedFileNeverReplacesTheGoodCopy) {
    const auto good = wrapped(1);
    store_.put("recovery-wrapped-vault-key", b64(good));
    std::string damaged = text(good);
    damaged.resize(50);  // a write cut short
    write_recovery_file(damaged);

    ::testing::internal::CaptureStderr();
    // The 50-byte file fails the well-formed check, so the stored copy is kept and one line
    // reports this.
    sync_recovery_mirror(file(), store_);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "recovery data: recovery.wrap is damaged; the keychain copy is kept\n");
    EXPECT_FALSE(store_.wrote("recovery-wrapped-vault-key"));
    EXPECT_EQ(store_.get("recovery-wrapped-vault-key"), b64(good));
}

TEST_F(RecoveryMirror, AFailedStoreRemovesTheStaleEntry) {
    write_recovery_file(text(wrapped(1)));
    store_.put("recovery-wrapped-vault-key", b64(wrapped(2)));
    store_.fail(FakeCredentialStore::Op::write, "recovery-wrapped-vault-key",
                "Platform secure storage failure: 5");

    ::testing::internal::CaptureStderr();
    // After the failed write, the old entry holding a different blob is removed, so no copy
    // disagreeing with the file remains; the store's message is quoted.
    sync_recovery_mirror(file(), store_);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "recovery data: no keychain copy (keychain: Platform secure storage failure: 5)\n");
    EXPECT_FALSE(store_.get("recovery-wrapped-vault-key"));
}

// A keyring that did not answer the mirror's read is not asked again to write or remove it.
TEST_F(RecoveryMirror, AKeyringThatDoesNotAnswerIsLeftAlone) {
    write_recovery_file(text(wrapped(1)));
    // After the read times out, nothing is printed and no write or remove follows; the recorded
    // calls hold only that read.
    store_.stop_answering(std::chrono::milliseconds(1));

    ::testing::internal::CaptureStderr();
    sync_recovery_mirror(file(), store_);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(store_.calls(), (std::vector<FakeCredentialStore::Call>{
                                  {FakeCredentialStore::Op::read, "recovery-wrapped-vault-key"}}));
}

// Core starts the mirror check only once setup is done.
TEST_F(RecoveryMirror, CoreStartsTheCheckOnlyAfterSetup) {
    const auto blob = wrapped(1);
    testing::FakeServices fakes;
    const auto data = dir_ / "data";
    std::filesystem::create_directories(recovery_wrap_path(data).parent_path());
    testing::write_file(recovery_wrap_path(data), text(blob));

    // Without meta, the startup threads finish without mirroring; once save_meta records setup, a
    // new Core with the same fakes copies the file.
    testing::make_fake_core(fakes, dir_)->join_startup_threads();
    EXPECT_FALSE(fakes.credentials->get("recovery-wrapped-vault-key"));

    ASSERT_TRUE(save_meta(data, Meta{1, 1, std::nullopt, 0}));
    testing::make_fake_core(fakes, dir_)->join_startup_threads();
    EXPECT_EQ(fakes.credentials->get("recovery-wrapped-vault-key"), b64(blob));
}

TEST(TempSweep, SweepsEachFolderInOrderThenSetsTheFlag) {
    std::vector<std::filesystem::path> swept;
    std::atomic<bool> done{false};
    const std::vector<std::filesystem::path> folders{"/a", "/b/c", "/d"};
    // The callback checks that the flag is still false during each sweep, so it is set only after
    // the last folder; an empty list sets it without any callback.
    sweep_temp_files(folders, done, [&](const std::filesystem::path& folder) {
        EXPECT_FALSE(done.load());
        swept.push_back(folder);
    });
    EXPECT_EQ(swept, folders);
    EXPECT_TRUE(done.load());

    std::atomic<bool> done_at_once{false};
    sweep_temp_files({}, done_at_once, [](const auto&) { FAIL(); });
    EXPECT_TRUE(done_at_once.load());
}

TEST(TempSweep, AWorkerWaitsForTheSweepEvery20MsAtMost120Seconds) {
    testing::FakeClock clock;
    std::atomic<bool> done{true};
    // A flag already set returns at once, with no sleep.
    wait_for_temp_sweep(done, clock);
    EXPECT_TRUE(clock.sleeps().empty());

    done = false;
    int sleeps = 0;
    // done turns true during the third sleep, and exactly three 20 ms sleeps are recorded, so the
    // flag is checked after each sleep.
    clock.on_sleep([&] {
        if (++sleeps == 3) done = true;
    });
    wait_for_temp_sweep(done, clock);
    EXPECT_EQ(clock.sleeps(), (std::vector<std::chrono::milliseconds>{20ms, 20ms, 20ms}));

    testing::FakeClock slow;
    std::atomic<bool> never{false};
    const auto started = slow.monotonic();
    // With the flag never set, the wait stops after 120 s on the fake clock: 120 s / 20 ms = 6000
    // sleeps.
    wait_for_temp_sweep(never, slow);
    EXPECT_EQ(slow.monotonic() - started, 120s);
    EXPECT_EQ(slow.sleeps().size(), 6000u);
}

}  // namespace
}  // namespace kelvaris::core
