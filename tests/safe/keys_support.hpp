// What the tests of the Safe's keys and header share: answers, cheap KDF settings, device keys.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "base/codec.hpp"
#include "safe/keys.hpp"

namespace kelvaris::safe::testing {

// Cheap enough for a test to derive many keys.
inline constexpr core::KdfParams kCheapKdf{8, 1, 1};

inline SafeSecrets make_secrets(std::string_view password = "correct horse", std::uint32_t question = 3,
                                std::string_view answer = "Blue Whale",
                                std::array<std::uint32_t, 3> toys = {3, 7, 9}) {
    SafeSecrets secrets;
    secrets.password = crypto::SecretString(password);
    secrets.question = question;
    secrets.answer = crypto::SecretString(answer);
    secrets.toys = toys;
    return secrets;
}

// Byte i is seed + i.
inline DeviceKey make_device_key(std::uint8_t seed) {
    DeviceKey key;
    for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(seed + i);
    return key;
}

inline std::string base64(std::span<const std::uint8_t> bytes) {
    return codec::base64_encode(bytes);
}

// A header as a setup writes it, wrapping `safe_key` under the secrets and device key.
inline core::Header make_header(const SafeSecrets& secrets, const DeviceKey& device,
                                const crypto::Key32& safe_key, const core::KdfParams& kdf = kCheapKdf) {
    core::Header header;
    header.id = "0123456789abcdef01234567";
    header.created_at = 1765843200000;
    header.kdf = kdf;
    auto wrapped = wrap_safe_key(secrets, first_half(device), header.id, kdf, safe_key);
    if (!wrapped) std::abort();
    header.salt = base64(wrapped->salt);
    header.wrapped_sk = base64(wrapped->wrapped_sk);
    const auto check = device_check_value(first_half(device));
    header.device_check = base64(check);
    return header;
}

}  // namespace kelvaris::safe::testing
