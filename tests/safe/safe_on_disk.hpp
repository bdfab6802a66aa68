// A Safe as a finished setup leaves it on disk (header, empty index, gate), with its kit, its
// recovery code and the codes its authenticator shows at the fake clock's time.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

#include "base/codec.hpp"
#include "crypto/hash.hpp"
#include "crypto/secret_codec.hpp"
#include "krvault/key.hpp"
#include "krvault/seal.hpp"
#include "safe/contexts.hpp"
#include "safe/index.hpp"
#include "setup_fixture.hpp"

namespace kelvaris::safe {

// The kit's recovery code wraps at the smallest cost, so that every recovery here is quick.
inline constexpr crypto::Argon2Cost kCheapWrap{8, 1, 1};

// The 6-digit code an authenticator app shows for `secret`, `steps_from_now` steps of 30 s away.
inline std::string authenticator_code(std::span<const std::uint8_t> secret, std::uint64_t now_ms,
                                      std::int64_t steps_from_now = 0) {
    const std::uint64_t step = now_ms / 1000 / 30 + static_cast<std::uint64_t>(steps_from_now);
    char digits[8];
    std::snprintf(digits, sizeof digits, "%06u", hotp(crypto::HashAlgorithm::sha1, secret, step) % 1000000);
    return digits;
}

struct SafeOnDisk {
    std::string id = crypto::random_hex(12);
    crypto::Key32 safe_key;
    crypto::SecretBytes secret = crypto::SecretBytes(kTotpSecretSize);
    crypto::SecretString code = krvault::generate_recovery_key();
    core::Header header;
};

class SafeOnDiskTest : public SafeSetupTest {
  protected:
    void SetUp() override {
        SafeSetupTest::SetUp();
        crypto::random_bytes(safe_.safe_key.span());
        crypto::random_bytes(safe_.secret);
    }
    const std::filesystem::path& folder() const { return core_->safe.folder; }

    // "safe.json" made a minute ago, an empty index under the Safe key and, when asked, the gate.
    void write_safe(std::optional<std::uint64_t> last_step = std::nullopt, bool with_gate = true) {
        const auto device = get_or_create_device_key(*core_->safe.keychain);
        ASSERT_TRUE(device);
        SafeSecrets secrets;
        secrets.password = crypto::SecretString(kStrongPassword);
        secrets.answer = crypto::SecretString("Rex");
        secrets.toys = {1, 2, 3};
        const auto wrapped = wrap_safe_key(secrets, first_half(*device), safe_.id, {8, 1, 1}, safe_.safe_key);
        ASSERT_TRUE(wrapped);
        safe_.header.id = safe_.id;
        safe_.header.created_at = now() - 60000;
        safe_.header.kdf = {8, 1, 1};
        safe_.header.salt = codec::base64_encode(wrapped->salt);
        safe_.header.wrapped_sk = codec::base64_encode(wrapped->wrapped_sk);
        safe_.header.device_check = codec::base64_encode(device_check_value(first_half(*device)));
        ASSERT_TRUE(write_safe_header(folder(), safe_.header));
        ASSERT_TRUE(save_index(folder(), safe_.safe_key.span(), core::Index{}));
        if (!with_gate) return;
        Gate gate;
        gate.totp_secret = codec::base64_encode_secret(safe_.secret);
        gate.last_step = last_step;
        gate.entry = entry_of_kit();
        ASSERT_TRUE(write_gate(folder(), second_half(*device), gate));
    }
    std::string entry_of_kit() const { return authenticator_entry_name(safe_.secret); }

    // The kit of that Safe, sealed `created_ms` (the header's time unless given).
    std::string kit_text(std::optional<std::uint64_t> created_ms = std::nullopt) const {
        core::Kit kit;
        kit.id = safe_.id;
        const auto wrapped =
            krvault::wrap_key_with_cost(safe_.safe_key.span(), safe_.code.view(), kCheapWrap);
        if (!wrapped) std::abort();
        kit.wrap = codec::base64_encode(*wrapped);
        kit.totp = codec::base64_encode(krvault::seal(safe_.safe_key.span(), safe_.secret, kKitTotpContext));
        kit.created = created_ms.value_or(safe_.header.created_at) / 1000;
        return std::string(safe_kit_text(kit, entry_of_kit()).view());
    }
    std::string totp_code(std::int64_t steps_from_now = 0) const {
        return authenticator_code(safe_.secret, now(), steps_from_now);
    }

    SafeOnDisk safe_;
};

}  // namespace kelvaris::safe
