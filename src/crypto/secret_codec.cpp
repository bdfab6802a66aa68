#include "crypto/secret_codec.hpp"

#include "base/codec.hpp"

namespace kelvaris::codec {

crypto::SecretString base64_encode_secret(std::span<const std::uint8_t> bytes) {
    // Sized once, so the zeroing buffer never reallocates and leaves a copy behind.
    crypto::SecretString text(base64_encoded_size(bytes.size()), '\0');
    base64_encode_into(bytes, text);
    return text;
}

std::optional<crypto::SecretBytes> base64_decode_secret(std::string_view text) {
    const auto size = base64_decoded_size(text);
    if (!size) return std::nullopt;
    crypto::SecretBytes bytes(*size);
    if (!base64_decode_into(text, bytes)) return std::nullopt;
    return bytes;
}

}  // namespace kelvaris::codec
