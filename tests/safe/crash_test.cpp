// Crash safety of the Safe's store: saving the index, finishing a new Safe, a re-set after a
// recovery (with files, logins and an earlier re-set whose re-keying had not finished), and the
// re-keying pass resumed by an opening. Each runs in a child process that ends abruptly (killed,
// or a modelled power cut) right before its k-th disk step, for every k until the run gets
// through. Then: exactly the old or the new answers open the Safe; one more opening under that key
// shows every login and file with its bytes, nothing twice and nothing "recovered", and ends the
// rotation.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/codec.hpp"
#include "crypto/random.hpp"
#include "safe/gate.hpp"
#include "safe/keys.hpp"
#include "store_fixture.hpp"
#include "support/crash_harness.hpp"
#include "support/fake_core.hpp"

namespace kelvaris::safe::testing {
namespace {

using kelvaris::testing::make_key;
using kelvaris::testing::random_string;
using krvault::testing::Crash;
using krvault::testing::CrashScratch;
using krvault::testing::CrashSetting;

// More crash points than any run of these small Safes has.
constexpr int kCrashPointLimit = 1000;
// Used as the header id, as the Safe id bound into every wrapped key and as the pending setup's
// Safe id, so every header and setup in these runs names the same Safe.
constexpr std::string_view kSafeId = "0123456789abcdef01234567";
// Written into each header that header_for builds and set as core's kdf_defaults in run, so
// headers the test builds and headers finish_setup writes use the same parameters.
constexpr core::KdfParams kCheapKdf{8, 1, 1};

// The four disk-writing operations a crash case drives; prepare, run and check each switch on it.
enum class Operation : std::uint8_t { save_index, new_safe, reset, resumed_pass };

// One test parameter: which operation runs in the child, and whether the child is killed or meets
// the modelled power cut.
struct CrashCase {
    Operation operation;
    Crash crash;
};

// Gives the name for both the gtest printout and the instance name; the return after the switch is
// reached only for a value outside the four enumerators.
std::string_view operation_name(Operation operation) {
    switch (operation) {
        case Operation::save_index:
            return "SaveIndex";
        case Operation::new_safe:
            return "NewSafe";
        case Operation::reset:
            return "ReSet";
        case Operation::resumed_pass:
            return "ResumedPass";
    }
    return "";
}

// gtest finds this by argument-dependent lookup to print a parameter in failure messages, e.g.
// "ReSet, power loss"; a kill case prints the bare name.
void PrintTo(const CrashCase& c, std::ostream* os) {
    *os << operation_name(c.operation) << (c.crash == Crash::power_loss ? ", power loss" : "");
}

// Builds each instance's name suffix, e.g. ResumedPassPowerLoss, adding text only for power loss;
// each operation and crash pair occurs once in every_case, so the names stay unique.
std::string case_name(const ::testing::TestParamInfo<CrashCase>& param) {
    return std::string(operation_name(param.param.operation)) +
           (param.param.crash == Crash::power_loss ? "PowerLoss" : "");
}

// Leaves the reason on stderr, where the child's output shows it, and returns false so a caller
// can write "ok ? true : failed_because(...)".
bool failed_because(const char* why) {
    std::fprintf(stderr, "the run got through wrong: %s\n", why);
    return false;
}

// Question, answer and toys are fixed here, so the old and new answer sets differ by their
// password alone.
SafeSecrets answers(std::string_view password) {
    SafeSecrets secrets;
    secrets.password = crypto::SecretString(password);
    secrets.question = 3;
    secrets.answer = crypto::SecretString(std::string_view("a red bicycle"));
    secrets.toys = {4, 9, 16};
    return secrets;
}

// The header that the answers open to the key on this device.
core::Header header_for(const SafeSecrets& secrets, const DeviceKey& device, const crypto::Key32& key) {
    // The key is wrapped under the answers, the device key's first half and kSafeId; without a
    // header no case can go on, hence the abort.
    auto wrapped = wrap_safe_key(secrets, first_half(device), kSafeId, kCheapKdf, key);
    if (!wrapped) std::abort();
    core::Header header;
    header.id = std::string(kSafeId);
    // The same fixed time as pending().started, so every built header is byte-for-byte repeatable.
    header.created_at = 1'700'000'000'000;
    header.kdf = kCheapKdf;
    header.salt = codec::base64_encode(wrapped->salt);
    header.wrapped_sk = codec::base64_encode(wrapped->wrapped_sk);
    // Derived from the same first half that wrapped the key, so the header matches this device.
    header.device_check = codec::base64_encode(device_check_value(first_half(device)));
    return header;
}

// The TOTP secret is kTotpSecretSize bytes all equal to seed, stored as base64, and the entry name
// comes from the same bytes; prepare uses seed 1 while the pending setup fills its secret with 2,
// so the two gates differ.
Gate gate_for(std::uint8_t seed) {
    Gate gate;
    const crypto::SecretBytes secret(kTotpSecretSize, seed);
    gate.totp_secret = crypto::SecretString(std::string_view(codec::base64_encode(secret)));
    gate.last_step = 1000;
    gate.entry = authenticator_entry_name(secret);
    return gate;
}

// Fields carry state across the three callbacks: prepare fills contents_, index_ and next_, run
// drives the operation in the child, and check compares what is on disk with them.
class SafeCrashTest : public ::testing::TestWithParam<CrashCase> {
  protected:
    // The key is made once here and its stored entry text kept, so run can give a child's fake
    // keychain the same entry and every header from header_for matches the device the child uses.
    SafeCrashTest() {
        // One device key for the parent and every child.
        kelvaris::testing::FakeCredentialStore keychain;
        auto device = get_or_create_device_key(keychain);
        if (!device) std::abort();
        device_ = *device;
        device_entry_ = keychain.get(kDeviceKeyEntry).value_or("");
    }

