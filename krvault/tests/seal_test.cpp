/*
 * Checks the sealed-blob format from outside. A blob is its plaintext plus 41 bytes, starts with
 * version byte 1, and carries a nonce in bytes 1 to 24 that differs between two seals of the same
 * record. Opening must give back the plaintext under the same key and purpose. Every blob that is
 * cut short, lengthened, damaged, mis-versioned or opened with the wrong key or purpose must be
 * refused with one exact error text, compared through outcome.
 */
#include "krvault/seal.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "crypto/secret.hpp"
#include "support/bytes.hpp"
#include "test_util.hpp"

namespace krvault {
namespace {

using kelvaris::crypto::Key32;
using kelvaris::testing::bytes_of;
using kelvaris::testing::make_key;
using testing::outcome;

// The purpose goes to both seal and open_sealed; the refusal cases show that another purpose, or
// an empty one, fails authentication just as a wrong key does.
constexpr std::string_view kPurpose = "Kelvaris test record v1";
// The exact text that outcome produces for every authentication failure: the error code, a colon,
// then the message.
constexpr const char* kAuthFailure =
    "corrupt: the data is damaged or has been tampered with "
    "(sealed blob failed authentication (wrong key, aad or data))";

TEST(Seal, RoundTripAndSize) {
    const Key32 key = make_key(1);
    // The sizes include an empty plaintext and one beyond 65535, so the expected length n + 41 is
    // checked at both ends; for example, 100 bytes seal to 141.
    for (const std::size_t n : {0u, 1u, 100u, 70000u}) {
        std::vector<std::uint8_t> plain(n);
        // i * 31 wraps modulo 256, so the bytes are not constant and a misplaced byte would show
        // up in the comparison.
        for (std::size_t i = 0; i < n; ++i) plain[i] = static_cast<std::uint8_t>(i * 31);
        const auto sealed = seal(key, plain, kPurpose);
        ASSERT_EQ(sealed.size(), n + 41);
        // The first byte is the format version; RefusesWhatDoesNotOpen shows that versions 0 and 2
        // are refused.
        EXPECT_EQ(sealed[0], 1);
        auto opened = open_sealed(key, sealed, kPurpose);
        ASSERT_TRUE(opened) << outcome(opened);
        EXPECT_TRUE(std::equal(opened->begin(), opened->end(), plain.begin(), plain.end()));
    }
}

TEST(Seal, TwoSealsDifferAndBothOpen) {
    const Key32 key = make_key(2);
    const auto plain = bytes_of("the same record");
    const auto a = seal(key, plain, kPurpose);
    const auto b = seal(key, plain, kPurpose);
    EXPECT_NE(a, b);
    // Compares only bytes 1 to 24, the nonce, so the test proves the nonce itself differs and not
    // just some later byte.
    EXPECT_NE(std::vector(a.begin() + 1, a.begin() + 25), std::vector(b.begin() + 1, b.begin() + 25));
    for (const auto& sealed : {a, b}) {
        auto opened = open_sealed(key, sealed, kPurpose);
        ASSERT_TRUE(opened) << outcome(opened);
        EXPECT_TRUE(std::equal(opened->begin(), opened->end(), plain.begin(), plain.end()));
    }
}

TEST(Seal, RefusesWhatDoesNotOpen) {
    const Key32 key = make_key(3);
    const auto good = seal(key, bytes_of("record"), kPurpose);
    const auto empty = seal(key, {}, kPurpose);

    struct Case {
        const char* name;
        std::vector<std::uint8_t> sealed;
        Key32 key;
        std::string purpose;
        std::string expected;
    };
    // Flips the lowest bit of one byte in a copy; at index 0 of the empty blob this turns version
    // 1 into 0.
    const auto changed = [](std::vector<std::uint8_t> b, std::size_t at) {
        b[at] ^= 0x01;
        return b;
    };
    // Version 2 is set directly, because changed only flips the lowest bit and so cannot turn 1
    // into 2.
    std::vector<std::uint8_t> version2 = empty;
    version2[0] = 2;
    const std::string too_short =
        "corrupt: the data is damaged or has been tampered with (sealed blob too short)";
    // The length check comes before the version check and before authentication. Any blob under 41
    // bytes reports too short, even a real blob cut by one byte. A blob with one byte appended
    // passes that check and then fails authentication.
    const std::vector<Case> cases{
        {"nothing", {}, key, std::string(kPurpose), too_short},
        {"40 bytes", std::vector<std::uint8_t>(40, 1), key, std::string(kPurpose), too_short},
        {"40 bytes of a real blob", std::vector(empty.begin(), empty.end() - 1), key, std::string(kPurpose),
         too_short},
        {"version 2", version2, key, std::string(kPurpose),
         "unsupported_version: unsupported format version 2"},
        {"version 0", changed(empty, 0), key, std::string(kPurpose),
         "unsupported_version: unsupported format version 0"},
        {"other purpose version", good, key, "Kelvaris test record v2", kAuthFailure},
        {"empty purpose", good, key, "", kAuthFailure},
        {"wrong key", good, make_key(4), std::string(kPurpose), kAuthFailure},
        {"nonce changed", changed(good, 1), key, std::string(kPurpose), kAuthFailure},
        {"ciphertext changed", changed(good, 25), key, std::string(kPurpose), kAuthFailure},
        {"tag changed", changed(good, good.size() - 1), key, std::string(kPurpose), kAuthFailure},
        {"byte appended",
         [&] {
             auto b = good;
             b.push_back(0);
             return b;
         }(),
         key, std::string(kPurpose), kAuthFailure},
        {"empty plaintext, wrong key", empty, make_key(5), std::string(kPurpose), kAuthFailure},
    };
    for (const Case& c : cases)
        EXPECT_EQ(outcome(open_sealed(c.key, c.sealed, c.purpose)), c.expected) << c.name;

    // The empty plaintext that failed above under a wrong key opens here under the right key to an
    // empty result, so empty input is not refused as such.
    auto opened = open_sealed(key, empty, kPurpose);
    ASSERT_TRUE(opened) << outcome(opened);
    EXPECT_TRUE(opened->empty());
}

}  // namespace
}  // namespace krvault
