// What every platform::CredentialStore must do. The environment gives:
//   std::shared_ptr<platform::CredentialStore> open();
//       a handle on this case's keyring: every handle from one environment sees the same
//       entries, as a later start of the program sees what an earlier one wrote, and nothing
//       of any other case
//   std::shared_ptr<platform::CredentialStore> open_failing(std::string_view entry);
//       a handle on which every call about `entry` fails, as with a keyring that cannot be reached
//   std::shared_ptr<platform::CredentialStore> open_unanswering();
//       a handle, with a short bound, on a keyring service that takes every call and never
//       answers it
// A secret is any sequence of bytes a std::string_view holds, NUL and bytes that are not UTF-8
// included: a backend stores bytes, never a C string, and gives back exactly what it was given.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "contract/contract.hpp"
#include "platform/credential_store.hpp"

namespace kelvaris::contract {

// The program's own entry names; some end as others do.
inline const std::vector<std::string> kEntryNames = {
    "vault-key",     "pin-wrapped-vault-key", "recovery-wrapped-vault-key",
    "attempt-guard", "safe-device",           "safe-attempt-guard",
};

// What a read gave, as text a failure can show: "none", "error: ...", or the secret's size
// and whether it is the one expected - never the secret itself.
inline std::string read_outcome(platform::CredentialStore& store, std::string_view entry,
                                std::optional<std::string_view> expected = std::nullopt) {
    auto read = store.read(entry);
    if (!read) return "error: " + read.error();
    if (!*read) return "none";
    const std::string_view secret = (*read)->view();
    if (expected && secret == *expected) return "the secret written";
    return "a secret of " + std::to_string(secret.size()) + " bytes";
}

inline std::string outcome(const Expected<void, std::string>& done) {
    return done ? "done" : "error: " + done.error();
}

template <class Environment>
class CredentialStoreContract : public ContractTest<Environment> {};

TYPED_TEST_SUITE_P(CredentialStoreContract);

TYPED_TEST_P(CredentialStoreContract, AnEntryNeverWrittenReadsAsNone) {
    const auto store = this->env_.open();
    for (const auto& entry : kEntryNames) EXPECT_EQ(read_outcome(*store, entry), "none") << entry;
}

TYPED_TEST_P(CredentialStoreContract, AWrittenSecretReadsBackExactly) {
    std::string every_byte;
    for (int byte = 0; byte < 256; ++byte) every_byte += static_cast<char>(byte);
    std::string long_secret;
    for (int i = 0; long_secret.size() < 64 * 1024; ++i) long_secret += std::to_string(i) + ":";
    struct Case {
        const char* what;
        std::string secret;
    };
    const Case cases[] = {
        {"Base64 text, as the program stores its values", "q83vASNFZ4mrze8BI0VniavN7wEjRWeJq83vASNFZ4k="},
        {"empty, which is not the same as none", ""},
        {"one character", "x"},
        {"text beyond ASCII", "pässwörd € 日本 😀"},
        {"spaces and line breaks at both ends", " \n\ta b\r\n "},
        {"NUL bytes inside and at the end", std::string("a\0b\0", 4)},
        {"every byte value", every_byte},
        {"64 KiB", long_secret},
    };
    const auto store = this->env_.open();
    for (const auto& [what, secret] : cases) {
        ASSERT_EQ(outcome(store->write("vault-key", secret)), "done") << what;
        EXPECT_EQ(read_outcome(*store, "vault-key", secret), "the secret written") << what;
    }
}

TYPED_TEST_P(CredentialStoreContract, AWriteReplacesWhatTheEntryHeld) {
    struct Case {
        const char* what;
        std::string first;
        std::string then;
    };
    const Case cases[] = {
        {"a shorter secret", "a much longer secret than the next", "short"},
        {"a longer secret", "short", "a much longer secret than the one before"},
        {"an empty secret", "something", ""},
        {"a secret where it was empty", "", "something"},
        {"the same secret again", "same", "same"},
    };
    const auto store = this->env_.open();
    for (const auto& [what, first, then] : cases) {
        ASSERT_EQ(outcome(store->write("attempt-guard", first)), "done") << what;
        ASSERT_EQ(outcome(store->write("attempt-guard", then)), "done") << what;
        EXPECT_EQ(read_outcome(*store, "attempt-guard", then), "the secret written") << what;
    }
}

TYPED_TEST_P(CredentialStoreContract, ARemovedEntryReadsAsNoneAndRemovingItAgainSucceeds) {
    const auto store = this->env_.open();
    ASSERT_EQ(outcome(store->write("pin-wrapped-vault-key", "secret")), "done");
    EXPECT_EQ(outcome(store->remove("pin-wrapped-vault-key")), "done");
    EXPECT_EQ(read_outcome(*store, "pin-wrapped-vault-key"), "none");
    EXPECT_EQ(outcome(store->remove("pin-wrapped-vault-key")), "done");
    EXPECT_EQ(outcome(store->remove("safe-device")), "done") << "an entry never written";
    // A removed entry can be written again.
    ASSERT_EQ(outcome(store->write("pin-wrapped-vault-key", "again")), "done");
    EXPECT_EQ(read_outcome(*store, "pin-wrapped-vault-key", "again"), "the secret written");
}

TYPED_TEST_P(CredentialStoreContract, EntriesAreIndependent) {
    const auto store = this->env_.open();
    auto secret_of = [](const std::string& entry) { return "secret of " + entry; };
    for (const auto& entry : kEntryNames) ASSERT_EQ(outcome(store->write(entry, secret_of(entry))), "done");
    ASSERT_EQ(outcome(store->write("vault-key", "replaced")), "done");
    ASSERT_EQ(outcome(store->remove("attempt-guard")), "done");
    for (const auto& entry : kEntryNames) {
        if (entry == "attempt-guard") {
            EXPECT_EQ(read_outcome(*store, entry), "none") << entry;
            continue;
        }
        const std::string secret = entry == "vault-key" ? "replaced" : secret_of(entry);
        EXPECT_EQ(read_outcome(*store, entry, secret), "the secret written") << entry;
    }
}

TYPED_TEST_P(CredentialStoreContract, AnotherHandleSeesTheSameEntries) {
    const auto first = this->env_.open();
    ASSERT_EQ(outcome(first->write("recovery-wrapped-vault-key", "kept")), "done");
    const auto later = this->env_.open();
    EXPECT_EQ(read_outcome(*later, "recovery-wrapped-vault-key", "kept"), "the secret written");
    ASSERT_EQ(outcome(later->remove("recovery-wrapped-vault-key")), "done");
    EXPECT_EQ(read_outcome(*first, "recovery-wrapped-vault-key"), "none");
}

TYPED_TEST_P(CredentialStoreContract, AFailureIsAnErrorThatNeverShowsTheSecret) {
    const std::string secret = "correct horse battery staple";
    const auto store = this->env_.open_failing("safe-device");
    // A store that cannot answer must not pass for one without the entry.
    const auto read = store->read("safe-device");
    ASSERT_FALSE(read) << "a read that failed gave " << (*read ? "a secret" : "none");
    EXPECT_FALSE(read.error().empty());
    const auto written = store->write("safe-device", secret);
    ASSERT_FALSE(written);
    EXPECT_FALSE(written.error().empty());
    EXPECT_EQ(written.error().find(secret), std::string::npos) << "the failure shows the secret";
    const auto removed = store->remove("safe-device");
    ASSERT_FALSE(removed);
    EXPECT_FALSE(removed.error().empty());
}

// Each call ends by itself once its bound has run out (a hang is stopped by CTest's time limit),
// and says so in the words of a keyring that cannot be reached.
TYPED_TEST_P(CredentialStoreContract, ACallTheKeyringNeverAnswersEndsAsAnUnreachableKeyring) {
    const std::string secret = "correct horse battery staple";
    const auto store = this->env_.open_unanswering();
    const auto read = store->read("vault-key");
    const std::string read_error = read ? std::string("none") : read.error();
    const auto written = store->write("attempt-guard", secret);
    const std::string write_error = written ? std::string("done") : written.error();
    const auto removed = store->remove("pin-wrapped-vault-key");
    const std::string remove_error = removed ? std::string("done") : removed.error();
    for (const std::string& error : {read_error, write_error, remove_error}) {
        EXPECT_TRUE(error.starts_with(platform::kNoAccessText)) << error;
        EXPECT_TRUE(platform::no_answer_in(error)) << error;
        EXPECT_EQ(error.find(secret), std::string::npos) << "the failure shows the secret";
    }
}

REGISTER_TYPED_TEST_SUITE_P(CredentialStoreContract, AnEntryNeverWrittenReadsAsNone,
                            AWrittenSecretReadsBackExactly, AWriteReplacesWhatTheEntryHeld,
                            ARemovedEntryReadsAsNoneAndRemovingItAgainSucceeds, EntriesAreIndependent,
                            AnotherHandleSeesTheSameEntries, AFailureIsAnErrorThatNeverShowsTheSecret,
                            ACallTheKeyringNeverAnswersEndsAsAnUnreachableKeyring);

}  // namespace kelvaris::contract