    Operation operation() const { return GetParam().operation; }
    fs::path root() const { return scratch_.path(); }
    fs::path folder() const { return root() / "Kelvaris Safe"; }
    fs::path plain_dir() const { return out_.path(); }

    // Writes a blob with random content whose length grows by 300 per file already stored (500,
    // then 800, then 1100), records it in contents_ under the record id, and returns a record
    // naming that blob; reusing an id overwrites its expected content.
    core::FileRec stored(const std::string& id, const std::string& rel, const crypto::Key32& key,
                         const std::string& blob) {
        const std::string content = random_string(500 + 300 * contents_.size());
        contents_[id] = content;
        put_blob(folder(), key, blob, fs::path(rel).filename().string(), content, plain_dir() / "plain");
        return file_rec(id, rel, content.size(), blob);
    }

    // The Safe as the operation finds it.
    void prepare() {
        // Empties root rather than removing it, so the scratch directory itself stays for the next
        // crash point.
        for (const auto& entry : fs::directory_iterator(root())) fs::remove_all(entry.path());
        fs::create_directories(folder());
        contents_.clear();
        index_ = core::Index{};
        switch (operation()) {
            case Operation::save_index: {
                fs::create_directories(folder() / kBlobsFolder);
                index_.items.push_back(file_item("i-01", "a.txt", {stored("f-01", "a.txt", k1_, "b1")}));
                index_.logins.push_back(login("l-01", "Mail", "first"));
                // The second save runs over an existing index, so the crash run starts from an
                // index that has already been saved over once.
                ASSERT_TRUE(save_index(folder(), k1_.span(), index_));
                ASSERT_TRUE(save_index(folder(), k1_.span(), index_));
                // next_ differs from index_ three ways: an added login, a changed first password
                // and the file item gone, so check can tell the old index from the new.
                next_ = index_;
                next_.logins.push_back(login("l-02", "Bank", "second"));
                next_.logins[0].password = crypto::SecretString(std::string_view("changed"));
                next_.items.pop_back();
                return;
            }
            // A new Safe starts from an empty folder.
            case Operation::new_safe:
                return;
            case Operation::reset:
            case Operation::resumed_pass: {
                // An earlier re-set from k0 to k1 whose pass switched one file so far.
                index_.items.push_back(file_item("i-01", "a.txt", {stored("f-01", "a.txt", k1_, "b1")}));
                // f-01 is already under k1, f-02 is under k0 and marked as moving to "t2", f-03 is
                // under k0 and not yet touched.
                core::FileRec marked = stored("f-02", "2020/b.jpg", k0_, "b2");
                marked.rotating_to = "t2";
                index_.items.push_back(file_item("i-02", "Trip",
                                                 {marked, stored("f-03", "2020/c.txt", k0_, "b3")},
                                                 core::EntryKind::folder));
                index_.logins.push_back(login("l-01", "Mail", "first"));
                index_.logins.push_back(login("l-02", "Bank", "second"));
                ASSERT_TRUE(save_index(folder(), k1_.span(), index_));
                ASSERT_TRUE(save_index(folder(), k1_.span(), index_));
                // The journal names k1 with k0 as the older key; check requires this file to be
                // gone after the next opening.
                write_journal(folder() / kRotateFile, k1_, {k0_});
                // The old answers open this header to k1, which key_by_answers checks.
                ASSERT_TRUE(write_safe_header(folder(), header_for(old_answers_, device_, k1_)));
                // Sealed with the device key's second half, the same half check later reads the
                // gate with.
                ASSERT_TRUE(write_gate(folder(), second_half(device_), gate_for(1)));
                return;
            }
        }
    }

