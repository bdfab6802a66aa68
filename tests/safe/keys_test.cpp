// The Safe's key hierarchy: the input checks, the answer folding, the KDF bounds, the byte layouts
// of the KEK input, the wrap key and the associated data, wrapping and unwrapping, and the device
// key in the keyring (a fake one here; keyring_test.cpp runs the real one).
#include "safe/keys.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "crypto/argon2.hpp"
#include "crypto/hash.hpp"
#include "keys_support.hpp"
#include "safe/contexts.hpp"
#include "safe/unicode.hpp"
#include "support/bytes.hpp"
#include "support/fake_credential_store.hpp"

namespace kelvaris::safe {
namespace {

using testing::kCheapKdf;
using testing::make_device_key;
using testing::make_secrets;

// Folds a result without a value into one string, "ok" or the error's text, so each table row can
// compare a single expected text.
std::string outcome(const SafeResult<void>& result) {
    return result ? "ok" : result.error().text();
}

// Derives with the cheap settings unless others are given; on success the 32-byte KEK comes back
// as 64 hex characters, on failure as "error: " and the text, so a refusal shows up in the
// comparison instead of stopping the test.
std::string kek_hex(const SafeSecrets& secrets, const std::array<std::uint8_t, 16>& salt,
                    const core::KdfParams& params = kCheapKdf) {
    auto kek = derive_kek(secrets, salt, params);
    return kek ? kelvaris::testing::hex(kek->span()) : "error: " + kek.error().text();
}

// The table pins both the rules and their order: password, then question (11 is accepted, 12 is
// not), then answer, then toys (0 to 24 and all different; 25 gets the same message as a repeat).
TEST(SafeKeys, InputChecksInOrder) {
    struct Case {
        SafeSecrets secrets;
        std::string expected;
    };
    const Case cases[] = {
        {make_secrets(), "ok"},
        {make_secrets(""), "Enter your password."},
        {make_secrets(" "), "ok"},  // a password is never trimmed
        {make_secrets("pw", 11), "ok"},
        {make_secrets("pw", 12), "Pick a question from the list."},
        {make_secrets("pw", 3, ""), "Type the answer to your question."},
        {make_secrets("pw", 3, " \t\u00a0\u3000 "), "Type the answer to your question."},
        {make_secrets("pw", 3, "x", {0, 24, 12}), "ok"},
        {make_secrets("pw", 3, "x", {3, 3, 9}), "Pick three different toys."},
        {make_secrets("pw", 3, "x", {3, 9, 3}), "Pick three different toys."},
        {make_secrets("pw", 3, "x", {3, 7, 25}), "Pick three different toys."},
        // The first failed check is the one reported.
        {make_secrets("", 12, "", {1, 1, 1}), "Enter your password."},
        {make_secrets("pw", 12, "", {1, 1, 1}), "Pick a question from the list."},
        {make_secrets("pw", 0, " ", {1, 1, 1}), "Type the answer to your question."},
    };
    for (const auto& c : cases) {
        // The password and answer are streamed so that a failing row can be found in the output.
        EXPECT_EQ(outcome(check_unlock_input(c.secrets)), c.expected)
            << c.secrets.password.view() << " / " << c.secrets.answer.view();
    }
}

// Folding lowers case, trims, and collapses any run of whitespace (CR LF, paragraph separator,
// next line, no-break space) into one space; compatibility forms such as full-width letters and
// the "fi" ligature become plain letters, and a combining accent is composed.
TEST(SafeKeys, AnswerFolding) {
    struct Case {
        std::string_view answer;
        std::string_view normalised;
    };
    const Case cases[] = {
        {"Blue Whale", "blue whale"},
        {"  BLUE   whale \t", "blue whale"},
        {"\uff22\uff4c\uff55\uff45\u3000Whale", "blue whale"},  // full-width letters and space
        {"\u00a0blue\r\n\u2029whale\u0085", "blue whale"},
        {"\ufb01sh", "fish"},
        {"Cafe\u0301", "caf\u00e9"},
        {"\u0130stanbul", "i\u0307stanbul"},
        {"   ", ""},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(normalise_answer(c.answer).view(), c.normalised) << c.answer;
}

// One base KEK is compared against variations: the answer is folded before derivation, but the
// password is used exactly as typed apart from NFC, and question and toy order are part of the
// input.
TEST(SafeKeys, KekFoldsTheAnswerButNotThePassword) {
    // The salt is 1, 2, 3 followed by thirteen zero bytes.
    const std::array<std::uint8_t, 16> salt{1, 2, 3};
    const std::string base = kek_hex(make_secrets(), salt);
    // A failed derivation leaves the error text in base, and this size check prints it.
    ASSERT_EQ(base.size(), 64u) << base;
    struct Case {
        const char* what;
        SafeSecrets secrets;
        bool same;
    };
    const Case cases[] = {
        {"answer case", make_secrets("correct horse", 3, "BLUE whale"), true},
        {"answer spaces", make_secrets("correct horse", 3, "  Blue \t  Whale "), true},
        {"answer full width", make_secrets("correct horse", 3, "\uff22\uff4c\uff55\uff45 \uff37hale"), true},
        {"password NFC", make_secrets("correct horse"), true},
        {"password case", make_secrets("Correct horse"), false},
        {"password spaces", make_secrets("correct  horse"), false},
        {"password trailing space", make_secrets("correct horse "), false},
        {"other answer", make_secrets("correct horse", 3, "Blue Whales"), false},
        {"other question", make_secrets("correct horse", 4), false},
        {"toys reversed", make_secrets("correct horse", 3, "Blue Whale", {9, 7, 3}), false},
        {"toys turned", make_secrets("correct horse", 3, "Blue Whale", {7, 3, 9}), false},
    };
    for (const auto& c : cases) EXPECT_EQ(kek_hex(c.secrets, salt) == base, c.same) << c.what;
    // The password is brought to NFC, so its two spellings are one.
    EXPECT_EQ(kek_hex(make_secrets("Cafe\u0301"), salt), kek_hex(make_secrets("Caf\u00e9"), salt));
    // Other salt or settings, other KEK.
    EXPECT_NE(kek_hex(make_secrets(), {9}), base);
    // Only the memory setting differs here, 16 KiB instead of 8.
    EXPECT_NE(kek_hex(make_secrets(), salt, {16, 1, 1}), base);
}

// The expected input is built by hand: the prefix, a four-byte length with its low byte first, the
// NFC password, one byte for the question, the folded answer with the same kind of length, then
// the three toy bytes in picked order.
TEST(SafeKeys, KekInputLayout) {
    // The Argon2 input as the format lays it out, built here by hand.
    const SafeSecrets secrets = make_secrets("Cafe\u0301", 11, "  \uff21nswer  Two ", {24, 0, 5});
    std::vector<std::uint8_t> input(kKekPrefix.begin(), kKekPrefix.end());
    // NFC turns "e" plus a combining acute into one two-byte character, so the password is 5 bytes
    // and its length bytes are 5, 0, 0, 0.
    const std::string password = "Caf\u00e9";
    // The full-width A and the spaces fold away, leaving 10 bytes.
    const std::string answer = "answer two";
    input.insert(input.end(), {static_cast<std::uint8_t>(password.size()), 0, 0, 0});
    input.insert(input.end(), password.begin(), password.end());
    input.push_back(11);
    input.insert(input.end(), {static_cast<std::uint8_t>(answer.size()), 0, 0, 0});
    input.insert(input.end(), answer.begin(), answer.end());
    input.insert(input.end(), {24, 0, 5});
    const std::array<std::uint8_t, 16> salt{7, 7, 7};
    // Two sets of settings show that memory, passes and lanes all reach Argon2 unchanged.
    for (const core::KdfParams params : {core::KdfParams{8, 1, 1}, core::KdfParams{64, 2, 3}}) {
        std::array<std::uint8_t, 32> expected{};
        // The reference Argon2id computes the 32 bytes the code under test must produce from the
        // same input and salt.
        ASSERT_TRUE(crypto::argon2id_reference(expected, input, salt, {params.m_kib, params.t, params.p}));
        EXPECT_EQ(kek_hex(secrets, salt, params), kelvaris::testing::hex(expected)) << params.p;
    }
}

// The accepted range the rows pin: passes 1 to 16, lanes 1 to 4, memory at most 1,048,576 KiB and
// at least 8 KiB per lane (31 KiB with four lanes fails, 32 passes).
TEST(SafeKeys, KdfBoundsAreCheckedBeforeAnyDerivation) {
    struct Case {
        core::KdfParams params;
        bool accepted;
    };
    const Case cases[] = {
        {{8, 1, 1}, true},       {{7, 1, 1}, false},       {{31, 1, 4}, false},
        {{32, 1, 4}, true},      {{40, 1, 5}, false},      {{8, 1, 0}, false},
        {{8, 0, 1}, false},      {{8, 16, 1}, true},       {{8, 17, 1}, false},
        {{1048576, 1, 1}, true}, {{1048577, 1, 1}, false}, {{0xffffffff, 4, 1}, false},
        {{262144, 4, 1}, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(
            outcome(check_kdf_params(c.params)),
            c.accepted ? "ok" : "The Safe's data could not be read: the Safe's KDF settings are out of range")
            << c.params.m_kib << " " << c.params.t << " " << c.params.p;
    }
    // Refused before the input checks and before memory is asked for: these would need 4 GiB.
    const std::array<std::uint8_t, 16> salt{};
    // The empty password would fail the input checks, yet the settings error is the one returned,
    // so the bounds are checked first.
    EXPECT_EQ(kek_hex(make_secrets(""), salt, {0xffffffff, 16, 1}),
              "error: The Safe's data could not be read: the Safe's KDF settings are out of range");
    // With valid settings, derive_kek still runs the input checks and returns their message.
    EXPECT_EQ(kek_hex(make_secrets("pw", 3, "x", {1, 1, 2}), salt), "error: Pick three different toys.");
}

// The wrap key is HKDF-SHA256 over the 32-byte KEK followed by the device key's first 32 bytes,
// with no salt and the wrap-key label as info.
TEST(SafeKeys, WrapKeyDeviceCheckAndAssociatedDataLayouts) {
    const crypto::Key32 kek = kelvaris::testing::make_key(1);
    const DeviceKey device = make_device_key(100);
    std::vector<std::uint8_t> ikm(kek.span().begin(), kek.span().end());
    // Only the first half of the 64-byte device key goes into the wrap key.
    ikm.insert(ikm.end(), device.data(), device.data() + 32);
    std::array<std::uint8_t, 32> wrap{};
    ASSERT_TRUE(crypto::hkdf_sha256(wrap, ikm, {}, crypto::as_bytes(kWrapKeyLabel)));
    EXPECT_EQ(kelvaris::testing::hex(derive_wrap_key(kek, first_half(device)).span()),
              kelvaris::testing::hex(wrap));
    // A zero-filled salt is the same as none.
    const std::array<std::uint8_t, 32> zeros{};
    ASSERT_TRUE(crypto::hkdf_sha256(wrap, ikm, zeros, crypto::as_bytes(kWrapKeyLabel)));
    EXPECT_EQ(kelvaris::testing::hex(derive_wrap_key(kek, first_half(device)).span()),
              kelvaris::testing::hex(wrap));

    // The device check is 16 bytes of HKDF over the first half alone, so a header can hold it
    // without revealing the wrap key's input.
    std::array<std::uint8_t, 16> check{};
    ASSERT_TRUE(crypto::hkdf_sha256(check, first_half(device), {}, crypto::as_bytes(kDeviceCheckLabel)));
    EXPECT_EQ(device_check_value(first_half(device)), check);
    // The second half starts at byte 32, and with seed 100 that byte is 100 + 32 = 132.
    EXPECT_EQ(second_half(device)[0], 132);

    const std::array<std::uint8_t, 16> salt{0xaa, 0xbb};
    // Associated data: the prefix, a zero byte, the id's bytes ("ab12" is 61 62 31 32), a zero
    // byte, the 16-byte salt, then memory, passes and lanes as four bytes each, low byte first, so
    // 0x01020304 is written 04 03 02 01.
    const auto aad = wrapped_key_aad("ab12", salt, {0x01020304, 4, 1});
    EXPECT_EQ(kelvaris::testing::hex(aad), kelvaris::testing::hex(crypto::as_bytes(kWrappedKeyPrefix)) +
                                               "00" + "61623132" + "00" + "aabb0000000000000000000000000000" +
                                               "04030201" + "04000000" + "01000000");
}

TEST(SafeKeys, UnwrapOpensOnlyWithEverythingAlike) {
    const SafeSecrets secrets = make_secrets();
    const DeviceKey device = make_device_key(1);
    const crypto::Key32 safe_key = kelvaris::testing::make_key(42);
    const core::Header header = testing::make_header(secrets, device, safe_key);
    // Ninety-six Base64 characters are 72 bytes, the only length that opens; the 71- and 73-byte
    // rows below are refused.
    EXPECT_EQ(testing::base64(codec::base64_decode(header.wrapped_sk).value()).size(), 96u);

    // The answer is typed with other spaces and case, and still opens because it folds to the same
    // text.
    const auto opened =
        unwrap_safe_key(header, make_secrets("correct horse", 3, " blue  WHALE"), first_half(device));
    ASSERT_TRUE(opened) << opened.error().text();
    EXPECT_EQ(kelvaris::testing::hex(opened->span()), kelvaris::testing::hex(safe_key.span()));

    // Truncates the decoded bytes or pads them with zeros and encodes them again, so the field is
    // valid Base64 of the wrong length.
    const auto with_bytes = [&](std::size_t size) {
        core::Header changed = header;
        auto bytes = codec::base64_decode(header.wrapped_sk).value();
        bytes.resize(size, 0);
        changed.wrapped_sk = testing::base64(bytes);
        return changed;
    };
    // Applies one change to a copy, leaving the shared header untouched for the other rows.
    const auto changed = [&](auto change) {
        core::Header copy = header;
        change(copy);
        return copy;
    };
    const std::string wrong = "One or more answers are wrong.";
    struct Case {
        const char* what;
        core::Header header;
        SafeSecrets secrets;
        DeviceKey device;
        std::string expected;
    };
    // Every mismatch in secrets, device, id, settings, salt or wrapped length gives the same
    // message, which does not say which input was wrong; only undecodable fields, bad settings and
    // bad input get messages of their own.
    const Case cases[] = {
        {"wrong password", header, make_secrets("correct horsE"), device, wrong},
        {"wrong answer", header, make_secrets("correct horse", 3, "Grey Whale"), device, wrong},
        {"wrong toy order", header, make_secrets("correct horse", 3, "Blue Whale", {7, 3, 9}), device, wrong},
        {"other device", header, secrets, make_device_key(2), wrong},
        {"other id", changed([](core::Header& h) { h.id = "0123456789abcdef01234568"; }), secrets, device,
         wrong},
        {"other settings", changed([](core::Header& h) { h.kdf.t = 2; }), secrets, device, wrong},
        {"other salt",
         changed([](core::Header& h) { h.salt = testing::base64(std::array<std::uint8_t, 16>{}); }), secrets,
         device, wrong},
        {"wrapped key of 71 bytes", with_bytes(71), secrets, device, wrong},
        {"wrapped key of 73 bytes", with_bytes(73), secrets, device, wrong},
        {"wrapped key of 0 bytes", with_bytes(0), secrets, device, wrong},
        {"wrapped key not Base64", changed([](core::Header& h) { h.wrapped_sk.back() = '!'; }), secrets,
         device, "The Safe's data could not be read: safe.json: wrapped key"},
        {"salt not Base64", changed([](core::Header& h) { h.salt = "AAAA AAAA"; }), secrets, device,
         "The Safe's data could not be read: safe.json: salt"},
        {"salt of 15 bytes",
         changed([](core::Header& h) { h.salt = testing::base64(std::array<std::uint8_t, 15>{}); }), secrets,
         device, "The Safe's data could not be read: safe.json: salt"},
        {"settings out of range", changed([](core::Header& h) { h.kdf.p = 5; }), secrets, device,
         "The Safe's data could not be read: the Safe's KDF settings are out of range"},
        {"bad input", header, make_secrets(""), device, "Enter your password."},
    };
    for (const auto& c : cases) {
        // Each row's own device key is halved, so the other-device row differs only there.
        const auto result = unwrap_safe_key(c.header, c.secrets, first_half(c.device));
        EXPECT_EQ(result ? "opened" : result.error().text(), c.expected) << c.what;
    }
}

// Two wraps of the same key under the same secrets must differ in salt and in the first 24 bytes
// of the wrapped key.
TEST(SafeKeys, EachWrappingHasItsOwnSaltAndNonce) {
    const crypto::Key32 safe_key = kelvaris::testing::make_key(5);
    const DeviceKey device = make_device_key(9);
    const auto a = wrap_safe_key(make_secrets(), first_half(device), "id", kCheapKdf, safe_key);
    const auto b = wrap_safe_key(make_secrets(), first_half(device), "id", kCheapKdf, safe_key);
    ASSERT_TRUE(a && b);
    EXPECT_NE(a->salt, b->salt);
    EXPECT_NE(std::vector(a->wrapped_sk.begin(), a->wrapped_sk.begin() + 24),
              std::vector(b->wrapped_sk.begin(), b->wrapped_sk.begin() + 24));
    // Errors of the derivation come back as they are.
    const auto refused = wrap_safe_key(make_secrets(), first_half(device), "id", {8, 1, 2}, safe_key);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), SafeError::unreadable("the Safe's KDF settings are out of range"));
}

// ---- the device key ---------------------------------------------------------------------------

class SafeDeviceKey : public ::testing::Test {
  protected:
    // Writes size bytes of 0x5a as valid Base64, an entry that decodes but has the wrong length.
    void put_bytes(std::size_t size) {
        std::vector<std::uint8_t> bytes(size, 0x5a);
        store_->put(kDeviceKeyEntry, testing::base64(bytes));
    }
    // The Base64 text a header's device check would hold for this key.
    std::string check_text(const DeviceKey& key) {
        return testing::base64(device_check_value(first_half(key)));
    }
    // "key <hex of the first byte>", "none", or the error's text.
    template <class Result>
    static std::string describe(const Result& result) {
        if (!result) return result.error().text();
        // The branch is chosen at compile time, because the optional branch would not compile for
        // a plain key.
        if constexpr (std::is_same_v<std::decay_t<decltype(*result)>, DeviceKey>) {
            return "key " + kelvaris::testing::hex(result->span());
        } else {
            return *result ? "key " + kelvaris::testing::hex((*result)->span()) : "none";
        }
    }

