// The inside of the KRV1 format: the fixed header, the per-file keys, the chunk cipher, and
// reading and writing whole headers and bodies. Only the library itself (and its own tests and
// benchmarks) works at this level; everyone else locks, unlocks and reads through file.hpp and
// random_access.hpp.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "crypto/aead.hpp"
#include "crypto/secret.hpp"
#include "krvault/error.hpp"
#include "krvault/format.hpp"
#include "krvault/io.hpp"

namespace krvault {

using FileNonce = std::array<std::uint8_t, kFileNonceSize>;
using FixedHeaderBytes = std::array<std::uint8_t, kFixedHeaderSize>;

// ---- the fixed header ----------------------------------------------------------------------

struct FixedHeader {
    FileNonce nonce{};
    std::array<std::uint8_t, 32> commitment{};
    std::uint32_t header_length = 0;  // L

    // The 65 bytes as stored.
    FixedHeaderBytes encode() const noexcept;
};

struct NotLocked {};
struct UnsupportedVersion {
    std::uint8_t version;
};
using FixedHeaderParse = std::variant<NotLocked, UnsupportedVersion, FixedHeader>;

// Classifies the first bytes of a file (up to 65 are looked at). The version is decided
// before the length, so five bytes "KRV1" + 2 already count as an unsupported version.
FixedHeaderParse parse_fixed_header(std::span<const std::uint8_t> first_bytes) noexcept;

// is_locked_file's test on a file opened at its start.
bool starts_like_locked_file(File& file);

// 65 + L + S + 16 * (floor(S / 65536) + 1): the exact length of a locked file whose header
// is L bytes and whose plaintext is S bytes; nothing when that does not fit in 64 bits.
std::optional<std::uint64_t> locked_file_length(std::uint32_t header_length,
                                                std::uint64_t plaintext_size) noexcept;

// ---- FileInfo as JSON ----------------------------------------------------------------------

// The compact JSON form: keys name, size, mtime, mtime_nanos, mode in that order, no white
// space. A name that is not valid UTF-8 is invalid_name. Like the name, the text and every
// string made on the way are wiped when released.
Result<kelvaris::crypto::SecretString> file_info_to_json(const FileInfo& info);
// Reads keys in any order and ignores unknown ones; "mtime_nanos" defaults to 0 and "mode"
// to null. Any failure, including a key given twice, is corrupt "unreadable header".
Result<FileInfo> file_info_from_json(std::string_view json);

// ---- keys ----------------------------------------------------------------------------------

// BLAKE3 in key-derivation mode.
Key32 derive_subkey(std::string_view context, std::span<const std::uint8_t> material) noexcept;

struct FileKeys {
    Key32 header_key;
    Key32 body_key;
    Key32 commitment;
};
// Each value is derive_subkey over the master key followed by the file nonce.
FileKeys derive_file_keys(const Key32& master_key, const FileNonce& nonce) noexcept;

// ---- chunks --------------------------------------------------------------------------------

// The body's STREAM: chunk i is sealed under the body key with the nonce
// prefix(19) || i (u32 big-endian) || last flag, and the fixed header as associated data.
// One instance serves a whole body (the cipher keeps its subkey between chunks).
class ChunkCipher {
  public:
    ChunkCipher(const Key32& body_key, const FileNonce& file_nonce, const FixedHeaderBytes& fixed_header);

    // out must be plaintext.size() + 16 bytes and may be the same memory. False when the
    // cipher fails.
    [[nodiscard]] bool seal(std::uint32_t index, bool last, std::span<const std::uint8_t> plaintext,
                            std::span<std::uint8_t> out);
    // out must be sealed.size() - 16 bytes and may be the same memory. False (and out
    // zeroed) when the chunk does not authenticate at this index and flag.
    [[nodiscard]] bool open(std::uint32_t index, bool last, std::span<const std::uint8_t> sealed,
                            std::span<std::uint8_t> out);

  private:
    void set_position(std::uint32_t index, bool last) noexcept;

    std::unique_ptr<kelvaris::crypto::XChaCha20Poly1305> aead_;
    std::array<std::uint8_t, kelvaris::crypto::kAeadNonceSize> nonce_{};
    FixedHeaderBytes aad_{};
};

// ---- reading -------------------------------------------------------------------------------

// What a successful header read yields. body_key is zeroed when the value is dropped.
struct LockedHeader {
    FileInfo info;
    FileNonce nonce{};
    std::uint32_t header_length = 0;  // L
    FixedHeaderBytes fixed{};         // the 65 bytes as stored
    Key32 body_key;

    std::uint64_t body_offset() const noexcept { return kFixedHeaderSize + header_length; }
};

// A read header with the body's cipher ready for chunk 0.
struct OpenedHeader {
    LockedHeader header;
    ChunkCipher body;
};

// Reads and checks the fixed header and the encrypted header from a source at the start of
// a locked file. `path` only goes into errors: not_locked (path), unsupported_version,
// wrong_key, corrupt, invalid_name, and read errors mapped with it.
Result<LockedHeader> read_file_header(ByteSource& file, const Key32& master_key,
                                      const std::filesystem::path& path);
Result<OpenedHeader> open_header(ByteSource& file, const Key32& master_key,
                                 const std::filesystem::path& path);

// Receives each plaintext chunk in order; an error ends the decryption with that error.
using BodySink = std::function<Result<void>(std::span<const std::uint8_t> plaintext)>;

// Writes each chunk to the file; write errors are mapped with `path`.
BodySink file_sink(File& file, std::filesystem::path path);
// Appends to `buffer` and refuses to let it grow beyond `limit` bytes with corrupt "body
// longer than the header says".
BodySink bounded_buffer_sink(kelvaris::crypto::SecretBytes& buffer, std::uint64_t limit);
// Accepts everything.
BodySink discarding_sink();

// Decrypts and authenticates the body that follows the header (the source positioned right
// after it), hands each plaintext chunk to the sink and returns the BLAKE3 hash of the
// plaintext. Read errors are mapped with source_path.
Result<Hash32> decrypt_body(OpenedHeader& opened, ByteSource& source,
                            const std::filesystem::path& source_path, const BodySink& sink);

// ---- writing -------------------------------------------------------------------------------

// Writes a complete locked file for `info` to the destination, reading exactly info.size
// plaintext bytes from the source (source_changed (source_path) when it holds more or
// fewer), and returns the BLAKE3 hash of the plaintext read. Read errors are mapped with
// source_path, write errors with destination_path. The destination is neither synced nor
// closed; after a failure whatever was written stays for the caller to discard.
Result<Hash32> encrypt_stream(const Key32& master_key, const FileInfo& info, ByteSource& source,
                              const std::filesystem::path& source_path, File& destination,
                              const std::filesystem::path& destination_path,
                              const ByteProgress& byte_progress = {});

}  // namespace krvault