    // The pending setup "Open my Safe" finishes: a new Safe under k2, or a re-set from k1 to k2.
    core::PendingSetup pending(bool reset) const {
        // A reset also carries k1 as the old key; the sealed header already opens to k2 under the
        // new answers.
        core::PendingSetup setup;
        setup.confirmed_step = 2000;
        setup.safe_id = std::string(kSafeId);
        setup.secret = crypto::SecretBytes(kTotpSecretSize, 2);
        setup.safe_key = k2_;
        setup.started = 1'700'000'000'000;
        setup.reset = reset;
        if (reset) setup.old_safe_key = k1_;
        setup.sealed = std::pair{header_for(new_answers_, device_, k2_), core::Kit{}};
        setup.kit_saved = true;
        return setup;
    }

    // The operation, in the child. Core is built with the hook off, so that its start is no
    // crash point.
    bool run(krvault::DiskHook hook) {
        // Clears any hook left from an earlier step before the state under test is built.
        krvault::set_disk_hook(nullptr);
        switch (operation()) {
            case Operation::save_index: {
                // Only the save itself runs with the hook on.
                krvault::set_disk_hook(hook);
                return save_index(folder(), k1_.span(), next_) ? true : failed_because("save_index failed");
            }
            case Operation::resumed_pass: {
                auto clock = std::make_shared<kelvaris::testing::FakeClock>();
                core::SafeState state(folder(), std::make_shared<kelvaris::testing::FakeCredentialStore>(),
                                      clock, core::Throttle{});
                // open_store is called with open_lock held, as check also does.
                std::lock_guard lock(state.open_lock);
                krvault::set_disk_hook(hook);
                auto opened = open_store(state, k1_, clock->now_ms());
                // Cleared at once so the child's return path adds no crash points.
                krvault::set_disk_hook(nullptr);
                return opened ? true : failed_because(opened.error().text().c_str());
            }
            case Operation::new_safe:
            case Operation::reset: {
                kelvaris::testing::FakeServices fakes;
                // The child's fake keychain gets the parent's device entry, so core finds the same
                // device key the headers were built with.
                fakes.credentials->put(kDeviceKeyEntry, device_entry_);
                core::CoreConfig config;
                config.data_dir = root() / "data";
                config.local_data_dir = root() / "local";
                config.safe_dir = folder();
                const auto core = kelvaris::testing::make_fake_core(fakes, config);
                core->safe.kdf_defaults = kCheapKdf;
                // The pending setup is installed before the hook goes on, so installing it is no
                // crash point.
                core->safe.inner.with([&](core::SafeInner& inner) {
                    inner.pending = pending(operation() == Operation::reset);
                });
                krvault::set_disk_hook(hook);
                auto finished = finish_setup(*core);
                krvault::set_disk_hook(nullptr);
                if (!finished) return failed_because(finished.error().c_str());
                // A finished setup must also have opened a session.
                const bool open = core->safe.inner.with(
                    [](const core::SafeInner& inner) { return inner.session.has_value(); });
                return open ? true : failed_because("no session");
            }
        }
        // Reached only for a value outside the four enumerators.
        return false;
    }

