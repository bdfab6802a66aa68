// Random access to a locked file.
//
// Every 64 KiB chunk of a KRV1 body is authenticated on its own and sits at a computable
// offset, so any byte range of the plaintext can be read by decrypting only the chunks it
// touches. The same access reads the plaintext sequentially (PlaintextReader) and re-encrypts
// it into a new locked file under another key (reencrypt_into). Nothing here writes to the
// opened file.
//
// A RandomAccessFile is used by one thread at a time: each read moves the file position.
// Several RandomAccessFiles may read the same locked file at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>

#include "crypto/secret.hpp"
#include "krvault/error.hpp"
#include "krvault/format.hpp"
#include "krvault/io.hpp"

namespace krvault {

struct OpenedHeader;  // the read header and the body's cipher, inside the library

// A locked file opened for random access. Dropping it closes the file and zeroes the body key.
class RandomAccessFile {
  public:
    RandomAccessFile(RandomAccessFile&&) noexcept;
    RandomAccessFile& operator=(RandomAccessFile&&) noexcept;
    ~RandomAccessFile();

    const std::filesystem::path& path() const noexcept { return path_; }
    const FileInfo& info() const noexcept;
    // The plaintext size S.
    std::uint64_t size() const noexcept;
    // floor(S / 65536) + 1: the last chunk always exists and is empty when S is a multiple of 65536.
    std::uint64_t chunk_count() const noexcept { return chunk_count_; }

  private:
    friend Result<RandomAccessFile> open_random_access(const Key32& master_key,
                                                       const std::filesystem::path& path);
    friend Result<kelvaris::crypto::SecretBytes> read_chunk(RandomAccessFile& file, std::uint64_t index);
    friend Result<kelvaris::crypto::SecretBytes> read_range(RandomAccessFile& file, std::uint64_t offset,
                                                            std::uint64_t length);
    friend class PlaintextReader;

    RandomAccessFile(std::filesystem::path path, File file, std::unique_ptr<OpenedHeader> opened) noexcept;

    // Decrypts chunk `index` into `out` (resized to the chunk's plaintext). On failure `out`
    // is zeroed and left empty, and the file stays usable for other chunks.
    Result<void> read_chunk_into(std::uint64_t index, kelvaris::crypto::SecretBytes& out);

    std::filesystem::path path_;
    File file_;
    std::unique_ptr<OpenedHeader>
        opened_;  // FileInfo, fixed-header bytes, nonce, body key and the chunk cipher
    std::uint64_t chunk_count_ = 0;
};

// Opens a locked file for reading and checks that its length is exactly the one its header
// implies. A folder, a link or anything but a regular file is not_a_file; file-system errors
// are mapped with the path; header errors are those of read_file_header; and corrupt "size in
// the header is impossible", "the file length does not match its header (truncated or
// extended)" or "file too large for the STREAM counter".
Result<RandomAccessFile> open_random_access(const Key32& master_key, const std::filesystem::path& path);

// The authenticated plaintext of chunk `index`: 65536 bytes, or the remainder (possibly
// none) for the last chunk. An index at or above chunk_count() is out_of_range; corrupt
// "truncated chunk" or "chunk failed authentication" when the chunk is damaged.
Result<kelvaris::crypto::SecretBytes> read_chunk(RandomAccessFile& file, std::uint64_t index);

// The plaintext from `offset`, at most `length` bytes, clipped at the end of the plaintext:
// empty when offset is at or past the end or length is 0. Only the chunks the range touches
// are decrypted; on a chunk error nothing is returned but the error.
Result<kelvaris::crypto::SecretBytes> read_range(RandomAccessFile& file, std::uint64_t offset,
                                                 std::uint64_t length);

// Reads a locked file's plaintext from the start, in order, across chunk boundaries; the end
// of the plaintext reads as the end of the data. The last chunk is authenticated before the
// end is reported, even when it is empty.
//
// A damaged chunk fails the read with an error code whose message is the library error's
// message (so map_io_error turns it into io with that text), and the VaultError itself is
// kept in error(). Such a code refers to this reader and means nothing once it is dropped.
// A failed read consumes nothing: the next read starts where the failed one did.
class PlaintextReader final : public ByteSource {
  public:
    explicit PlaintextReader(RandomAccessFile file);
    PlaintextReader(PlaintextReader&&) noexcept;
    PlaintextReader& operator=(PlaintextReader&&) noexcept;
    ~PlaintextReader() override;

    IoResult<std::size_t> read_up_to(std::span<std::uint8_t> out) override;

    const RandomAccessFile& file() const noexcept;
    // The last library error met, replaced by each new one.
    const std::optional<VaultError>& error() const noexcept;

  private:
    struct State;
    std::unique_ptr<State> state_;
};

// Writes a complete new locked file for `info` under `master_key` into the destination, with
// the plaintext read from `reader`, and returns the BLAKE3 hash of that plaintext: exactly
// encrypt_stream with the reader as its source and no progress. A chunk failure of the reader
// ends it with io on source_path (the reader keeps the precise error); a plaintext of
// another size than info.size is source_changed (source_path). The caller flushes the
// destination, verifies it under the new key and publishes it.
Result<Hash32> reencrypt_into(const Key32& master_key, const FileInfo& info, PlaintextReader& reader,
                              const std::filesystem::path& source_path, File& destination,
                              const std::filesystem::path& destination_path);

}  // namespace krvault
