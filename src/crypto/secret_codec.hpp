// Base64 for secrets, so neither the bytes nor their text ever sit in a plain buffer.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "crypto/secret.hpp"

namespace kelvaris::codec {

crypto::SecretString base64_encode_secret(std::span<const std::uint8_t> bytes);
std::optional<crypto::SecretBytes> base64_decode_secret(std::string_view text);

}  // namespace kelvaris::codec
