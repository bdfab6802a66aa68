/*
 * Gives random access to the plaintext of a locked file. open_random_access checks the file's
 * type, header and exact length; RandomAccessFile then decrypts and authenticates one chunk at a
 * time by its index. read_chunk and read_range build on read_chunk_into. PlaintextReader wraps a
 * file as a sequential byte source that keeps the last decrypted chunk between calls, and keeps
 * its failures as a VaultError in a slot that is also the category of the error codes it returns.
 * reencrypt_into feeds such a reader into encrypt_stream to write a new locked file from the old
 * one's plaintext.
 */
#include "krvault/random_access.hpp"

#include <algorithm>
#include <string>
#include <system_error>
#include <utility>

#include "stream.hpp"

namespace krvault {
namespace {

namespace crypto = kelvaris::crypto;
using crypto::SecretBytes;

// Chunk counters are 32 bits wide, so a plaintext must stay below 2^32 * 65536 bytes.
constexpr std::uint64_t kMaxPlaintextSize = std::uint64_t{1} << 48;

// Zeroes before clearing, since clear alone does not overwrite the secret bytes in the buffer's
// memory.
void wipe(SecretBytes& buffer) noexcept {
    crypto::secure_zero(buffer.data(), buffer.size());
    buffer.clear();
}

// The reader's error slot is also the category of the error codes it hands out, so that a
// code's message is the kept library error's message.
class ReaderErrorSlot final : public std::error_category {
  public:
    const char* name() const noexcept override { return "krvault plaintext reader"; }
    // The int code is ignored: every code from this category shows the one kept error, or a
    // generic text before any is kept.
    std::string message(int) const override { return error ? error->message() : "plaintext read failed"; }

    // Set by PlaintextReader::read_up_to on each failed chunk read, replacing any earlier error.
    std::optional<VaultError> error;
};

}  // namespace

// ---- RandomAccessFile ----------------------------------------------------------------------

RandomAccessFile::RandomAccessFile(std::filesystem::path path, File file,
                                   std::unique_ptr<OpenedHeader> opened) noexcept
    : path_(std::move(path)),
      file_(std::move(file)),
      opened_(std::move(opened)),
      chunk_count_(opened_->header.info.size / kChunkSize + 1) {}

// A moved-from object holds a null opened_, so info() and size() must not be called on it.
RandomAccessFile::RandomAccessFile(RandomAccessFile&&) noexcept = default;
RandomAccessFile& RandomAccessFile::operator=(RandomAccessFile&&) noexcept = default;
RandomAccessFile::~RandomAccessFile() = default;

const FileInfo& RandomAccessFile::info() const noexcept {
    return opened_->header.info;
}

std::uint64_t RandomAccessFile::size() const noexcept {
    return opened_->header.info.size;
}

Result<RandomAccessFile> open_random_access(const Key32& master_key, const std::filesystem::path& path) {
    // The name itself, never a link's target: only a regular file is read.
    const auto status = path_status(path);
    if (!status) return fail(map_io_error(path, status.error()));
    if (status->type != FileType::regular) return fail(VaultError::at(ErrorKind::not_a_file, path));

    auto file = File::open_read(path);
    if (!file) return fail(std::move(file).error());
    auto opened = open_header(*file, master_key, path);
    if (!opened) return fail(std::move(opened).error());

    // Chunk positions are computed from the header, so the file must have exactly the
    // length the header implies before any of them is trusted.
    const std::uint64_t size = opened->header.info.size;
    const auto expected = locked_file_length(opened->header.header_length, size);
    if (!expected) return fail(VaultError::corrupt("size in the header is impossible"));
    const auto actual = file->size();
    if (!actual) return fail(map_io_error(path, actual.error()));
    if (*actual != *expected)
        return fail(VaultError::corrupt("the file length does not match its header (truncated or extended)"));
    if (size >= kMaxPlaintextSize) return fail(VaultError::corrupt("file too large for the STREAM counter"));

    // The constructor sets chunk_count_ to size / kChunkSize + 1, so there is always a last chunk.
    // That chunk is empty when the size is a multiple of kChunkSize, and an empty file has a
    // single empty chunk.
    return RandomAccessFile(path, std::move(*file), std::make_unique<OpenedHeader>(std::move(*opened)));
}

Result<void> RandomAccessFile::read_chunk_into(std::uint64_t index, SecretBytes& out) {
    // out is wiped first, so on every failure path it holds nothing rather than stale plaintext
    // from an earlier chunk.
    wipe(out);
    if (index >= chunk_count_) return fail(VaultError(ErrorKind::out_of_range));

    const bool last = index + 1 == chunk_count_;
    // Only the last chunk is short. Example: a size of 2 * kChunkSize + 100 gives three chunks;
    // index 2 holds 100 plaintext bytes and reads 100 + kTagSize sealed bytes.
    const std::uint64_t plain_size = last ? size() - index * kChunkSize : kChunkSize;
    const std::size_t sealed_size = static_cast<std::size_t>(plain_size) + kTagSize;

    // Sealed chunks lie back to back after the header, each one before the last taking
    // kSealedChunkSize bytes.
    if (auto moved = file_.seek(opened_->header.body_offset() + index * kSealedChunkSize); !moved)
        return fail(map_io_error(path_, moved.error()));
    out.resize(sealed_size);
    const auto got = file_.read_up_to(out);
    if (!got) {
        wipe(out);
        return fail(map_io_error(path_, got.error()));
    }
    // The length was checked at open, but the file can change afterwards, so a short read is still
    // caught here.
    if (*got < sealed_size) {
        wipe(out);
        return fail(VaultError::corrupt("truncated chunk"));
    }
    // chunk_count_ is at most 2^32, so every index fits the 32-bit counter.
    const auto plaintext = std::span<std::uint8_t>(out).first(sealed_size - kTagSize);
    if (!opened_->body.open(static_cast<std::uint32_t>(index), last, out, plaintext)) {
        wipe(out);
        return fail(VaultError::corrupt("chunk failed authentication"));
    }
    // Dropping the trailing tag bytes leaves only the plaintext in out.
    out.resize(plaintext.size());
    return {};
}

Result<SecretBytes> read_chunk(RandomAccessFile& file, std::uint64_t index) {
    SecretBytes out;
    if (auto read = file.read_chunk_into(index, out); !read) return fail(std::move(read.error()));
    return out;
}

Result<SecretBytes> read_range(RandomAccessFile& file, std::uint64_t offset, std::uint64_t length) {
    const std::uint64_t size = file.size();
    // An offset at or past the end, or a zero length, yields an empty result rather than an error.
    if (offset >= size || length == 0) return SecretBytes{};
    // Comparing with size - offset avoids overflow in offset + length. Example: size 1000, offset
    // 900, length 500 gives end 1000, so 100 bytes are returned.
    const std::uint64_t end = length > size - offset ? size : offset + length;  // saturated, clipped

    SecretBytes result;
    result.reserve(static_cast<std::size_t>(end - offset));
    SecretBytes chunk;  // one chunk's plaintext at a time, zeroed after each copy
    // Each pass copies from position to the end of its chunk or to end, whichever is nearer. Only
    // the first pass can start mid-chunk; later positions fall on chunk boundaries.
    for (std::uint64_t position = offset; position < end;) {
        const std::uint64_t index = position / kChunkSize;
        if (auto read = file.read_chunk_into(index, chunk); !read) return fail(std::move(read.error()));
        const std::size_t from = static_cast<std::size_t>(position - index * kChunkSize);
        const std::size_t count =
            static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size() - from, end - position));
        const auto begin = chunk.begin() + static_cast<std::ptrdiff_t>(from);
        result.insert(result.end(), begin, begin + static_cast<std::ptrdiff_t>(count));
        position += count;
        wipe(chunk);
    }
    return result;
}

