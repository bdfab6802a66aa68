// A Safe made for tests: its folder with "safe.json", "index.sealed" and, when asked, "gate.sealed",
// its device key in the given keyring (a fake one in tests), and an unlock attempt whose face and
// code levels have passed. New Safes use a cheap KDF unless told otherwise. A failure to make one
// is a fault of the test and aborts.
#pragma once

#include <array>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/codec.hpp"
#include "core/state/safe.hpp"
#include "crypto/random.hpp"
#include "crypto/secret.hpp"
#include "crypto/secret_codec.hpp"
#include "platform/credential_store.hpp"
#include "safe/gate.hpp"
#include "safe/index.hpp"
#include "safe/keys.hpp"

namespace kelvaris::testing {

inline constexpr core::KdfParams kCheapKdf{8, 1, 1};

inline safe::SafeSecrets safe_answers(std::string_view password = "plum tree at noon",
                                      std::uint32_t question = 2, std::string_view answer = "Blue Whale",
                                      std::array<std::uint32_t, 3> toys = {4, 11, 19}) {
    safe::SafeSecrets secrets;
    secrets.password = crypto::SecretString(password);
    secrets.question = question;
    secrets.answer = crypto::SecretString(answer);
    secrets.toys = toys;
    return secrets;
}

// An index of `items` file items with one file record each (no blob on disk) and `logins` logins.
inline core::Index safe_index(std::size_t items, std::size_t logins = 0) {
    core::Index index;
    for (std::size_t i = 0; i < items; ++i) {
        core::FileRec file;
        file.id = "f-" + crypto::random_hex(8);
        file.rel = "photo " + std::to_string(i) + ".jpg";
        file.size = 1000 + i;
        file.blob = crypto::random_hex(16);
        file.media = core::Media::photo;
        core::Item item;
        item.id = "i-" + crypto::random_hex(8);
        item.name = file.rel;
        item.added_at = 1'700'000'000'000 + i;
        item.files.push_back(std::move(file));
        index.items.push_back(std::move(item));
    }
    for (std::size_t i = 0; i < logins; ++i) {
        core::Login login;
        login.id = "l-" + crypto::random_hex(8);
        login.title = "Site " + std::to_string(i);
        login.url = "https://example.org/" + std::to_string(i);
        login.username = crypto::SecretString("user" + std::to_string(i));
        login.password = crypto::SecretString("pässword " + std::to_string(i));
        login.updated = 1'700'000'000'000 + i;
        index.logins.push_back(std::move(login));
    }
    return index;
}

struct MadeSafe {
    core::Header header;
    crypto::Key32 safe_key;
    safe::DeviceKey device_key;
};

struct SafeOptions {
    core::Index index;
    core::KdfParams kdf = kCheapKdf;
    std::optional<std::string> gate_entry;  // writes "gate.sealed" naming this entry
};

// Writes a Safe into `folder` (made when missing) keyed by `answers` and the keyring's device key
// (made there when it has none).
inline MadeSafe make_test_safe(const std::filesystem::path& folder, platform::CredentialStore& keychain,
                               const safe::SafeSecrets& answers, const SafeOptions& options = {}) {
    std::error_code made;
    std::filesystem::create_directories(folder, made);
    if (made) std::abort();
    auto device = safe::get_or_create_device_key(keychain);
    if (!device) std::abort();

    MadeSafe safe;
    safe.device_key = *device;
    crypto::random_bytes(safe.safe_key.span());
    safe.header.id = crypto::random_hex(12);
    safe.header.created_at = 1'700'000'000'000;
    safe.header.kdf = options.kdf;
    auto wrapped = safe::wrap_safe_key(answers, safe::first_half(safe.device_key), safe.header.id,
                                       options.kdf, safe.safe_key);
    if (!wrapped) std::abort();
    safe.header.salt = codec::base64_encode(wrapped->salt);
    safe.header.wrapped_sk = codec::base64_encode(wrapped->wrapped_sk);
    safe.header.device_check =
        codec::base64_encode(safe::device_check_value(safe::first_half(safe.device_key)));
    if (!safe::write_safe_header(folder, safe.header)) std::abort();
    if (!safe::save_index(folder, safe.safe_key.span(), options.index)) std::abort();

    if (options.gate_entry) {
        safe::Gate gate;
        gate.totp_secret = codec::base64_encode_secret(crypto::random_array<safe::kTotpSecretSize>());
        gate.entry = options.gate_entry;
        if (!safe::write_gate(folder, safe::second_half(safe.device_key), gate)) std::abort();
    }
    return safe;
}

inline MadeSafe make_test_safe(core::SafeState& state, const safe::SafeSecrets& answers,
                               const SafeOptions& options = {}) {
    return make_test_safe(state.folder, *state.keychain, answers, options);
}

// Starts the attempt `id` at `now` with its face and code levels passed (or as given).
inline void pass_safe_levels(core::SafeState& state, const std::string& id, std::uint64_t now,
                             bool face_ok = true, bool code_ok = true) {
    state.inner.with([&](core::SafeInner& inner) {
        inner.attempt = core::UnlockAttempt{id, now, 0, face_ok, code_ok};
    });
}

// A fresh attempt id: "sa-" and 24 lower-case hexadecimal digits.
inline std::string new_safe_attempt_id() {
    return "sa-" + crypto::random_hex(12);
}

}  // namespace kelvaris::testing
