/*
 * Checks the base64, base32, lowercase hex and Z85 codecs against fixed vectors, then round-trips
 * random data of every length from 0 to 100 bytes, also comparing the secret base64 variants with
 * the plain ones. Exhaustive loops over final groups show that a decoder accepts a text only when
 * re-encoding its result gives that text back. A table of malformed texts, each tagged with its
 * reason, must be refused by every decoder, the secret base64 one included. Encoders return text,
 * while the decoders and Z85's encoder return an optional that is empty on refusal.
 */
#include "base/codec.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "crypto/secret_codec.hpp"

namespace kelvaris::codec {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes bytes_of(std::string_view text) {
    return Bytes(text.begin(), text.end());
}

struct Vector {
    std::string_view plain;
    std::string_view encoded;
};

// Checks both directions for each pair, so an encoder and decoder pass only when they agree on the
// vector; the trace names the plain text of a failing vector.
void expect_vectors(const std::vector<Vector>& vectors, std::string (*encode)(std::span<const std::uint8_t>),
                    std::optional<Bytes> (*decode)(std::string_view)) {
    for (const auto& v : vectors) {
        SCOPED_TRACE(std::string(v.plain));
        EXPECT_EQ(encode(bytes_of(v.plain)), v.encoded);
        EXPECT_EQ(decode(v.encoded), bytes_of(v.plain));
    }
}

TEST(CodecBase64, Rfc4648Vectors) {
    expect_vectors({{"", ""},
                    {"f", "Zg=="},
                    {"fo", "Zm8="},
                    {"foo", "Zm9v"},
                    {"foob", "Zm9vYg=="},
                    {"fooba", "Zm9vYmE="},
                    {"foobar", "Zm9vYmFy"},
                    // The two characters that differ from the URL-safe alphabet.
                    {"\xfb\xff", "+/8="}},
                   base64_encode, base64_decode);
}

// Unpadded output has the length of the bits alone: one byte gives 2 characters, five bytes give
// 8.
TEST(CodecBase32, Rfc4648VectorsWithoutPadding) {
    expect_vectors({{"", ""},
                    {"f", "MY"},
                    {"fo", "MZXQ"},
                    {"foo", "MZXW6"},
                    {"foob", "MZXW6YQ"},
                    {"fooba", "MZXW6YTB"},
                    {"foobar", "MZXW6YTBOI"},
                    {"\xff\xff\xff\xff\xff", "77777777"}},
                   base32_encode, base32_decode);
}

// Only lowercase digits are produced.
TEST(CodecHex, LowerCaseVectors) {
    expect_vectors({{"", ""}, {std::string_view("\x00\x01\x7f\x80\xab\xff", 6), "00017f80abff"}}, hex_encode,
                   hex_decode);
}

TEST(CodecZ85, Rfc32VectorAndGroupLimits) {
    const Bytes hello = {0x86, 0x4F, 0xD2, 0x6F, 0xB5, 0x59, 0xF7, 0x5B};
    EXPECT_EQ(z85_encode(hello), "HelloWorld");
    EXPECT_EQ(z85_decode("HelloWorld"), hello);

    // Empty input gives an empty text; the all-zero and all-0xff groups check both ends of a
    // four-byte group's range.
    EXPECT_EQ(z85_encode(Bytes{}), "");
    EXPECT_EQ(z85_encode(Bytes{0, 0, 0, 0}), "00000");
    EXPECT_EQ(z85_encode(Bytes{0xff, 0xff, 0xff, 0xff}), "%nSc0");
    EXPECT_EQ(z85_decode("%nSc0"), (Bytes{0xff, 0xff, 0xff, 0xff}));
}

TEST(CodecZ85, EncodeRefusesPartialGroups) {
    // Z85 encodes four bytes per group, so lengths that are not multiples of 4 yield nullopt
    // rather than text.
    for (std::size_t size : {1, 2, 3, 5, 7}) {
        SCOPED_TRACE(size);
        EXPECT_EQ(z85_encode(Bytes(size, 0x41)), std::nullopt);
    }
}

TEST(CodecRoundTrip, RandomBytesOfEveryLengthUpTo100) {
    // A fixed seed gives the same data on every run, so a failure can be repeated.
    std::mt19937 random(20240611);
    std::uniform_int_distribution<int> byte(0, 255);
    for (std::size_t size = 0; size <= 100; ++size) {
        SCOPED_TRACE(size);
        Bytes data(size);
        for (auto& b : data) b = static_cast<std::uint8_t>(byte(random));

        const std::string b64 = base64_encode(data);
        // Four output characters per started group of three bytes: 4 bytes give (4 + 2) / 3 * 4 =
        // 8.
        EXPECT_EQ(b64.size(), (size + 2) / 3 * 4);
        EXPECT_EQ(base64_decode(b64), data);
        // The secret variants must produce and accept exactly what the plain functions do.
        EXPECT_EQ(base64_encode_secret(data).view(), b64);
        const auto secret = base64_decode_secret(b64);
        ASSERT_TRUE(secret.has_value());
        EXPECT_TRUE(std::equal(secret->begin(), secret->end(), data.begin(), data.end()));

        const std::string b32 = base32_encode(data);
        // One character per started five bits, without padding: 1 byte gives (8 + 4) / 5 = 2, and
        // 5 bytes give 8.
        EXPECT_EQ(b32.size(), (size * 8 + 4) / 5);
        EXPECT_EQ(base32_decode(b32), data);

        const std::string hex = hex_encode(data);
        EXPECT_EQ(hex.size(), size * 2);
        EXPECT_EQ(hex_decode(hex), data);

        // Z85 is only exercised on lengths its encoder accepts; 8 bytes give 10 characters.
        if (size % 4 == 0) {
            const auto z85 = z85_encode(data);
            ASSERT_TRUE(z85.has_value());
            EXPECT_EQ(z85->size(), size / 4 * 5);
            EXPECT_EQ(z85_decode(*z85), data);
        }
    }
}

// Canonical decoding: a text is accepted exactly when it is the encoding of what it decodes to.
// Checked over every possible final group, where padding and fill bits live.
TEST(CodecCanonical, EveryAcceptedBase64FinalGroupIsTheEncoderOutput) {
    // The padding character is added as a 65th symbol, so each of the first three positions may
    // also be padding.
    const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=";
    std::size_t accepted = 0;
    // The first four characters are a complete group, so positions 4 to 7 form a final group that
    // follows a full one.
    std::string text = "Zm9v....";
    for (char a : alphabet)
        for (char b : alphabet)
            for (char c : alphabet) {
                // For three bytes every last character is valid, so only 'A' and '/', the lowest
                // and highest values, are tried along with padding; this keeps the loops to 65^3 *
                // 3 = 823875 decodes.
                for (char d : {'=', 'A', '/'}) {
                    text[4] = a, text[5] = b, text[6] = c, text[7] = d;
                    const auto decoded = base64_decode(text);
                    if (!decoded) continue;
                    ++accepted;
                    // ASSERT stops the test at the first mismatch instead of reporting thousands.
                    ASSERT_EQ(base64_encode(*decoded), text);
                }
            }
    // One byte (256 texts), two bytes (65536), and three bytes ending in "A" or "/" (2 * 64^3).
    EXPECT_EQ(accepted, 256u + 65536u + 2u * 64 * 64 * 64);
}

TEST(CodecCanonical, EveryAcceptedShortBase32TextIsTheEncoderOutput) {
    // Letters and the digits 2 to 7, with no padding.
    const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
    // Indexed by length 1 to 4; slot 0 is unused.
    std::size_t accepted[5] = {};
    std::string text;
    // Every text of 1 to 4 characters.
    for (std::size_t length = 1; length <= 4; ++length) {
        // There are 32^length texts of each length, 1048576 of length 4.
        std::size_t count = 1;
        for (std::size_t i = 0; i < length; ++i) count *= alphabet.size();
        for (std::size_t n = 0; n < count; ++n) {
            text.clear();
            // Writes n in base 32, lowest digit first, so every text of the length is produced
            // exactly once.
            for (std::size_t i = 0, rest = n; i < length; ++i, rest /= alphabet.size()) {
                text.push_back(alphabet[rest % alphabet.size()]);
            }
            const auto decoded = base32_decode(text);
            if (!decoded) continue;
            ++accepted[length];
            ASSERT_EQ(base32_encode(*decoded), text);
        }
    }
    // Lengths 1 and 3 never end on a byte boundary. Two characters hold 10 bits, one byte and 2
    // fill bits that must be zero: 32 * 8 = 256. Four characters hold 20 bits, two bytes and 4
    // fill bits: 32^3 * 2 = 65536.
    EXPECT_EQ(accepted[1], 0u);
    EXPECT_EQ(accepted[2], 256u);
    EXPECT_EQ(accepted[3], 0u);
    EXPECT_EQ(accepted[4], 65536u);
}

// Picks which decoder a refused text is given to.
enum class Codec { Base64, Base32, Hex, Z85 };

struct Refused {
    Codec codec;
    std::string_view text;
    const char* why;
};

TEST(CodecStrict, DecodersRefuseEveryNonCanonicalText) {
    // Each text carries its reason, which the trace below prints with it when a decoder accepts
    // the text.
    const Refused cases[] = {
        {Codec::Base64, "Zg", "missing padding"},
        {Codec::Base64, "Zg=", "short padding"},
        {Codec::Base64, "Zg===", "too much padding"},
        {Codec::Base64, "Z===", "three padding characters"},
        {Codec::Base64, "====", "padding only"},
        {Codec::Base64, "Zg==Zg==", "padding before the end"},
        {Codec::Base64, "Z=g=", "padding inside the group"},
        {Codec::Base64, "Zh==", "non-zero fill bits after one byte"},
        {Codec::Base64, "Zm9=", "non-zero fill bits after two bytes"},
        {Codec::Base64, "Zm9v-_==", "URL-safe alphabet"},
        {Codec::Base64, "Zm9v\nYmF", "line break"},
        {Codec::Base64, "Zm 9vYmF", "space inside"},
        {Codec::Base64, "Zm9vYmF ", "trailing space"},
        {Codec::Base64, "Zm9\xc3\xa9", "non-ASCII byte"},
        {Codec::Base64, std::string_view("Zm9\0", 4), "NUL byte"},

        {Codec::Base32, "M", "impossible length 1"},
        {Codec::Base32, "MZX", "impossible length 3"},
        {Codec::Base32, "MZXW6Y", "impossible length 6"},
        {Codec::Base32, "MZ", "non-zero fill bits"},
        {Codec::Base32, "MZXW6YR", "non-zero fill bits after four bytes"},
        {Codec::Base32, "my", "lower case"},
        {Codec::Base32, "MZXW6===", "padding"},
        {Codec::Base32, "MY======", "padding to a full group"},
        {Codec::Base32, "MZ1W6", "digit outside the alphabet"},
        {Codec::Base32, "MZ0W6", "zero is outside the alphabet"},
        {Codec::Base32, "MZXW 6YQ", "space inside"},
        {Codec::Base32, "MZXW6YQ\n", "trailing line break"},

        {Codec::Hex, "0", "odd length"},
        {Codec::Hex, "abc", "odd length"},
        {Codec::Hex, "0A", "upper case"},
        {Codec::Hex, "0g", "outside the alphabet"},
        {Codec::Hex, "0x00", "prefix"},
        {Codec::Hex, " 00 ", "spaces"},

        {Codec::Z85, "Hell", "length not a multiple of 5"},
        {Codec::Z85, "HelloWorl", "length not a multiple of 5"},
        {Codec::Z85, "Hello Worl", "space"},
        {Codec::Z85, "Hel\"o", "quote is outside the alphabet"},
        {Codec::Z85, "Hel~o", "tilde is outside the alphabet"},
        {Codec::Z85, "%nSc1", "group value 2^32"},
        {Codec::Z85, "#####", "largest five-digit value"},
        {Codec::Z85, "Hello%nSc1", "overflow in a later group"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " (" + c.why + ")");
        switch (c.codec) {
            case Codec::Base64:
                // Base64 cases are also given to the secret decoder, which must refuse the same
                // texts.
                EXPECT_EQ(base64_decode(c.text), std::nullopt);
                EXPECT_EQ(base64_decode_secret(c.text), std::nullopt);
                break;
            case Codec::Base32:
                EXPECT_EQ(base32_decode(c.text), std::nullopt);
                break;
            case Codec::Hex:
                EXPECT_EQ(hex_decode(c.text), std::nullopt);
                break;
            case Codec::Z85:
                EXPECT_EQ(z85_decode(c.text), std::nullopt);
                break;
        }
    }
}

}  // namespace
}  // namespace kelvaris::codec