    // Which key the header's answers give: the old answers' or the new ones', never both.
    std::optional<crypto::Key32> key_by_answers() {
        // No readable header gives nullopt before the either-or check, which check handles for a
        // new Safe.
        auto header = read_safe_header(folder());
        if (!header) return std::nullopt;
        auto by_old = unwrap_safe_key(*header, old_answers_, first_half(device_));
        auto by_new = unwrap_safe_key(*header, new_answers_, first_half(device_));
        // Also fails when neither set opens the header, besides the caller's ASSERT.
        EXPECT_NE(by_old.has_value(), by_new.has_value()) << "the old and the new answers open it alike";
        if (by_new) {
            EXPECT_TRUE(same_key(*by_new, k2_));
            return *by_new;
        }
        if (by_old) {
            EXPECT_TRUE(same_key(*by_old, k1_));
            return *by_old;
        }
        return std::nullopt;
    }

    // Every stored file and login is there once, with its bytes, under the key.
    void expect_whole(const core::Index& index, const crypto::Key32& key) {
        // seen counts each record id's appearances; named holds every blob name the index refers
        // to.
        std::map<std::string, int> seen;
        std::set<std::string> named;
        for (const core::Item& item : index.items) {
            EXPECT_FALSE(item.recovered) << item.name << " came back as recovered";
            for (const core::FileRec& rec : item.files) {
                ++seen[rec.id];
                named.insert(rec.blob);
                EXPECT_FALSE(rec.damaged) << rec.rel;
                EXPECT_FALSE(rec.rotating_to) << rec.rel;
                const auto plain = blob_plain(folder(), key, rec.blob, plain_dir());
                // An ASSERT here ends only expect_whole, not check.
                ASSERT_TRUE(plain) << rec.rel << " does not open under the Safe's key";
                EXPECT_EQ(plain->content, contents_[rec.id]) << rec.rel << " lost its bytes";
            }
        }
        // operator[] adds a zero entry for any stored id no record names, so the size check that
        // follows fails only for record ids that were never stored.
        for (const auto& [id, content] : contents_) EXPECT_EQ(seen[id], 1) << id;
        EXPECT_EQ(seen.size(), contents_.size());
        // A blob no record names must not open under the key: the next opening would bring it back
        // a second time.
        for (const std::string& blob : blob_names(folder())) {
            if (named.contains(blob)) continue;
            EXPECT_FALSE(blob_plain(folder(), key, blob, plain_dir())) << blob << " would come back twice";
        }
    }

