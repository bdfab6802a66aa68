// Reading the program's keyring entries: what a stored text turns into.
#include "core/credentials.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "support/fake_credential_store.hpp"

namespace kelvaris::core {
namespace {

std::string load_outcome(platform::CredentialStore& store) {
    auto loaded = load_credential(store, kAttemptGuardEntry);
    if (!loaded) return "error: " + loaded.error();
    if (!*loaded) return "none";
    return std::to_string((*loaded)->size()) + " bytes";
}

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

TEST(LoadCredential, AStoreFailureIsAnErrorNotNone) {
    testing::FakeCredentialStore store;
    store.fail(testing::FakeCredentialStore::Op::read, kAttemptGuardEntry,
               "Couldn't access platform secure storage: the keyring is locked");
    EXPECT_EQ(load_outcome(store),
              "error: keychain: Couldn't access platform secure storage: the keyring is locked");
}

}  // namespace
}  // namespace kelvaris::core
