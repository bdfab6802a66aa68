/*
 * Wraps OpenSSL digests, HMAC and HKDF behind the HashAlgorithm enum. md() maps each enumerator to
 * an OpenSSL digest, and digest_size gives the matching output lengths. The fixed-size digests and
 * HMAC abort the process on any library failure instead of returning an error. hkdf_sha256 reports
 * its failures as false.
 */
#include "crypto/hash.hpp"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/kdf.h>

#include <cstdio>
#include <cstdlib>

namespace kelvaris::crypto {
namespace {

const EVP_MD* md(HashAlgorithm algorithm) {
    switch (algorithm) {
        case HashAlgorithm::sha1:
            return EVP_sha1();
        case HashAlgorithm::sha256:
            return EVP_sha256();
        case HashAlgorithm::sha512:
            return EVP_sha512();
    }
    // The switch covers every enumerator, so this is reached only by a value outside the enum,
    // such as one cast from an int.
    std::abort();
}

template <std::size_t N>
std::array<std::uint8_t, N> digest(HashAlgorithm algorithm, std::span<const std::uint8_t> data) {
    std::array<std::uint8_t, N> out;
    unsigned int len = 0;
    // Checking len against N catches a template size that does not fit the algorithm: digest<32>
    // with sha1 would yield 20 bytes and abort.
    if (EVP_Digest(data.data(), data.size(), out.data(), &len, md(algorithm), nullptr) != 1 || len != N) {
        std::fputs("crypto: digest failed\n", stderr);
        std::abort();
    }
    return out;
}

}  // namespace

std::size_t digest_size(HashAlgorithm algorithm) noexcept {
    switch (algorithm) {
        case HashAlgorithm::sha1:
            return 20;
        case HashAlgorithm::sha256:
            return 32;
        case HashAlgorithm::sha512:
            return 64;
    }
    std::abort();
}

std::array<std::uint8_t, 20> sha1(std::span<const std::uint8_t> data) {
    return digest<20>(HashAlgorithm::sha1, data);
}

std::array<std::uint8_t, 32> sha256(std::span<const std::uint8_t> data) {
    return digest<32>(HashAlgorithm::sha256, data);
}

SecretBytes hmac(HashAlgorithm algorithm, std::span<const std::uint8_t> key,
                 std::span<const std::uint8_t> data) {
    SecretBytes out(digest_size(algorithm));
    unsigned int len = 0;
    // For an empty span data() may be null, so a pointer to one byte is passed with length 0
    // instead.
    static const std::uint8_t empty = 0;
    if (HMAC(md(algorithm), key.empty() ? &empty : key.data(), static_cast<int>(key.size()),
             data.empty() ? &empty : data.data(), data.size(), out.data(), &len) == nullptr ||
        len != out.size()) {
        std::fputs("crypto: HMAC failed\n", stderr);
        std::abort();
    }
    return out;
}

bool hkdf_sha256(std::span<std::uint8_t> out, std::span<const std::uint8_t> ikm,
                 std::span<const std::uint8_t> salt, std::span<const std::uint8_t> info) {
    // HKDF-Expand produces at most 255 blocks of 32 bytes, which is 8160 bytes; an empty out is
    // refused as well.
    if (out.empty() || out.size() > 255 * 32) return false;
    EVP_KDF* kdf = EVP_KDF_fetch(nullptr, "HKDF", nullptr);
    if (kdf == nullptr) return false;
    EVP_KDF_CTX* ctx = EVP_KDF_CTX_new(kdf);
    // The context holds its own reference to the KDF, so the fetched handle can be released at
    // once.
    EVP_KDF_free(kdf);
    if (ctx == nullptr) return false;

    // A writable array is used because OSSL_PARAM_construct_utf8_string takes a char*; the size 0
    // makes OpenSSL use the string's length.
    char digest_name[] = "SHA256";
    static std::uint8_t empty = 0;
    auto octets = [](const char* name, std::span<const std::uint8_t> bytes) {
        return OSSL_PARAM_construct_octet_string(
            name, bytes.empty() ? &empty : const_cast<std::uint8_t*>(bytes.data()), bytes.size());
    };
    // There are at most five slots: the digest, the key, an optional salt, optional info and the
    // end marker.
    OSSL_PARAM params[5];
    std::size_t n = 0;
    params[n++] = OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest_name, 0);
    params[n++] = octets(OSSL_KDF_PARAM_KEY, ikm);
    // An absent salt means HashLen zero bytes, which is also what an empty one gives.
    if (!salt.empty()) params[n++] = octets(OSSL_KDF_PARAM_SALT, salt);
    if (!info.empty()) params[n++] = octets(OSSL_KDF_PARAM_INFO, info);
    params[n] = OSSL_PARAM_construct_end();

    // The parameters are applied during the derive, and the context is freed whichever way it
    // ends.
    const bool ok = EVP_KDF_derive(ctx, out.data(), out.size(), params) == 1;
    EVP_KDF_CTX_free(ctx);
    return ok;
}

}  // namespace kelvaris::crypto
