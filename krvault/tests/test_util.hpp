// Helpers shared by the krvault tests: result texts, locked files made with encrypt_stream
// alone or crafted by hand, and reading a locked file back.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "crypto/aead.hpp"
#include "crypto/random.hpp"
#include "krvault/error.hpp"
#include "krvault/file.hpp"
#include "krvault/format.hpp"
#include "krvault/io.hpp"
#include "krvault/names.hpp"
#include "stream.hpp"
#include "support/temp_dir.hpp"

namespace krvault::testing {

// "ok", or the error's code and message: to compare with, or to print beside an assertion.
template <class T>
std::string outcome(const Result<T>& result) {
    if (result) return "ok";
    return std::string(result.error().code()) + ": " + result.error().message();
}

// The sealed header's length as the fixed header stores it (little-endian at byte 61), read
// by hand so that the format's own parser is not what checks it.
inline std::uint32_t stored_header_length(std::string_view file) {
    std::uint32_t length = 0;
    for (int i = 3; i >= 0; --i)
        length = (length << 8) | static_cast<std::uint8_t>(file[61 + static_cast<std::size_t>(i)]);
    return length;
}

// Encrypts the plain file into a new file with encrypt_stream alone: no flush, no check, no
// publishing, and the plain file stays.
inline Result<Hash32> encrypt_file(const Key32& key, const FileInfo& info, const std::filesystem::path& plain,
                                   const std::filesystem::path& locked, const ByteProgress& progress = {}) {
    auto source = File::open_read(plain);
    if (!source) return fail(source.error());
    auto destination = File::create_new(locked);
    if (!destination) return fail(map_io_error(locked, destination.error()));
    return encrypt_stream(key, info, *source, plain, *destination, locked, progress);
}

// The start of a locked file whose header JSON is chosen freely, to reach the reader's checks
// that a correct writer never triggers.
struct CraftedHeader {
    FileNonce nonce;
    FileKeys keys;
    FixedHeaderBytes fixed;
    std::string bytes;  // the fixed header, then the sealed JSON
};

inline CraftedHeader craft_header(const Key32& key, std::string_view json) {
    const FileNonce nonce = kelvaris::crypto::random_array<kFileNonceSize>();
    FileKeys keys = derive_file_keys(key, nonce);
    FixedHeader header;
    header.nonce = nonce;
    std::memcpy(header.commitment.data(), keys.commitment.data(), header.commitment.size());
    header.header_length = static_cast<std::uint32_t>(json.size() + kTagSize);
    const FixedHeaderBytes fixed = header.encode();

    std::string sealed(header.header_length, '\0');
    kelvaris::crypto::XChaCha20Poly1305 cipher(keys.header_key.span());
    const std::array<std::uint8_t, 24> zero{};
    EXPECT_TRUE(cipher.encrypt(zero, fixed, kelvaris::crypto::as_bytes(json),
                               {reinterpret_cast<std::uint8_t*>(sealed.data()), sealed.size()}));
    return {nonce, keys, fixed, std::string(fixed.begin(), fixed.end()) + sealed};
}

// The locked file's plaintext, decrypted into `scratch`/out, or nothing when it does not read
// back completely.
inline std::optional<std::string> plaintext_of_locked(const Key32& key, const std::filesystem::path& locked,
                                                      const std::filesystem::path& scratch) {
    const std::filesystem::path out = scratch / "out";
    std::filesystem::remove_all(out);
    auto copy = decrypt_to(key, locked, out);
    if (!copy) return std::nullopt;
    return kelvaris::testing::read_file(*copy);
}

}  // namespace krvault::testing
