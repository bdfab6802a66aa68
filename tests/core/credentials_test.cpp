// Reading the program's keyring entries: what a stored text turns into.
#include "core/credentials.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/codec.hpp"
#include "support/fake_credential_store.hpp"
#include "support/temp_dir.hpp"

namespace kelvaris::core {
namespace {

using Op = testing::FakeCredentialStore::Op;
using Bytes = std::vector<std::uint8_t>;

class CredentialsTest : public testing::TempDirTest {
  public:  // the cases' arrangements reach in
    // Stores the bytes as Base64 text, the form load_credential decodes. Cases that need
    // undecodable text call store_->put directly instead.
    void put(std::string_view entry, const Bytes& bytes) { store_->put(entry, codec::base64_encode(bytes)); }
    void write(std::string_view relative, std::string_view content) {
        // Makes the parent folders first, so a nested path such as keys/recovery.wrap can be
        // written into the fresh temporary folder.
        std::filesystem::create_directories((dir_ / relative).parent_path());
        testing::write_file(dir_ / relative, content);
    }

    // Held by shared_ptr so the table-driven test can swap in a fresh store before each case,
    // dropping the previous case's entries and injected failures.
    std::shared_ptr<testing::FakeCredentialStore> store_ = std::make_shared<testing::FakeCredentialStore>();
};

// Preference order: with nothing stored the result is nullopt; the keyring mirror alone is
// returned as is; once the file exists, its bytes win over the mirror's {1, 2}.
TEST_F(CredentialsTest, TheRecoveryCopyIsTheFileElseTheKeyringsMirror) {
    EXPECT_EQ(load_recovery_wrap(dir_.path(), *store_), std::nullopt);
    put(kRecoveryWrapEntry, {1, 2});
    EXPECT_EQ(load_recovery_wrap(dir_.path(), *store_), (Bytes{1, 2}));
    write("keys/recovery.wrap", "KRW1");
    EXPECT_EQ(load_recovery_wrap(dir_.path(), *store_), (Bytes{'K', 'R', 'W', '1'}));

    // Neither readable: none.
    std::filesystem::remove(recovery_wrap_path(dir_.path()));
    // A folder in the file's place makes the file unreadable without being absent, and the
    // injected read failure makes the mirror unreadable. Both failures end in nullopt, not an
    // error.
    std::filesystem::create_directory(recovery_wrap_path(dir_.path()));
    store_->fail(Op::read, kRecoveryWrapEntry);
    EXPECT_EQ(load_recovery_wrap(dir_.path(), *store_), std::nullopt);
}

// Unlike the recovery copy, the result separates the cases: a missing entry is a value holding
// nullopt, while a store failure is an error carrying the store's text behind a "keychain: "
// prefix.
TEST_F(CredentialsTest, ThePinCopyIsReadFromItsEntry) {
    EXPECT_EQ(load_pin_wrap(*store_).value(), std::nullopt);
    put(kPinWrapEntry, {9, 8, 7});
    EXPECT_EQ(load_pin_wrap(*store_).value(), (Bytes{9, 8, 7}));
    store_->fail(Op::read, kPinWrapEntry, "Platform secure storage failure: test");
    EXPECT_EQ(load_pin_wrap(*store_).error(), "keychain: Platform secure storage failure: test");
}

// Each case starts from an empty keyring and an empty folder, and vault_exists reports a vault by
// returning the refusal text, otherwise nullopt. A key counts only at 32 bytes, so 31 does not. A
// damaged or unreadable key entry counts as no vault. The recovery mirror alone does not count,
// while the recovery file or vault.sealed counts even when empty.
TEST_F(CredentialsTest, AnEarlierVaultIsItsKeyItsRecoveryFileOrItsList) {
    struct Case {
        const char* what;
        std::function<void(CredentialsTest&)> arrange;
        bool exists;
    };
    const Case cases[] = {
        {"nothing", [](CredentialsTest&) {}, false},
        {"the vault key", [](CredentialsTest& t) { t.put(kVaultKeyEntry, Bytes(32, 1)); }, true},
        {"a key of the wrong length", [](CredentialsTest& t) { t.put(kVaultKeyEntry, Bytes(31, 1)); }, false},
        {"a damaged key entry", [](CredentialsTest& t) { t.store_->put(kVaultKeyEntry, "not base64!"); },
         false},
        {"a keyring that fails",
         [](CredentialsTest& t) {
             t.put(kVaultKeyEntry, Bytes(32, 1));
             t.store_->fail(Op::read, kVaultKeyEntry);
         },
         false},
        {"the recovery file", [](CredentialsTest& t) { t.write("keys/recovery.wrap", ""); }, true},
        {"the recovery mirror alone", [](CredentialsTest& t) { t.put(kRecoveryWrapEntry, {1}); }, false},
        {"the vault list", [](CredentialsTest& t) { t.write("vault.sealed", ""); }, true},
    };
    for (const Case& c : cases) {
        // Reset the store and the files each case may plant, so no case sees another's entries,
        // files or failures.
        store_ = std::make_shared<testing::FakeCredentialStore>();
        std::filesystem::remove_all(dir_ / "keys");
        std::filesystem::remove(dir_ / "vault.sealed");
        c.arrange(*this);
        const auto found = vault_exists(dir_.path(), *store_);
        EXPECT_EQ(found.has_value(), c.exists) << c.what;
        if (found) {
            EXPECT_EQ(*found,
                      "EXISTING_VAULT: Kelvaris already has a vault on this computer. Restore it with your "
                      "recovery "
                      "key (or PIN) instead of starting over \u2014 a new vault would make your locked files "
                      "unreadable.");
        }
    }
}

// Turns load_credential's three outcomes (error, no entry, bytes) into one comparable string.
std::string load_outcome(platform::CredentialStore& store) {
    auto loaded = load_credential(store, kAttemptGuardEntry);
    if (!loaded) return "error: " + loaded.error();
    if (!*loaded) return "none";
    return std::to_string((*loaded)->size()) + " bytes";
}

// The UTF-8 check runs before Base64 decoding. The trailing \xc3 is a lead byte with no
// continuation byte, and Base64 needs its padding: ten characters without "=" are refused. Eight
// valid characters give 6 bytes, since every 4 characters make 3 bytes.
TEST(LoadCredential, ChecksTheStoredTextBeforeDecodingIt) {
    struct Case {
        const char* what;
        std::optional<std::string> stored;
        std::string expected;
    };
    const Case cases[] = {
        {"no entry", std::nullopt, "none"},
        {"Base64", "c2VjcmV0", "6 bytes"},
        {"empty", "", "0 bytes"},
        {"not UTF-8", "c2Vj\xff\xfe", "error: keychain: Data is not UTF-8 encoded"},
        {"a cut-off character", "c2VjcmV0\xc3", "error: keychain: Data is not UTF-8 encoded"},
        {"not Base64", "not base64!", "error: keychain entry is damaged: not valid Base64 text"},
        {"without its padding", "c2VjcmV0MQ", "error: keychain entry is damaged: not valid Base64 text"},
    };
    for (const auto& [what, stored, expected] : cases) {
        testing::FakeCredentialStore store;
        if (stored) store.put(kAttemptGuardEntry, *stored);
        EXPECT_EQ(load_outcome(store), expected) << what;
    }
}

// A failing read must come back as an error, so a locked keyring is never taken for a missing
// entry.
TEST(LoadCredential, AStoreFailureIsAnErrorNotNone) {
    testing::FakeCredentialStore store;
    store.fail(testing::FakeCredentialStore::Op::read, kAttemptGuardEntry,
               "Couldn't access platform secure storage: the keyring is locked");
    EXPECT_EQ(load_outcome(store),
              "error: keychain: Couldn't access platform secure storage: the keyring is locked");
}

}  // namespace
}  // namespace kelvaris::core