    // A save_index case loads the index with k1 and accepts either the old or the new one,
    // requiring the new one once the run got through; other cases find the key, open once more and
    // check everything.
    void check(int k, bool finished) {
        SCOPED_TRACE(::testing::Message() << "crash point " << k << (finished ? " (got through)" : ""));
        if (operation() == Operation::save_index) {
            auto loaded = load_index(folder(), k1_.span());
            ASSERT_TRUE(loaded) << loaded.error().text();
            // The outer result is a read success; the inner optional is empty when no index is
            // found, which fails here.
            ASSERT_TRUE(*loaded);
            const bool is_new = **loaded == next_;
            EXPECT_TRUE(is_new || **loaded == index_) << "the index is neither the old nor the new one";
            if (finished) {
                EXPECT_TRUE(is_new);
            }
            return;
        }

        std::optional<crypto::Key32> key;
        if (operation() == Operation::resumed_pass) {
            // The resumed pass keeps the answers, so the key is k1 directly.
            key = k1_;
        } else {
            key = key_by_answers();
            // A new Safe stopped before its header exists leaves nothing to open, which is
            // acceptable only if the run did not get through.
            if (operation() == Operation::new_safe && !key) {
                EXPECT_FALSE(finished) << "the finished Safe has no header";
                EXPECT_FALSE(fs::exists(folder() / kHeaderFile));
                return;
            }
            ASSERT_TRUE(key) << "neither the old nor the new answers open the Safe";
            if (finished) {
                EXPECT_TRUE(same_key(*key, k2_));
            }
        }

        auto clock = std::make_shared<kelvaris::testing::FakeClock>();
        core::SafeState state(folder(), std::make_shared<kelvaris::testing::FakeCredentialStore>(), clock,
                              core::Throttle{});
        // The lambda holds open_lock only for the opening.
        SafeResult<core::Index> opened = [&] {
            std::lock_guard lock(state.open_lock);
            return open_store(state, *key, clock->now_ms());
        }();
        ASSERT_TRUE(opened) << opened.error().text();
        // For a new Safe index_ is empty, so the opened Safe must have no logins; the other two
        // cases must keep both logins as saved.
        EXPECT_EQ(opened->logins, index_.logins);
        expect_whole(*opened, *key);
        // symlink_status makes a dangling link count as present too.
        EXPECT_FALSE(fs::exists(fs::symlink_status(folder() / kRotateFile))) << "the rotation did not end";
        EXPECT_FALSE(fs::exists(fs::symlink_status(folder() / kIndexNextFile)));
        // new_safe and reset both end with a gate, which must read under the device key's second
        // half.
        if (operation() != Operation::resumed_pass) {
            auto gate = read_gate(folder(), second_half(device_));
            EXPECT_TRUE(gate) << gate.error().text();
        }
    }

    // scratch_ holds the Safe folder for every crash point; out_ is where blobs are decrypted for
    // comparison.
    CrashScratch scratch_;
    kelvaris::testing::TempDir out_;
    DeviceKey device_;
    std::string device_entry_;
    const SafeSecrets old_answers_ = answers("old password 1");
    const SafeSecrets new_answers_ = answers("new password 2");
    // k0 is the key before the earlier re-set, k1 the current key, k2 the key the pending setup
    // installs.
    const crypto::Key32 k0_ = make_key(40);
    const crypto::Key32 k1_ = make_key(41);
    const crypto::Key32 k2_ = make_key(42);
    std::map<std::string, std::string> contents_;  // FileRec id -> content
    core::Index index_;
    core::Index next_;
};

TEST_P(SafeCrashTest, AStopAtAnyStepLeavesOneWayInAndLosesNothing) {
    const CrashSetting setting{GetParam().crash, true, root()};
    // crash_at_every_point drives prepare, run and check for each crash point up to the limit.
    const auto last = krvault::testing::crash_at_every_point(
        kCrashPointLimit, setting, [&] { prepare(); }, [&] { return run(&krvault::testing::crash_hook); },
        [&](int k, bool finished) { check(k, finished); });
    // The returned value must be present and below the limit; reaching the limit means no crash
    // point let the run finish.
    ASSERT_TRUE(last);
    EXPECT_LT(*last, kCrashPointLimit) << "the run never got through";
}

// Two crash kinds times four operations give eight cases.
std::vector<CrashCase> every_case() {
    std::vector<CrashCase> cases;
    for (const Crash crash : {Crash::kill, Crash::power_loss})
        for (const Operation operation :
             {Operation::save_index, Operation::new_safe, Operation::reset, Operation::resumed_pass})
            cases.push_back(CrashCase{operation, crash});
    return cases;
}

// Instances are named Safe/SafeCrashTest.<case_name>.
INSTANTIATE_TEST_SUITE_P(Safe, SafeCrashTest, ::testing::ValuesIn(every_case()), case_name);

}  // namespace
}  // namespace kelvaris::safe::testing
