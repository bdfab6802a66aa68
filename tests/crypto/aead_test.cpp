/*
 * Checks the XChaCha20-Poly1305 functions aead_encrypt and aead_decrypt, and the reusable
 * XChaCha20Poly1305 object, in four ways: a fixed known-answer vector, byte equality with
 * libsodium over many sizes, rejection after any single-bit change, and one cipher reused across
 * changing nonces with input and output in the same buffer. Sealed output is the ciphertext
 * followed by a 16-byte tag, so its length is the plaintext length plus 16. The fixed helper turns
 * the test's byte vectors into the fixed-extent key and nonce spans the API takes.
 */
#include "crypto/aead.hpp"

#include <gtest/gtest.h>
#include <sodium.h>

#include "support/bytes.hpp"

namespace kelvaris::crypto {
namespace {

using kelvaris::testing::bytes_of;
using kelvaris::testing::random_buffer;
using kelvaris::testing::unhex;

// Views the first N bytes of v as a span of static extent; v must hold at least N bytes, and every
// caller here passes 32-byte keys and 24-byte nonces.
template <std::size_t N>
std::span<const std::uint8_t, N> fixed(const std::vector<std::uint8_t>& v) {
    return std::span<const std::uint8_t, N>(v.data(), N);
}

TEST(AeadTest, MatchesThePublishedXChaChaVector) {
    const auto key = unhex("808182838485868788898a8b8c8d8e8f909192939495969798999a9b9c9d9e9f");
    const auto nonce = unhex("404142434445464748494a4b4c4d4e4f5051525354555657");
    const auto aad = unhex("50515253c0c1c2c3c4c5c6c7");
    const std::string plain =
        "Ladies and Gentlemen of the class of '99: If I could offer you only one tip for the future, "
        "sunscreen would be it.";
    // The last 32 hex digits of the expected text are the 16-byte tag; the rest is the ciphertext,
    // one byte per plaintext byte.
    const auto expected = unhex(
        "bd6d179d3e83d43b9576579493c0e939572a1700252bfaccbed2902c21396cbb731c7f1b0b4aa6440bf3a82f4eda7e39"
        "ae64c6708c54c216cb96b72e1213b4522f8c9ba40db5d945b11b69b982c1bb9e3f3fac2bc369488f76b2383565d3fff9"
        "21f9664c97637da9768812f615c68b13b52e"
        "c0875924c1c7987947deafd8780acf49");

    const SecretBytes sealed = aead_encrypt(fixed<32>(key), fixed<24>(nonce), aad, bytes_of(plain));
    EXPECT_EQ(std::vector<std::uint8_t>(sealed.begin(), sealed.end()), expected);

    SecretBytes opened;
    // Decrypting the expected bytes rather than sealed tests the decrypt side on its own, even if
    // encryption went wrong above.
    ASSERT_TRUE(aead_decrypt(fixed<32>(key), fixed<24>(nonce), aad, expected, opened));
    EXPECT_EQ(std::string(opened.begin(), opened.end()), plain);
}

TEST(AeadTest, EqualsLibsodiumOnRandomInputs) {
    ASSERT_GE(sodium_init(), 0);
    // Sizes sit just below, at and just above the 16-byte Poly1305 block, the 64-byte ChaCha20
    // block and 65536, with empty input included.
    const std::size_t sizes[] = {0, 1, 15, 16, 63, 64, 65, 1000, 65535, 65536, 65537, 300000};
    for (std::size_t size : sizes) {
        const auto key = random_buffer(32);
        const auto nonce = random_buffer(24);
        // The AAD length varies with size: 0 for size 0, 30 for 1000, 61 for 65536.
        const auto aad = random_buffer(size % 97);
        const auto plain = random_buffer(size);

        // Room for the ciphertext plus the 16-byte tag that libsodium appends in combined mode.
        std::vector<std::uint8_t> reference(size + 16);
        unsigned long long reference_len = 0;
        crypto_aead_xchacha20poly1305_ietf_encrypt(reference.data(), &reference_len, plain.data(),
                                                   plain.size(), aad.data(), aad.size(), nullptr,
                                                   nonce.data(), key.data());
        ASSERT_EQ(reference_len, reference.size());

        const SecretBytes ours = aead_encrypt(fixed<32>(key), fixed<24>(nonce), aad, plain);
        EXPECT_EQ(std::vector<std::uint8_t>(ours.begin(), ours.end()), reference) << "size " << size;

        SecretBytes opened;
        ASSERT_TRUE(aead_decrypt(fixed<32>(key), fixed<24>(nonce), aad, reference, opened)) << size;
        EXPECT_EQ(std::vector<std::uint8_t>(opened.begin(), opened.end()), plain);
    }
}

TEST(AeadTest, AnyChangeFailsAuthenticationAndLeavesNoPlaintext) {
    const auto key = random_buffer(32);
    const auto nonce = random_buffer(24);
    const auto aad = random_buffer(13);
    const auto plain = random_buffer(100);
    const SecretBytes sealed = aead_encrypt(fixed<32>(key), fixed<24>(nonce), aad, plain);
    const std::vector<std::uint8_t> good(sealed.begin(), sealed.end());

    SecretBytes out;
    // Takes the vector by value, so good, aad, nonce and key stay unchanged for the next check.
    auto flipped = [](std::vector<std::uint8_t> v, std::size_t i) {
        v[i] ^= 0x01;
        return v;
    };
    EXPECT_FALSE(aead_decrypt(fixed<32>(key), fixed<24>(nonce), aad, flipped(good, 0), out));
    EXPECT_FALSE(aead_decrypt(fixed<32>(key), fixed<24>(nonce), aad, flipped(good, good.size() - 1), out));
    EXPECT_FALSE(aead_decrypt(fixed<32>(key), fixed<24>(nonce), flipped(aad, 5), good, out));
    EXPECT_FALSE(aead_decrypt(fixed<32>(key), fixed<24>(flipped(nonce, 23)), aad, good, out));
    EXPECT_FALSE(aead_decrypt(fixed<32>(flipped(key, 31)), fixed<24>(nonce), aad, good, out));
    // Fifteen bytes are shorter than the tag alone, so there is no ciphertext that could
    // authenticate.
    EXPECT_FALSE(aead_decrypt(fixed<32>(key), fixed<24>(nonce), aad, std::span(good).first(15), out));
    // out is shared by all six failing calls, so this proves none of them left plaintext behind.
    EXPECT_TRUE(out.empty());
}

TEST(AeadTest, ReusedCipherHandlesChangingNoncesAndWorksInPlace) {
    // Chunked streams share the first 16 nonce bytes; the cached subkey must follow any change.
    const auto key = random_buffer(32);
    XChaCha20Poly1305 cipher(std::span<const std::uint8_t, 32>(key.data(), 32));
    auto nonce = random_buffer(24);
    for (int round = 0; round < 4; ++round) {
        // Each XOR goes into the previous round's nonce, so every round uses a nonce different
        // from the one before.
        nonce[round % 2 == 0 ? 23 : 3] ^= 0x5a;  // vary the tail, then the HChaCha20 part
        const auto plain = random_buffer(1000);
        // The buffer holds the plaintext followed by 16 spare bytes; encrypt reads the first part
        // and writes ciphertext and tag over the whole buffer.
        std::vector<std::uint8_t> buffer(plain);
        buffer.resize(plain.size() + 16);
        ASSERT_TRUE(cipher.encrypt(fixed<24>(nonce), {}, std::span(buffer).first(plain.size()), buffer));

        // A fresh one-shot encryption with the same nonce is the reference the reused object must
        // match.
        SecretBytes reference = aead_encrypt(fixed<32>(key), fixed<24>(nonce), {}, plain);
        EXPECT_TRUE(std::equal(buffer.begin(), buffer.end(), reference.begin(), reference.end()));

        // Decryption in place: the whole sealed buffer is the input, and its first plain.size()
        // bytes receive the plaintext.
        ASSERT_TRUE(cipher.decrypt(fixed<24>(nonce), {}, buffer, std::span(buffer).first(plain.size())));
        EXPECT_TRUE(std::equal(plain.begin(), plain.end(), buffer.begin()));
    }
}

}  // namespace
}  // namespace kelvaris::crypto
