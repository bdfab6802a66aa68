// The strict text codecs: Base64 (with its forms into caller buffers and for secrets), Base32,
// hex and Z85.
//
// Input: one byte choosing the codec (Base64, Base32, hex, Z85 by its value modulo 4), then
// the rest, read both as a text to decode and as bytes to encode.
//
// Holds: a text that decodes is exactly the encoding of what it decodes to (each byte string
// has one accepted text); encoded bytes decode back to themselves; the Base64 forms for
// buffers and for secrets agree with the plain one.
#include "base/codec.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "crypto/secret_codec.hpp"
#include "support.hpp"

namespace {

namespace codec = kelvaris::codec;
using kelvaris::fuzz::Bytes;
using kelvaris::fuzz::expect;

template <class Secret>
bool same_bytes(const Secret& secret, const Bytes& bytes) {
    return std::equal(secret.begin(), secret.end(), bytes.begin(), bytes.end());
}

void base64(std::string_view text, std::span<const std::uint8_t> bytes) {
    const auto decoded = codec::base64_decode(text);
    const auto secret = codec::base64_decode_secret(text);
    const auto size = codec::base64_decoded_size(text);
    expect(decoded.has_value() == secret.has_value(), "base64: the secret form decides alike");
    if (decoded) {
        expect(same_bytes(*secret, *decoded), "base64: the secret form decodes alike");
        expect(size && *size == decoded->size(), "base64: the decoded size is the size decoded");
        expect(codec::base64_encode(*decoded) == text, "base64: only the canonical text decodes");
    }
    if (size) {
        Bytes into(*size);
        expect(codec::base64_decode_into(text, into) == decoded.has_value(),
               "base64: decoding into a buffer decides alike");
        if (decoded) expect(into == *decoded, "base64: decoding into a buffer decodes alike");
    }

    const std::string encoded = codec::base64_encode(bytes);
    expect(encoded.size() == codec::base64_encoded_size(bytes.size()), "base64: the encoded size");
    expect(codec::base64_encode_secret(bytes).view() == encoded, "base64: the secret form encodes alike");
    const auto back = codec::base64_decode(encoded);
    expect(back && std::equal(back->begin(), back->end(), bytes.begin(), bytes.end()),
           "base64: encoded bytes decode back");
}

void base32(std::string_view text, std::span<const std::uint8_t> bytes) {
    if (const auto decoded = codec::base32_decode(text)) {
        expect(codec::base32_encode(*decoded) == text, "base32: only the canonical text decodes");
    }
    const auto back = codec::base32_decode(codec::base32_encode(bytes));
    expect(back && std::equal(back->begin(), back->end(), bytes.begin(), bytes.end()),
           "base32: encoded bytes decode back");
}

void hex(std::string_view text, std::span<const std::uint8_t> bytes) {
    if (const auto decoded = codec::hex_decode(text)) {
        expect(codec::hex_encode(*decoded) == text, "hex: only the canonical text decodes");
    }
    const auto back = codec::hex_decode(codec::hex_encode(bytes));
    expect(back && std::equal(back->begin(), back->end(), bytes.begin(), bytes.end()),
           "hex: encoded bytes decode back");
}

void z85(std::string_view text, std::span<const std::uint8_t> bytes) {
    if (const auto decoded = codec::z85_decode(text)) {
        const auto encoded = codec::z85_encode(*decoded);
        expect(encoded && *encoded == text, "z85: only the canonical text decodes");
    }
    const auto encoded = codec::z85_encode(bytes);
    expect(encoded.has_value() == (bytes.size() % 4 == 0), "z85: whole groups of four bytes encode");
    if (encoded) {
        const auto back = codec::z85_decode(*encoded);
        expect(back && std::equal(back->begin(), back->end(), bytes.begin(), bytes.end()),
               "z85: encoded bytes decode back");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    kelvaris::fuzz::Input input(data, size);
    const std::uint8_t which = input.u8();
    const auto bytes = input.rest();
    const std::string_view text = kelvaris::fuzz::as_text(bytes);
    switch (which % 4) {
        case 0:
            base64(text, bytes);
            break;
        case 1:
            base32(text, bytes);
            break;
        case 2:
            hex(text, bytes);
            break;
        default:
            z85(text, bytes);
            break;
    }
    return 0;
}
