// The key hierarchy: answers to KEK (Argon2id), KEK and device key to wrap key (HKDF), and the
// Safe key wrapped under it with the header's fields as associated data. Every buffer that holds
// an answer or a key wipes itself.
#include "safe/keys.hpp"

#include <algorithm>
#include <cstring>
#include <string>

#include "base/codec.hpp"
#include "base/utf8.hpp"
#include "crypto/aead.hpp"
#include "crypto/argon2.hpp"
#include "crypto/hash.hpp"
#include "crypto/random.hpp"
#include "safe/contexts.hpp"
#include "safe/unicode.hpp"

namespace kelvaris::safe {
namespace {

constexpr std::uint32_t kQuestionCount = 12;
constexpr std::uint32_t kToyCount = 25;

template <class Buffer>
void append_le32(Buffer& out, std::uint32_t value) {
    // Low byte first, so 0x01020304 is appended as 04 03 02 01.
    for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<std::uint8_t>(value >> shift));
}

template <class Buffer>
void append_text(Buffer& out, std::string_view text) {
    // Only the raw bytes are added, with no length or terminator. The callers add length prefixes
    // or zero separators, so that neighbouring fields cannot run together.
    const auto bytes = crypto::as_bytes(text);
    out.insert(out.end(), bytes.begin(), bytes.end());
}

// Decodes Base64 that must give exactly `size` bytes.
template <std::size_t N>
bool decode_exact(std::string_view text, std::array<std::uint8_t, N>& out) {
    // The decoded size is checked before decoding, so nothing is written into an array of another
    // size. A text that decodes to 15 or 17 bytes fails for a 16-byte salt.
    const auto size = codec::base64_decoded_size(text);
    return size && *size == N && codec::base64_decode_into(text, out);
}

}  // namespace

SafeResult<void> check_unlock_input(const SafeSecrets& secrets) {
    if (secrets.password.empty()) return fail(SafeError::message("Enter your password."));
    if (secrets.question >= kQuestionCount) return fail(SafeError::message("Pick a question from the list."));
    // The answer is checked after normalising, so an answer of only spaces counts as empty.
    if (normalise_answer(secrets.answer.view()).empty())
        return fail(SafeError::message("Type the answer to your question."));
    const auto& toys = secrets.toys;
    const bool in_range =
        std::all_of(toys.begin(), toys.end(), [](std::uint32_t toy) { return toy < kToyCount; });
    // Range first, then each pair of toys. Because of this order, an out-of-range pick and a
    // repeated pick both give the same message.
    if (!in_range || toys[0] == toys[1] || toys[0] == toys[2] || toys[1] == toys[2])
        return fail(SafeError::message("Pick three different toys."));
    return {};
}

// For example, "  Blue\tSKY " becomes "blue sky". Leading white space never sets a pending space,
// and trailing white space is never followed by a character, so both are dropped.
crypto::SecretString normalise_answer(std::string_view answer) {
    const crypto::SecretString compatible = to_nfkc(answer);
    const crypto::SecretString lower = to_lower(compatible.view());
    const std::string_view text = lower.view();
    crypto::SecretString out;
    out.reserve(text.size());
    bool space_pending = false;
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t start = i;
        const auto c = utf8::next_code_point(text, i);
        // After ++i, c is still empty, so the stray byte skips the white-space test and is
        // appended alone.
        if (!c) ++i;  // not UTF-8: the byte is kept as a character of its own
        if (c && is_white_space(*c)) {
            space_pending = !out.empty();
            continue;
        }
        if (space_pending) out.push_back(' ');
        space_pending = false;
        out.append(text.substr(start, i - start));
    }
    return out;
}

SafeResult<crypto::Key32> derive_kek(const SafeSecrets& secrets, std::span<const std::uint8_t> salt,
                                     const core::KdfParams& params) {
    // Both checks come before any stretching, so bad settings or bad input fail without running
    // Argon2id.
    if (auto checked = check_kdf_params(params); !checked) return fail(std::move(checked).error());
    if (auto checked = check_unlock_input(secrets); !checked) return fail(std::move(checked).error());
    // The password is NFC only, so its case and spacing matter. The answer goes through the full
    // normalising.
    const crypto::SecretString password = to_nfc(secrets.password.view());
    const crypto::SecretString answer = normalise_answer(secrets.answer.view());

    crypto::SecretBytes input;
    // Sized once, so the buffer never moves and leaves no copy behind.
    input.reserve(kKekPrefix.size() + 4 + password.size() + 1 + 4 + answer.size() + 3);
    append_text(input, kKekPrefix);
    // Length prefixes keep the fields apart, so password "ab" with answer "c" gives different
    // input from "a" with "bc".
    append_le32(input, static_cast<std::uint32_t>(password.size()));
    append_text(input, password.view());
    // One byte is enough, because check_unlock_input has already kept the question below 12.
    input.push_back(static_cast<std::uint8_t>(secrets.question));
    append_le32(input, static_cast<std::uint32_t>(answer.size()));
    append_text(input, answer.view());
    // The toys are taken in the order they were picked, so the same three toys picked in another
    // order give another KEK.
    for (const std::uint32_t toy : secrets.toys) input.push_back(static_cast<std::uint8_t>(toy));

    crypto::Key32 kek;
    if (!crypto::argon2id(kek.span(), input, salt, {params.m_kib, params.t, params.p}))
        return fail(SafeError::unreadable("KDF: Argon2id failed (the memory it needs could not be had)"));
    return kek;
}

