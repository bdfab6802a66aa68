// KRV1 random access: open_random_access, read_chunk, read_range and PlaintextReader on a
// described file (locked_file.hpp) written to the scratch folder, and reencrypt_into.
//
// Input: the file's description, then up to 8 ranges to read (u32 offset, u32 length).
//
// Holds: the file opens exactly when its header is intact and the file has the length the
// header implies; a chunk reads exactly when it is intact, and then as sealed; a range reads
// exactly when every chunk it touches is intact, and then as the plaintext's slice; the
// sequential reader reads the whole plaintext exactly when every chunk is intact. A file that
// reads whole, re-encrypted, opens and reads as the same record and plaintext.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>

#include "krvault/io.hpp"
#include "krvault/random_access.hpp"
#include "locked_file.hpp"
#include "support.hpp"

namespace {

namespace kv = krvault;
using kelvaris::fuzz::Bytes;
using kelvaris::fuzz::expect;
using kelvaris::fuzz::LockedFileCase;

// Each range may decrypt every chunk; more ranges would only make a run slower.
constexpr int kMaxRanges = 8;

// Reads the whole plaintext in steps of `step` bytes, checking each against the plaintext
// sealed; true when it all reads, and then `matches` tells whether it was that plaintext.
bool read_all(kv::PlaintextReader& reader, std::size_t step, const LockedFileCase& made, bool& matches) {
    Bytes buffer(step);
    std::uint64_t position = 0;
    matches = true;
    for (;;) {
        const auto got = reader.read_up_to(buffer);
        if (!got) return false;
        if (*got == 0) {
            matches = matches && position == made.info->size;
            return true;
        }
        matches = matches && made.plaintext_is(position, std::span(buffer).first(*got));
        position += *got;
    }
}

void expect_rewritten_alike(kv::RandomAccessFile file, const LockedFileCase& made) {
    const auto again_path = kelvaris::fuzz::scratch_dir() / "again.krv";
    std::error_code ignored;
    std::filesystem::remove(again_path, ignored);
    auto destination = kv::File::create_new(again_path);
    expect(destination.has_value(), "the scratch folder takes a new file");
    const kv::FileInfo info = file.info();
    kv::PlaintextReader reader(std::move(file));
    const auto hash = kv::reencrypt_into(kelvaris::fuzz::locked_file_key(), info, reader, "fuzz.krv",
                                         *destination, again_path);
    expect(hash.has_value(), "an intact file re-encrypts");
    destination->close();

    auto again = kv::open_random_access(kelvaris::fuzz::locked_file_key(), again_path);
    expect(again.has_value() && again->info() == info, "the re-encrypted file holds the same record");
    const auto whole = kv::read_range(*again, 0, info.size);
    expect(whole.has_value() && made.plaintext_is(0, *whole) && whole->size() == info.size,
           "the re-encrypted file holds the same plaintext");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    kelvaris::fuzz::Input input(data, size);
    static LockedFileCase made;
    kelvaris::fuzz::build_locked_file(input, made);
    const auto path = kelvaris::fuzz::scratch_dir() / "locked.krv";
    kelvaris::fuzz::write_file(path, made.file);

    auto file = kv::open_random_access(kelvaris::fuzz::locked_file_key(), path);
    bool should_open = made.header_intact();
    if (should_open) {
        const auto length = kv::locked_file_length(made.header_length, made.info->size);
        should_open = length && *length == made.file.size() && made.info->size < (std::uint64_t{1} << 48);
    }
    expect(file.has_value() == should_open, "the file opens exactly when intact and of the right length");
    if (!file) return 0;

    const std::uint64_t plain_size = made.info->size;
    const std::uint64_t count = file->chunk_count();
    expect(file->info() == *made.info && file->size() == plain_size, "the opened file has the record sealed");
    expect(count == plain_size / kv::kChunkSize + 1, "the chunk count follows from the size");

    // The length check bounds the count by the file's size, which the input bounds.
    bool all_intact = true;
    for (std::uint64_t i = 0; i < count; ++i) {
        const auto chunk = kv::read_chunk(*file, i);
        const bool intact = made.chunk_intact(i);
        all_intact = all_intact && intact;
        expect(chunk.has_value() == intact, "a chunk reads exactly when intact");
        if (chunk) {
            expect(chunk->size() == made.chunks[i].size && made.plaintext_is(i * kv::kChunkSize, *chunk),
                   "a chunk reads as sealed");
        }
    }
    const auto past = kv::read_chunk(*file, count);
    expect(!past && past.error().kind() == kv::ErrorKind::out_of_range, "no chunk past the last");

    for (int ranges = 0; ranges < kMaxRanges && !input.empty(); ++ranges) {
        const std::uint64_t offset = input.u32();
        const std::uint64_t length = input.u32();
        const auto range = kv::read_range(*file, offset, length);
        if (offset >= plain_size || length == 0) {
            expect(range.has_value() && range->empty(), "a range past the end or of length 0 is empty");
            continue;
        }
        const std::uint64_t end = std::min(plain_size, offset + length);
        bool intact = true;
        for (std::uint64_t i = offset / kv::kChunkSize; i <= (end - 1) / kv::kChunkSize; ++i)
            intact = intact && made.chunk_intact(i);
        expect(range.has_value() == intact, "a range reads exactly when its chunks are intact");
        if (range) {
            expect(range->size() == end - offset && made.plaintext_is(offset, *range),
                   "a range reads as the plaintext's slice");
        }
    }

    {
        auto reopened = kv::open_random_access(kelvaris::fuzz::locked_file_key(), path);
        expect(reopened.has_value(), "a file that opened opens again");
        kv::PlaintextReader reader(std::move(*reopened));
        bool matches = false;
        const bool whole = read_all(reader, 1 + size % 70000, made, matches);
        expect(whole == all_intact, "the sequential reader reads exactly when all is intact");
        if (whole) expect(matches, "the sequential reader reads the plaintext sealed");
        if (!whole) expect(reader.error().has_value(), "the sequential reader keeps its error");
    }
    if (all_intact) expect_rewritten_alike(std::move(*file), made);
    return 0;
}
