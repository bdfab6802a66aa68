/*
 * Checks the hash module against known answers: SHA-1 and SHA-256 of a short text, SHA-256 of
 * empty input, HMAC over SHA-1, SHA-256 and SHA-512, and hkdf_sha256 with and without salt and
 * info. It also checks that hkdf_sha256 refuses an output longer than HKDF allows.
 */
#include "crypto/hash.hpp"

#include <gtest/gtest.h>

#include "support/bytes.hpp"

namespace kelvaris::crypto {
namespace {

using kelvaris::testing::bytes_of;
using kelvaris::testing::hex;
using kelvaris::testing::unhex;

TEST(HashTest, DigestsOfAbc) {
    EXPECT_EQ(hex(sha1(bytes_of("abc"))), "a9993e364706816aba3e25717850c26c9cd0d89d");
    EXPECT_EQ(hex(sha256(bytes_of("abc"))),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(hex(sha256({})), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

// One HMAC check: the algorithm, key, message and the expected tag in lowercase hex.
struct HmacCase {
    HashAlgorithm algorithm;
    std::vector<std::uint8_t> key;
    std::vector<std::uint8_t> data;
    const char* mac;
};

TEST(HashTest, HmacVectorsOfRfc2202AndRfc4231) {
    // key131 is longer than the 64-byte SHA-256 block, so HMAC must hash the key before using it.
    const std::vector<std::uint8_t> key20(20, 0x0b), key131(131, 0xaa);
    const auto hi = unhex("4869205468657265");  // "Hi There"
    const auto jefe = unhex("4a656665");        // "Jefe"
    const auto what = bytes_of("what do ya want for nothing?");
    // Copied into vectors because HmacCase holds its key and data as vectors.
    const std::vector<std::uint8_t> want(what.begin(), what.end());
    const auto big_key_text = bytes_of("Test Using Larger Than Block-Size Key - Hash Key First");
    const std::vector<std::uint8_t> big(big_key_text.begin(), big_key_text.end());
    const HmacCase cases[] = {
        {HashAlgorithm::sha1, key20, hi, "b617318655057264e28bc0b6fb378c8ef146be00"},
        {HashAlgorithm::sha1, jefe, want, "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79"},
        {HashAlgorithm::sha256, key20, hi,
         "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
        {HashAlgorithm::sha256, jefe, want,
         "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
        {HashAlgorithm::sha256, key131, big,
         "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
        {HashAlgorithm::sha512, key20, hi,
         "87aa7cdea5ef619d4ff0b4241a1d6cb02379f4e2ce4ec2787ad0b30545e17cdedaa833b7d6b8a702038b274eaea3f4e4"
         "be9d914eeb61f1702e696c203a126854"},
        {HashAlgorithm::sha512, jefe, want,
         "164b7a7bfcf819e2e395fbe73b56e0a387bd64222e831fd610270cd7ea2505549758bf75c05a994a6d034f65f8f0e6fd"
         "caeab1a34d4a6b4b636e070a38bce737"},
    };
    for (const HmacCase& c : cases) {
        const SecretBytes mac = hmac(c.algorithm, c.key, c.data);
        EXPECT_EQ(hex(mac), c.mac);
    }
}

TEST(HashTest, HkdfVectorsOfRfc5869) {
    // 42 bytes is more than one 32-byte SHA-256 output, so the expand step runs twice and the
    // second block is cut to 10 bytes.
    std::vector<std::uint8_t> okm(42);
    ASSERT_TRUE(hkdf_sha256(okm, std::vector<std::uint8_t>(22, 0x0b), unhex("000102030405060708090a0b0c"),
                            unhex("f0f1f2f3f4f5f6f7f8f9")));
    EXPECT_EQ(hex(okm),
              "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865");

    // Case 3: no salt and no info.
    ASSERT_TRUE(hkdf_sha256(okm, std::vector<std::uint8_t>(22, 0x0b), {}, {}));
    // okm is reused, so this matches only if hkdf_sha256 overwrote all 42 bytes.
    EXPECT_EQ(hex(okm),
              "8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d9d201395faa4b61a96c8");

    // HKDF-SHA256 can produce at most 255 blocks of 32 bytes, 8160 bytes in all; one byte more
    // must be refused.
    std::vector<std::uint8_t> too_long(255 * 32 + 1);
    EXPECT_FALSE(hkdf_sha256(too_long, std::vector<std::uint8_t>(22, 0x0b), {}, {}));
}

}  // namespace
}  // namespace kelvaris::crypto