crypto::Key32 derive_wrap_key(const crypto::Key32& kek, std::span<const std::uint8_t, 32> device_first_half) {
    crypto::SecretArray<64> ikm;
    // The input key material is the KEK in bytes 0 to 31 and the device half in bytes 32 to 63.
    // Both are needed, so neither the answers alone nor the device key alone give the wrap key.
    std::copy(kek.span().begin(), kek.span().end(), ikm.data());
    std::copy(device_first_half.begin(), device_first_half.end(), ikm.data() + 32);
    crypto::Key32 wrap_key;
    // An empty salt is RFC 5869's zero-filled one.
    if (!crypto::hkdf_sha256(wrap_key.span(), ikm.span(), {}, crypto::as_bytes(kWrapKeyLabel))) std::abort();
    return wrap_key;
}

std::vector<std::uint8_t> wrapped_key_aad(std::string_view safe_id, std::span<const std::uint8_t> salt,
                                          const core::KdfParams& params) {
    // The layout is prefix, zero byte, safe id, zero byte, salt, then m_kib, t and p as 32-bit
    // little-endian. Changing any of these header fields makes the tag fail, which unwrap reports
    // as wrong answers.
    std::vector<std::uint8_t> aad;
    aad.reserve(kWrappedKeyPrefix.size() + 2 + safe_id.size() + salt.size() + 12);
    append_text(aad, kWrappedKeyPrefix);
    aad.push_back(0);
    append_text(aad, safe_id);
    aad.push_back(0);
    aad.insert(aad.end(), salt.begin(), salt.end());
    append_le32(aad, params.m_kib);
    append_le32(aad, params.t);
    append_le32(aad, params.p);
    return aad;
}

SafeResult<WrappedSafeKey> wrap_safe_key(const SafeSecrets& secrets,
                                         std::span<const std::uint8_t, 32> device_first_half,
                                         std::string_view safe_id, const core::KdfParams& params,
                                         const crypto::Key32& safe_key) {
    WrappedSafeKey wrapped;
    // A new salt on every wrap gives a new KEK, even for the same answers.
    crypto::random_bytes(wrapped.salt);
    auto kek = derive_kek(secrets, wrapped.salt, params);
    if (!kek) return fail(std::move(kek).error());
    const crypto::Key32 wrap_key = derive_wrap_key(*kek, device_first_half);
    const auto aad = wrapped_key_aad(safe_id, wrapped.salt, params);
    const auto nonce = crypto::random_array<crypto::kAeadNonceSize>();
    const crypto::SecretBytes sealed = crypto::aead_encrypt(wrap_key.span(), nonce, aad, safe_key.span());
    // wrapped_sk is the nonce followed by the sealed key. The copies assume the two together fill
    // kWrappedSkSize exactly.
    std::copy(nonce.begin(), nonce.end(), wrapped.wrapped_sk.begin());
    std::copy(sealed.begin(), sealed.end(), wrapped.wrapped_sk.begin() + nonce.size());
    return wrapped;
}

SafeResult<crypto::Key32> unwrap_safe_key(const core::Header& header, const SafeSecrets& secrets,
                                          std::span<const std::uint8_t, 32> device_first_half) {
    std::array<std::uint8_t, kSaltSize> salt{};
    if (!decode_exact(header.salt, salt)) return fail(SafeError::unreadable("safe.json: salt"));
    const auto wrapped = codec::base64_decode(header.wrapped_sk);
    if (!wrapped) return fail(SafeError::unreadable("safe.json: wrapped key"));
    // The answers are stretched even for a wrapped key of the wrong length, so that it looks and
    // takes as long as wrong answers.
    auto kek = derive_kek(secrets, salt, header.kdf);
    if (!kek) return fail(std::move(kek).error());
    // A wrong length is reported as wrong answers, not as unreadable, after the same stretching
    // time.
    if (wrapped->size() != kWrappedSkSize) return fail(SafeError::wrong_answers());
    const crypto::Key32 wrap_key = derive_wrap_key(*kek, device_first_half);
    const auto aad = wrapped_key_aad(header.id, salt, header.kdf);
    const std::span<const std::uint8_t> bytes(*wrapped);
    crypto::SecretBytes opened;
    // The first kAeadNonceSize bytes are the nonce, and the rest is the sealed key and its tag. An
    // opened value of any length other than 32 bytes is also refused.
    if (!crypto::aead_decrypt(wrap_key.span(), bytes.first<crypto::kAeadNonceSize>(), aad,
                              bytes.subspan(crypto::kAeadNonceSize), opened) ||
        opened.size() != crypto::Key32::size())
        return fail(SafeError::wrong_answers());
    return crypto::Key32(std::span<const std::uint8_t, 32>(opened.data(), 32));
}

// Depends only on the first half of the device key, not on the answers, so it can be computed
// without them.
std::array<std::uint8_t, 16> device_check_value(std::span<const std::uint8_t, 32> device_first_half) {
    std::array<std::uint8_t, 16> value{};
    if (!crypto::hkdf_sha256(value, device_first_half, {}, crypto::as_bytes(kDeviceCheckLabel))) std::abort();
    return value;
}

std::vector<std::uint8_t> decode_device_check(std::string_view text) {
    auto decoded = codec::base64_decode(text);
    // A 16-byte check value never equals the empty vector that comes from bad text.
    return decoded ? std::move(*decoded) : std::vector<std::uint8_t>{};
}

// A view into the key: bytes 0 to 31 here and 32 to 63 in second_half. It is valid only while the
// key lives.
std::span<const std::uint8_t, 32> first_half(const DeviceKey& key) noexcept {
    return std::span<const std::uint8_t, 32>(key.data(), 32);
}

std::span<const std::uint8_t, 32> second_half(const DeviceKey& key) noexcept {
    return std::span<const std::uint8_t, 32>(key.data() + 32, 32);
}

}  // namespace kelvaris::safe
