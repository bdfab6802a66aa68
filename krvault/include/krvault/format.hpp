// The locked-file format KRV1.
//
//   offset 0       65-byte plain fixed header: "KRV1", version 1, 24-byte file nonce,
//                  32-byte key commitment, L (u32 little-endian, 18..65536)
//   offset 65      L bytes: the FileInfo JSON under XChaCha20-Poly1305 (header key, zero nonce)
//   offset 65 + L  the body: STREAM chunks of 65536 plaintext bytes + 16-byte tag each; the
//                  last chunk holds the remaining 0..65535 bytes and is always present
//
// The 65 fixed-header bytes are the associated data of the header and of every chunk. The
// three per-file values (header key, body key, key commitment) come from the master key and
// the file nonce, so a wrong master key is recognised before anything is decrypted.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "crypto/blake3.hpp"
#include "crypto/secret.hpp"
#include "krvault/error.hpp"

namespace krvault {

using kelvaris::crypto::Hash32;
using kelvaris::crypto::Key32;

inline constexpr std::uint8_t kFormatVersion = 1;
inline constexpr std::size_t kFixedHeaderSize = 65;
inline constexpr std::size_t kFileNonceSize = 24;
inline constexpr std::size_t kNoncePrefixSize = 19;  // file-nonce bytes that start every chunk nonce
inline constexpr std::size_t kTagSize = 16;
inline constexpr std::size_t kChunkSize = 65536;
inline constexpr std::size_t kSealedChunkSize = kChunkSize + kTagSize;
inline constexpr std::uint32_t kMinHeaderLength = 18;
inline constexpr std::uint32_t kMaxHeaderLength = 65536;
inline constexpr std::size_t kMaxHeaderJsonSize = kMaxHeaderLength - kTagSize;
inline constexpr std::size_t kMaxFileNameSize = 1024;

// ---- FileInfo, the record inside the encrypted header -------------------------------------

struct FileInfo {
    // The plain file's last path component; kept in a buffer that is wiped when released, as the
    // header's name is as private as its content.
    kelvaris::crypto::SecretString name;
    std::uint64_t size = 0;
    std::int64_t mtime = 0;  // seconds since 1970-01-01 UTC
    std::uint32_t mtime_nanos = 0;
    std::optional<std::uint32_t> mode;  // always written as null; compared only when verifying

    bool operator==(const FileInfo&) const = default;
};

// A name stored in a header: 1 to 1024 bytes, not "." or "..", none of "/", "\", ":", NUL.
Result<void> validate_file_name(std::string_view name);

// ---- reading -------------------------------------------------------------------------------

// Opens the file read-only (links are not followed), reads its header and closes it again.
// Used to learn a locked file's stored name and size.
Result<FileInfo> read_header_at(const Key32& master_key, const std::filesystem::path& path);

// The quick test without a key: a regular file (not a link) that starts with a KRV1 fixed
// header, either of another version or long enough for its header and an empty last chunk.
// Any failure answers false.
bool is_locked_file(const std::filesystem::path& path);

// ---- writing -------------------------------------------------------------------------------

// Told the plaintext length of each chunk once it is written.
using ByteProgress = std::function<void(std::uint64_t bytes)>;

}  // namespace krvault
