// The device key in the keyring entry "safe-device", kept as Base64 text like every entry of the
// program (core/credentials.hpp). The entry is read here without core::load_credential so that a
// keyring that failed (locked, not answering) is told apart from a value that is damaged: only
// the first must never be taken for another computer.
#include <string>
#include <variant>

#include "base/utf8.hpp"
#include "crypto/random.hpp"
#include "crypto/secret_codec.hpp"
#include "safe/contexts.hpp"
#include "safe/keys.hpp"

namespace kelvaris::safe {
namespace {

constexpr std::string_view kDamagedText = "the Safe's device key in the keychain is damaged";

struct StoreFailed {
    std::string text;
};
struct Missing {};
struct Damaged {};
using Loaded = std::variant<StoreFailed, Missing, Damaged, DeviceKey>;

Loaded load_device_key(platform::CredentialStore& keychain) {
    auto read = keychain.read(kDeviceKeyEntry);
    if (!read) return StoreFailed{std::move(read).error()};
    if (!*read) return Missing{};
    const std::string_view text = (*read)->view();
    if (!utf8::is_valid(text)) return Damaged{};
    const auto bytes = codec::base64_decode_secret(text);
    if (!bytes || bytes->size() != DeviceKey::size()) return Damaged{};
    return DeviceKey(std::span<const std::uint8_t, 64>(bytes->data(), 64));
}

}  // namespace

SafeResult<std::optional<DeviceKey>> read_device_key(platform::CredentialStore& keychain) {
    Loaded loaded = load_device_key(keychain);
    if (auto* failed = std::get_if<StoreFailed>(&loaded))
        return fail(SafeError::keychain(std::move(failed->text)));
    if (std::holds_alternative<Damaged>(loaded)) return fail(SafeError::keychain(std::string(kDamagedText)));
    if (std::holds_alternative<Missing>(loaded)) return std::optional<DeviceKey>{};
    return std::optional<DeviceKey>(std::get<DeviceKey>(loaded));
}

SafeResult<DeviceKey> get_or_create_device_key(platform::CredentialStore& keychain) {
    {
        auto existing = read_device_key(keychain);
        if (!existing) return fail(std::move(existing).error());
        if (*existing) return **existing;
    }
    {
        DeviceKey made;
        crypto::random_bytes(made.span());
        const crypto::SecretString text = codec::base64_encode_secret(made.span());
        auto written = keychain.write(kDeviceKeyEntry, text.view());
        if (!written) return fail(SafeError::keychain(std::move(written).error()));
    }
    // What the keyring holds now is the key, whoever wrote it last.
    auto kept = read_device_key(keychain);
    if (!kept) return fail(std::move(kept).error());
    if (!*kept) return fail(SafeError::keychain("the keychain did not keep the Safe's device key"));
    return **kept;
}

SafeResult<std::optional<DeviceKey>> check_device(platform::CredentialStore& keychain,
                                                  std::string_view device_check) {
    Loaded loaded = load_device_key(keychain);
    if (auto* failed = std::get_if<StoreFailed>(&loaded))
        return fail(SafeError::keychain(std::move(failed->text)));
    auto* key = std::get_if<DeviceKey>(&loaded);
    if (!key) return std::optional<DeviceKey>{};
    const auto expected = device_check_value(first_half(*key));
    const auto stored = decode_device_check(device_check);
    if (!crypto::constant_time_equal(expected, stored)) return std::optional<DeviceKey>{};
    return std::optional<DeviceKey>(*key);
}

}  // namespace kelvaris::safe