// ---- PlaintextReader -----------------------------------------------------------------------

struct PlaintextReader::State {
    explicit State(RandomAccessFile opened) : file(std::move(opened)) {}

    RandomAccessFile file;
    std::uint64_t position = 0;         // of the next plaintext byte to hand out
    std::optional<std::uint64_t> held;  // the chunk whose plaintext `chunk` holds
    SecretBytes chunk;
    ReaderErrorSlot slot;
};

PlaintextReader::PlaintextReader(RandomAccessFile file) : state_(std::make_unique<State>(std::move(file))) {}
PlaintextReader::PlaintextReader(PlaintextReader&&) noexcept = default;
PlaintextReader& PlaintextReader::operator=(PlaintextReader&&) noexcept = default;
PlaintextReader::~PlaintextReader() = default;

const RandomAccessFile& PlaintextReader::file() const noexcept {
    return state_->file;
}

const std::optional<VaultError>& PlaintextReader::error() const noexcept {
    return state_->slot.error;
}

IoResult<std::size_t> PlaintextReader::read_up_to(std::span<std::uint8_t> out) {
    State& s = *state_;
    const std::uint64_t start = s.position;
    std::size_t filled = 0;
    while (filled < out.size()) {
        // At the end this is the last chunk, so it is authenticated even when it is empty.
        const std::uint64_t index = s.position / kChunkSize;
        // A read within the chunk already held skips decrypting it again. held is reset before the
        // reload, so a failed read never claims the old chunk.
        if (s.held != index) {
            s.held.reset();
            if (auto read = s.file.read_chunk_into(index, s.chunk); !read) {
                // On failure the position returns to where this call started, so a retry covers
                // the same bytes even though some were already copied into out.
                s.position = start;
                s.slot.error = std::move(read.error());
                return kelvaris::unexpected(std::error_code(static_cast<int>(s.slot.error->kind()), s.slot));
            }
            s.held = index;
        }
        // from reaches chunk.size() only in the last chunk, because the end of a full chunk is the
        // start of the next index.
        const std::size_t from = static_cast<std::size_t>(s.position - index * kChunkSize);
        const std::size_t count = std::min(s.chunk.size() - from, out.size() - filled);
        if (count == 0) break;  // the end of the plaintext
        std::copy_n(s.chunk.begin() + static_cast<std::ptrdiff_t>(from), count,
                    out.begin() + static_cast<std::ptrdiff_t>(filled));
        filled += count;
        s.position += count;
    }
    // Fewer bytes than out holds are returned only at the end of the plaintext; zero means the end
    // was already reached.
    return filled;
}

// ---- re-encryption -------------------------------------------------------------------------

Result<Hash32> reencrypt_into(const Key32& master_key, const FileInfo& info, PlaintextReader& reader,
                              const std::filesystem::path& source_path, File& destination,
                              const std::filesystem::path& destination_path) {
    // The reader is the plaintext source, and encrypt_stream requires exactly info.size bytes from
    // it. A reader failure reaches it as an error code whose message is the kept VaultError.
    return encrypt_stream(master_key, info, reader, source_path, destination, destination_path);
}

}  // namespace krvault