    // Held through a shared pointer so a test can swap in a fresh store between cases.
    std::shared_ptr<kelvaris::testing::FakeCredentialStore> store_ =
        std::make_shared<kelvaris::testing::FakeCredentialStore>();
};

// Reading and checking differ on a damaged entry: reading reports it as damaged, while checking
// answers "none", as for another computer; a failing store is an error for both.
TEST_F(SafeDeviceKey, ReadAndCheckOfEachKindOfEntry) {
    using Op = kelvaris::testing::FakeCredentialStore::Op;
    const DeviceKey key = make_device_key(7);
    const std::string key_text = "key " + kelvaris::testing::hex(key.span());
    const std::string damaged = "Keychain: the Safe's device key in the keychain is damaged";
    struct Case {
        const char* what;
        std::function<void()> arrange;
        std::string read;
        std::string checked;
    };
    const Case cases[] = {
        {"no entry", [] {}, "none", "none"},
        {"the key", [&] { store_->put(kDeviceKeyEntry, testing::base64(key.span())); }, key_text, key_text},
        {"63 bytes", [&] { put_bytes(63); }, damaged, "none"},
        {"65 bytes", [&] { put_bytes(65); }, damaged, "none"},
        {"not Base64", [&] { store_->put(kDeviceKeyEntry, "not base64!"); }, damaged, "none"},
        {"not UTF-8", [&] { store_->put(kDeviceKeyEntry, "\xff\xfe"); }, damaged, "none"},
        // A keyring that fails is never taken for another computer.
        {"store fails",
         [&] {
             store_->put(kDeviceKeyEntry, testing::base64(key.span()));
             // The entry exists, but reads of it are made to fail with this text, which comes back
             // after the "Keychain: " prefix.
             store_->fail(Op::read, kDeviceKeyEntry,
                          "Couldn't access platform secure storage: the keyring is locked");
         },
         "Keychain: Couldn't access platform secure storage: the keyring is locked",
         "Keychain: Couldn't access platform secure storage: the keyring is locked"},
    };
    for (const auto& c : cases) {
        // A fresh store per row, so entries and failures from earlier rows do not carry over.
        store_ = std::make_shared<kelvaris::testing::FakeCredentialStore>();
        c.arrange();
        EXPECT_EQ(describe(read_device_key(*store_)), c.read) << c.what;
        EXPECT_EQ(describe(check_device(*store_, check_text(key))), c.checked) << c.what;
    }
}

// Only the exact 16 decoded bytes of this key's check match; a different key, 15 or 17 bytes,
// broken Base64 or an empty string all answer "none".
TEST_F(SafeDeviceKey, CheckMatchesOnlyTheSixteenBytesOfThisKey) {
    const DeviceKey key = make_device_key(7);
    store_->put(kDeviceKeyEntry, testing::base64(key.span()));
    const std::string right = check_text(key);
    const auto bytes = codec::base64_decode(right).value();
    const std::vector<std::uint8_t> longer = [&] {
        auto more = bytes;
        more.push_back(0);
        return more;
    }();
    struct Case {
        std::string device_check;
        bool matches;
    };
    // Sixteen bytes encode to 24 characters ending in padding, so the 23-character prefix is no
    // longer valid Base64.
    const Case cases[] = {
        {right, true},
        {check_text(make_device_key(8)), false},
        {testing::base64(std::span(bytes).first(15)), false},
        {testing::base64(longer), false},
        {right.substr(0, 23), false},  // not Base64
        {right + " ", false},
        {"", false},
        {"!!!!!!!!!!!!!!!!!!!!!!!!", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(describe(check_device(*store_, c.device_check)) != "none", c.matches) << c.device_check;
    }
    // Text that is not Base64 decodes to no bytes, which then match nothing.
    EXPECT_TRUE(decode_device_check("not base64").empty());
    EXPECT_EQ(decode_device_check(right), bytes);
}

// The first call writes a 64-byte key as Base64, and the second returns that same key instead of
// making another.
TEST_F(SafeDeviceKey, GetOrCreateMakesOneKeyAndKeepsIt) {
    const auto made = get_or_create_device_key(*store_);
    ASSERT_TRUE(made) << made.error().text();
    ASSERT_TRUE(store_->get(kDeviceKeyEntry));
    EXPECT_EQ(codec::base64_decode(*store_->get(kDeviceKeyEntry)).value().size(), 64u);
    const auto again = get_or_create_device_key(*store_);
    ASSERT_TRUE(again);
    EXPECT_EQ(kelvaris::testing::hex(again->span()), kelvaris::testing::hex(made->span()));
    EXPECT_EQ(describe(check_device(*store_, check_text(*made))),
              "key " + kelvaris::testing::hex(made->span()));

    // A damaged entry is reported, never replaced by a new key.
    put_bytes(63);
    EXPECT_EQ(describe(get_or_create_device_key(*store_)),
              "Keychain: the Safe's device key in the keychain is damaged");
    // The damaged entry is still there unchanged, so the user's old key material is not lost.
    EXPECT_EQ(codec::base64_decode(*store_->get(kDeviceKeyEntry)).value().size(), 63u);
}

TEST_F(SafeDeviceKey, GetOrCreateFailures) {
    using Op = kelvaris::testing::FakeCredentialStore::Op;
    // A refused write is returned with the "Keychain: " prefix instead of handing back a key that
    // was never stored.
    store_->fail(Op::write, kDeviceKeyEntry, "write refused");
    EXPECT_EQ(describe(get_or_create_device_key(*store_)), "Keychain: write refused");
    store_ = std::make_shared<kelvaris::testing::FakeCredentialStore>();
    // A failing read stops the call before any key is made.
    store_->fail(Op::read, kDeviceKeyEntry, "read refused");
    EXPECT_EQ(describe(get_or_create_device_key(*store_)), "Keychain: read refused");
    EXPECT_FALSE(store_->wrote(kDeviceKeyEntry)) << "nothing is written over an entry that could not be read";

    // A keyring that takes the key but does not keep it.
    class Forgetful final : public platform::CredentialStore {
      public:
        Expected<std::optional<crypto::SecretString>, std::string> read(std::string_view) override {
            return std::optional<crypto::SecretString>{};
        }
        Expected<void, std::string> write(std::string_view, std::string_view) override { return {}; }
        Expected<void, std::string> remove(std::string_view) override { return {}; }
    } forgetful;
    EXPECT_EQ(describe(get_or_create_device_key(forgetful)),
              "Keychain: the keychain did not keep the Safe's device key");
}

}  // namespace
}  // namespace kelvaris::safe
