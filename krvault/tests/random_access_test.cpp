/*
 * Tests random access to locked files. open_random_access checks a file's header and length,
 * read_chunk and read_range decrypt single chunks or byte ranges, PlaintextReader streams the
 * plaintext, and reencrypt_into writes that plaintext under a new key. The RandomAccessTest
 * fixture's lock helper makes the files by encrypting pseudo-random content with key_ in a
 * temporary directory. The tests cover every chunk boundary, each way opening is refused, damage
 * found per chunk, a reader's behaviour across failures, and re-encryption's layout and errors. A
 * plaintext of n bytes is stored in n / kChunkSize + 1 chunks, so the last chunk may be empty.
 */
#include "krvault/random_access.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "support/bytes.hpp"
#include "support/temp_dir.hpp"
#include "test_util.hpp"

namespace krvault {
namespace {

namespace fs = std::filesystem;
namespace crypto = kelvaris::crypto;
using kelvaris::testing::make_key;
using kelvaris::testing::pseudo_random;
using kelvaris::testing::read_file;
using kelvaris::testing::TempDirTest;
using kelvaris::testing::text_of;
using kelvaris::testing::write_file;
using testing::craft_header;
using testing::encrypt_file;

// Using kMax as an offset or length checks that offset plus length never wraps around.
constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
constexpr std::size_t kFullChunk = kChunkSize;

// What a correct reader returns for (offset, length): the bytes from offset on, at most
// length of them, nothing past the end.
std::string expected_range(const std::string& content, std::uint64_t offset, std::uint64_t length) {
    // With 10 bytes of content, offset 8 and length 5 give bytes 8 and 9. Because the length is
    // first capped at the bytes left, length kMax reads to the end without overflow.
    if (offset >= content.size()) return {};
    return content.substr(static_cast<std::size_t>(offset),
                          static_cast<std::size_t>(std::min<std::uint64_t>(length, content.size() - offset)));
}

// Toggles bit 0 of one byte by rewriting the whole file, so a second call restores it. The offset
// must lie inside the file.
void flip_byte(const fs::path& path, std::uint64_t offset) {
    std::string bytes = read_file(path);
    bytes[static_cast<std::size_t>(offset)] =
        static_cast<char>(bytes[static_cast<std::size_t>(offset)] ^ 0x01);
    write_file(path, bytes);
}

class RandomAccessTest : public TempDirTest {
  protected:
    // Locks `content` into "<name>.krv" with the test key and returns its path.
    fs::path lock(const std::string& content, const std::string& name = "clip.mp4") {
        const fs::path plain = dir_ / name;
        const fs::path locked = dir_ / (name + ".krv");
        write_file(plain, content);
        // Only the name and size come from the test; the other fields are the same for every test
        // file.
        const FileInfo info{kelvaris::crypto::SecretString(name), content.size(), 1700000000, 5,
                            std::nullopt};
        auto hash = encrypt_file(key_, info, plain, locked);
        EXPECT_TRUE(hash.has_value()) << hash.error().message();
        // Only the locked file is left in the directory.
        fs::remove(plain);
        return locked;
    }

    RandomAccessFile open_ok(const fs::path& path) {
        // Opens with key_ and records any failure with its message.
        auto file = open_random_access(key_, path);
        EXPECT_TRUE(file.has_value()) << file.error().message();
        return std::move(file).value();
    }

    // Where chunk `index` starts on disk: the body is the file's last S + 16 * chunk count bytes.
    static std::uint64_t chunk_offset(const RandomAccessFile& file, std::uint64_t index) {
        // With 2 full chunks plus 77 bytes there are 3 chunks, so the body is 2 * kChunkSize + 77
        // + 3 * kTagSize bytes. Subtracting it from the file size leaves the header length.
        const std::uint64_t body = fs::file_size(file.path()) - file.size() - kTagSize * file.chunk_count();
        // Every chunk before the last is full, so chunk i starts i sealed chunks into the body.
        return body + index * kSealedChunkSize;
    }

    // Every test file is locked and opened with this key.
    Key32 key_ = make_key(3);
};

// ---- every chunk boundary ------------------------------------------------------------------

class RandomAccessBoundaries : public RandomAccessTest, public ::testing::WithParamInterface<std::size_t> {};

TEST_P(RandomAccessBoundaries, ChunksAndRangesMatchThePlaintext) {
    const std::string content = pseudo_random(GetParam());
    RandomAccessFile file = open_ok(lock(content));
    const std::uint64_t size = content.size();
    ASSERT_EQ(file.size(), size);
    // There is one more chunk than whole chunks: kChunkSize bytes make 2 chunks with the second
    // empty, and 0 bytes make 1 empty chunk.
    ASSERT_EQ(file.chunk_count(), size / kFullChunk + 1);
    EXPECT_EQ(file.info().name, "clip.mp4");

    for (std::uint64_t i = 0; i < file.chunk_count(); ++i) {
        auto chunk = read_chunk(file, i);
        ASSERT_TRUE(chunk.has_value()) << chunk.error().message();
        EXPECT_EQ(text_of(*chunk), expected_range(content, i * kFullChunk, kFullChunk)) << "chunk " << i;
    }
    // For sizes that are whole multiples of a chunk, including 0, the last chunk holds no
    // plaintext.
    if (size % kFullChunk == 0) {
        EXPECT_TRUE(read_chunk(file, file.chunk_count() - 1)->empty());
    }

    // Any index from chunk_count up to the largest 64-bit value is out_of_range.
    auto past = read_chunk(file, file.chunk_count());
    ASSERT_FALSE(past.has_value());
    EXPECT_EQ(past.error().kind(), ErrorKind::out_of_range);
    EXPECT_EQ(read_chunk(file, kMax).error().kind(), ErrorKind::out_of_range);

    // Offsets one before, at and one after every chunk boundary and the end, with lengths
    // that stop short of, reach and cross the next boundary, and one that saturates.
    std::vector<std::uint64_t> offsets{0, size == 0 ? 0 : size - 1, size, size + 1, kMax};
    // Takes every boundary from kChunkSize to one chunk past the end. For size kChunkSize + 1
    // these are kChunkSize and 2 * kChunkSize, each with its two neighbours.
    for (std::uint64_t b = kFullChunk; b <= size + kFullChunk; b += kFullChunk)
        offsets.insert(offsets.end(), {b - 1, b, b + 1});
    const std::uint64_t lengths[] = {
        0, 1, 2, 10, kFullChunk - 1, kFullChunk, kFullChunk + 1, 3 * kFullChunk, kMax};
    for (const std::uint64_t offset : offsets) {
        for (const std::uint64_t length : lengths) {
            auto range = read_range(file, offset, length);
            // A range past the end succeeds with fewer bytes or none, rather than failing.
            ASSERT_TRUE(range.has_value()) << range.error().message();
            EXPECT_EQ(text_of(*range), expected_range(content, offset, length))
                << "offset " << offset << " length " << length;
        }
    }
    if (size > 0) {
        EXPECT_EQ(read_range(file, size - 1, 10)->size(), 1u);
    }
    EXPECT_TRUE(read_range(file, size, 10)->empty());
}

// An empty file, sizes on either side of the first two boundaries, and a file spanning three
// chunks plus a part.
INSTANTIATE_TEST_SUITE_P(RandomAccess, RandomAccessBoundaries,
                         ::testing::Values(0, 1, kFullChunk - 1, kFullChunk, kFullChunk + 1, 2 * kFullChunk,
                                           3 * kFullChunk + 4321));

// ---- opening -------------------------------------------------------------------------------

// Writes a locked file's fixed and encrypted headers around `json`, then `body` as it is.
void write_crafted(const fs::path& path, const Key32& key, std::string_view json, std::string_view body) {
    // craft_header builds both headers from the given key and JSON, and the body is appended
    // unchecked, so the header can claim any size.
    write_file(path, craft_header(key, json).bytes + std::string(body));
}

// One refusal case: how to make the file, the expected error kind, and the expected detail.
struct OpenCase {
    const char* label;
    // Turns a freshly locked file into the case and returns the path to open.
    std::function<fs::path(const fs::path& locked, const fs::path& dir, const Key32& key)> make;
    ErrorKind kind;
    const char* detail;  // the corrupt text; for path kinds, "" means the opened path
};

// Lets gtest print a case by its label.
void PrintTo(const OpenCase& c, std::ostream* os) {
    *os << c.label;
}

class RandomAccessOpen : public RandomAccessTest, public ::testing::WithParamInterface<OpenCase> {};

TEST_P(RandomAccessOpen, IsRefused) {
    const OpenCase& c = GetParam();
    // Each case starts from a locked file of 2 full chunks plus 77 bytes, which make may alter or
    // ignore.
    const fs::path path = c.make(lock(pseudo_random(2 * kFullChunk + 77)), dir_.path(), key_);
    auto file = open_random_access(key_, path);
    ASSERT_FALSE(file.has_value());
    EXPECT_EQ(file.error().kind(), c.kind) << file.error().message();
    // A corrupt error carries its reason as the detail; the other kinds carry the path that was
    // opened.
    EXPECT_EQ(file.error().detail(), c.kind == ErrorKind::corrupt ? std::string(c.detail) : path.string());
}

const char* const kLengthMismatch = "the file length does not match its header (truncated or extended)";

INSTANTIATE_TEST_SUITE_P(
    RandomAccess, RandomAccessOpen,
    ::testing::Values(
        OpenCase{"OneByteAppended",
                 [](const fs::path& p, const fs::path&, const Key32&) {
                     fs::resize_file(p, fs::file_size(p) + 1);
                     return p;
                 },
                 ErrorKind::corrupt, kLengthMismatch},
        OpenCase{"OneByteRemoved",
                 [](const fs::path& p, const fs::path&, const Key32&) {
                     fs::resize_file(p, fs::file_size(p) - 1);
                     return p;
                 },
                 ErrorKind::corrupt, kLengthMismatch},
        OpenCase{"LastChunkCut",
                 [](const fs::path& p, const fs::path&, const Key32&) {
                     // Drops the 77-byte last chunk and its tag, so the cut falls on a chunk
                     // boundary, yet the length still disagrees with the header.
                     fs::resize_file(p, fs::file_size(p) - 77 - kTagSize);
                     return p;
                 },
                 ErrorKind::corrupt, kLengthMismatch},
        OpenCase{"ImpossibleSize",
                 [](const fs::path&, const fs::path& dir, const Key32& key) {
                     const fs::path p = dir / "huge.krv";
                     // A header size of the largest 64-bit value fits no file and is reported as
                     // impossible, not as a length mismatch. The body is one tag's worth of zero
                     // bytes.
                     write_crafted(
                         p, key,
                         R"({"name":"a","size":18446744073709551615,"mtime":0,"mtime_nanos":0,"mode":null})",
                         std::string(kTagSize, '\0'));
                     return p;
                 },
                 ErrorKind::corrupt, "size in the header is impossible"},
        OpenCase{"PlainFile",
                 [](const fs::path&, const fs::path& dir, const Key32&) {
                     // A file without the locked-file format gives not_locked with its path.
                     write_file(dir / "plain.txt", "hello");
                     return dir / "plain.txt";
                 },
                 ErrorKind::not_locked, ""},
        OpenCase{"Missing",
                 [](const fs::path&, const fs::path& dir, const Key32&) { return dir / "gone.krv"; },
                 ErrorKind::not_found, ""},
        OpenCase{"Folder",
                 [](const fs::path&, const fs::path& dir, const Key32&) {
                     fs::create_directory(dir / "folder.krv");
                     return dir / "folder.krv";
                 },
                 ErrorKind::not_a_file, ""},
        OpenCase{"LinkToALockedFile",
                 [](const fs::path& p, const fs::path& dir, const Key32&) {
                     // A symbolic link is refused even when it points at a valid locked file.
                     fs::create_symlink(p, dir / "link.krv");
                     return dir / "link.krv";
                 },
                 ErrorKind::not_a_file, ""},
        OpenCase{"Fifo",
                 [](const fs::path&, const fs::path& dir, const Key32&) {
                     // A named pipe is refused as not_a_file.
                     EXPECT_EQ(::mkfifo((dir / "pipe.krv").c_str(), 0600), 0);
                     return dir / "pipe.krv";
                 },
                 ErrorKind::not_a_file, ""}),
    [](const ::testing::TestParamInfo<OpenCase>& param) { return std::string(param.param.label); });

// ---- damage --------------------------------------------------------------------------------

TEST_F(RandomAccessTest, TamperedChunkFailsAloneAndTheOthersStillRead) {
    const std::string content = pseudo_random(4 * kFullChunk + 500);
    RandomAccessFile file = open_ok(lock(content));
    // Damages a byte inside chunk 2's sealed bytes after opening, so the open itself succeeds.
    flip_byte(file.path(), chunk_offset(file, 2) + 1000);

    auto bad = read_chunk(file, 2);
    ASSERT_FALSE(bad.has_value());
    EXPECT_EQ(bad.error().kind(), ErrorKind::corrupt);
    EXPECT_EQ(bad.error().detail(), "chunk failed authentication");

    // A range from 10 bytes before the end of chunk 1 to 10 bytes into chunk 2 needs chunk 2, so
    // the whole range fails.
    auto across = read_range(file, 2 * kFullChunk - 10, 20);
    ASSERT_FALSE(across.has_value());
    EXPECT_EQ(across.error().detail(), "chunk failed authentication");

    // The other chunks are still read one by one and decrypt correctly.
    for (const std::uint64_t i : {0u, 1u, 3u, 4u}) {
        auto chunk = read_chunk(file, i);
        ASSERT_TRUE(chunk.has_value()) << "chunk " << i << ": " << chunk.error().message();
        EXPECT_EQ(text_of(*chunk), expected_range(content, i * kFullChunk, kFullChunk));
    }
    // A range over chunks 0 and 1 and a range from chunk 3 to the end both avoid chunk 2 and
    // succeed.
    EXPECT_EQ(text_of(*read_range(file, kFullChunk - 10, 20)), content.substr(kFullChunk - 10, 20));
    EXPECT_EQ(text_of(*read_range(file, 3 * kFullChunk, kMax)), content.substr(3 * kFullChunk));
}

TEST_F(RandomAccessTest, ChunksInTheWrongPlaceFailAuthentication) {
    const std::string content = pseudo_random(3 * kFullChunk);
    RandomAccessFile file = open_ok(lock(content));
    std::string bytes = read_file(file.path());
    const auto first = static_cast<std::size_t>(chunk_offset(file, 0));
    const auto second = static_cast<std::size_t>(chunk_offset(file, 1));
    const std::string chunk0 = bytes.substr(first, kSealedChunkSize);
    // Swaps the sealed bytes of chunks 0 and 1. Each is intact but sits in the other's slot, so
    // the failures show that a chunk's authentication depends on its index.
    bytes.replace(first, kSealedChunkSize, bytes.substr(second, kSealedChunkSize));
    bytes.replace(second, kSealedChunkSize, chunk0);
    write_file(file.path(), bytes);

    EXPECT_EQ(read_chunk(file, 0).error().detail(), "chunk failed authentication");
    EXPECT_EQ(read_chunk(file, 1).error().detail(), "chunk failed authentication");
    // Chunk 2 was not moved and still reads.
    EXPECT_TRUE(read_chunk(file, 2).has_value());
}

// Linux lets another program shorten a file that is open for reading.
TEST_F(RandomAccessTest, FileCutAfterOpeningGivesTruncatedChunk) {
    const std::string content = pseudo_random(kFullChunk + 300);
    RandomAccessFile file = open_ok(lock(content));
    // Shortens the file by one byte after open_random_access has checked its length, so only
    // reading the last chunk notices.
    fs::resize_file(file.path(), fs::file_size(file.path()) - 1);

    EXPECT_EQ(read_chunk(file, 1).error().detail(), "truncated chunk");
    EXPECT_EQ(text_of(*read_chunk(file, 0)), content.substr(0, kFullChunk));
}

// ---- sequential reading --------------------------------------------------------------------

TEST_F(RandomAccessTest, ReaderReturnsThePlaintextInAnyBufferSize) {
    const std::string content = pseudo_random(3 * kFullChunk + 999);
    const fs::path path = lock(content);
    // Buffers smaller than, equal to, one larger than and much larger than a chunk. A read that
    // returns less than the buffer size ends the loop.
    for (const std::size_t buffer_size : {std::size_t{1000}, kFullChunk, kFullChunk + 1, 5 * kFullChunk}) {
        PlaintextReader reader(open_ok(path));
        std::string out;
        std::vector<std::uint8_t> buffer(buffer_size);
        for (;;) {
            auto got = reader.read_up_to(buffer);
            ASSERT_TRUE(got.has_value());
            out.append(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(*got));
            if (*got < buffer.size()) break;
        }
        EXPECT_EQ(out, content) << "buffer " << buffer_size;
        // Once the end is reached, a read returns 0 and sets no error.
        EXPECT_EQ(*reader.read_up_to(buffer), 0u);
        EXPECT_FALSE(reader.error().has_value());
    }
}

// read_range never needs the empty last chunk of a whole-chunk file; a full read must still
// authenticate it.
TEST_F(RandomAccessTest, ReaderAuthenticatesAnEmptyLastChunk) {
    const std::string content = pseudo_random(2 * kFullChunk);
    RandomAccessFile file = open_ok(lock(content));
    // The file's last byte belongs to the tag of the empty final chunk.
    flip_byte(file.path(), fs::file_size(file.path()) - 1);
    // read_range reaches the end of the plaintext without reading the empty chunk, so it still
    // succeeds.
    EXPECT_EQ(text_of(*read_range(file, 0, kMax)), content);

    PlaintextReader reader(std::move(file));
    std::vector<std::uint8_t> buffer(2 * kFullChunk);
    // The first read fills the buffer with all of the plaintext. Only the next read reaches the
    // empty chunk; it fails and stores the error in the reader.
    EXPECT_EQ(*reader.read_up_to(buffer), buffer.size());
    auto end = reader.read_up_to(buffer);
    ASSERT_FALSE(end.has_value());
    ASSERT_TRUE(reader.error().has_value());
    EXPECT_EQ(reader.error()->detail(), "chunk failed authentication");
}

TEST_F(RandomAccessTest, FailedReadConsumesNothing) {
    const std::string content = pseudo_random(3 * kFullChunk);
    RandomAccessFile file = open_ok(lock(content));
    const fs::path path = file.path();
    const std::uint64_t damaged_at = chunk_offset(file, 1) + 7;
    PlaintextReader reader(std::move(file));

    // Reads half of chunk 0 before chunk 1 is damaged on disk.
    std::vector<std::uint8_t> buffer(kFullChunk / 2);
    ASSERT_EQ(*reader.read_up_to(buffer), buffer.size());  // half of chunk 0
    flip_byte(path, damaged_at);
    std::vector<std::uint8_t> crossing(kFullChunk);
    auto failed = reader.read_up_to(crossing);  // the rest of chunk 0, then chunk 1 fails
    ASSERT_FALSE(failed.has_value());
    // The failed call returns the same error that reader.error() then reports.
    EXPECT_EQ(failed.error().message(), reader.error()->message());
    flip_byte(path, damaged_at);  // mended

    std::string rest;
    std::vector<std::uint8_t> big(4 * kFullChunk);
    // After the byte is restored, one large read returns everything from the middle of chunk 0 on.
    // So the failed call consumed none of the chunk 0 bytes it had in hand.
    auto got = reader.read_up_to(big);
    ASSERT_TRUE(got.has_value());
    rest.assign(big.begin(), big.begin() + static_cast<std::ptrdiff_t>(*got));
    EXPECT_EQ(rest, content.substr(kFullChunk / 2));
}

// ---- re-encryption -------------------------------------------------------------------------

class RandomAccessReencrypt : public RandomAccessTest, public ::testing::WithParamInterface<std::size_t> {};

TEST_P(RandomAccessReencrypt, WritesTheSameLockedFileUnderTheNewKey) {
    const std::string content = pseudo_random(GetParam());
    const fs::path source = lock(content);
    RandomAccessFile opened = open_ok(source);
    const FileInfo info = opened.info();
    // The FileInfo is copied before the opened file is moved into the reader, because
    // reencrypt_into takes the info separately.
    PlaintextReader reader(std::move(opened));

    const Key32 new_key = make_key(200);
    const fs::path target = dir_ / "rekeyed.krv";
    auto destination = File::create_new(target);
    ASSERT_TRUE(destination.has_value());
    auto hash = reencrypt_into(new_key, info, reader, source, *destination, target);
    ASSERT_TRUE(hash.has_value()) << hash.error().message();
    destination->close();
    // The returned hash is the BLAKE3 hash of the plaintext.
    EXPECT_EQ(*hash, crypto::blake3_hash(crypto::as_bytes(content)));

    // The layout encrypt_stream writes: the same header length, body and total length.
    EXPECT_EQ(fs::file_size(target), fs::file_size(source));
    // The old key no longer opens the target. The new key gives back the same FileInfo, chunk
    // count and plaintext.
    EXPECT_EQ(open_random_access(key_, target).error().kind(), ErrorKind::wrong_key);
    auto rekeyed = open_random_access(new_key, target);
    ASSERT_TRUE(rekeyed.has_value()) << rekeyed.error().message();
    EXPECT_EQ(rekeyed->info(), info);
    EXPECT_EQ(rekeyed->chunk_count(), content.size() / kFullChunk + 1);
    EXPECT_EQ(text_of(*read_range(*rekeyed, 0, kMax)), content);

    // And the whole-body reader agrees.
    auto file = File::open_read(target);
    // decrypt_body reads the whole body after open_header and must produce the same hash.
    auto header = open_header(*file, new_key, target);
    ASSERT_TRUE(header.has_value());
    auto body_hash = decrypt_body(*header, *file, target, discarding_sink());
    ASSERT_TRUE(body_hash.has_value()) << body_hash.error().message();
    EXPECT_EQ(*body_hash, *hash);
}

// An empty source, a one-byte source, one whole chunk, and several chunks plus a part.
INSTANTIATE_TEST_SUITE_P(RandomAccess, RandomAccessReencrypt,
                         ::testing::Values(0, 1, kFullChunk, 2 * kFullChunk + 5));

TEST_F(RandomAccessTest, ReencryptingOneFullChunkWritesAFullAndAnEmptyChunk) {
    const std::string content = pseudo_random(kFullChunk);
    const fs::path source = lock(content);
    PlaintextReader reader(open_ok(source));
    const fs::path target = dir_ / "rekeyed.krv";
    auto destination = File::create_new(target);
    ASSERT_TRUE(reencrypt_into(make_key(9), reader.file().info(), reader, source, *destination, target));

    const std::string info_json(file_info_to_json(reader.file().info())->view());
    // Fixed-size header, the info JSON with its tag, one sealed full chunk, and the empty last
    // chunk stored as a tag alone.
    EXPECT_EQ(fs::file_size(target),
              kFixedHeaderSize + info_json.size() + kTagSize + kSealedChunkSize + kTagSize);
    auto rekeyed = open_random_access(make_key(9), target);
    ASSERT_TRUE(rekeyed.has_value());
    EXPECT_EQ(rekeyed->chunk_count(), 2u);
    EXPECT_TRUE(read_chunk(*rekeyed, 1)->empty());
}

TEST_F(RandomAccessTest, DamagedChunkEndsReencryptionWithIoOnTheSource) {
    const std::string content = pseudo_random(3 * kFullChunk + 10);
    const fs::path source = lock(content);
    RandomAccessFile opened = open_ok(source);
    // Damages chunk 1 after opening, so the reader fails partway through re-encryption.
    flip_byte(source, chunk_offset(opened, 1) + 3);
    PlaintextReader reader(std::move(opened));

    const fs::path target = dir_ / "rekeyed.krv";
    auto destination = File::create_new(target);
    auto hash = reencrypt_into(make_key(9), reader.file().info(), reader, source, *destination, target);
    ASSERT_FALSE(hash.has_value());
    // reencrypt_into reports io on the source path and wraps the reader's corrupt message. The
    // reader itself keeps the corrupt error.
    EXPECT_EQ(hash.error().kind(), ErrorKind::io);
    EXPECT_EQ(hash.error().detail(), source.string());
    EXPECT_EQ(hash.error().message(),
              "I/O error on " + source.string() +
                  ": the data is damaged or has been tampered with (chunk failed authentication)");
    ASSERT_TRUE(reader.error().has_value());
    EXPECT_EQ(reader.error()->kind(), ErrorKind::corrupt);
    EXPECT_EQ(reader.error()->detail(), "chunk failed authentication");
}

TEST_F(RandomAccessTest, ReencryptingForAnotherSizeIsSourceChanged) {
    const std::string content = pseudo_random(kFullChunk + 10);
    const fs::path source = lock(content);
    // info claims one byte fewer, then one byte more, than the reader delivers; both give
    // source_changed on the source path.
    for (const std::uint64_t size : {content.size() - 1, content.size() + 1}) {
        PlaintextReader reader(open_ok(source));
        FileInfo info = reader.file().info();
        // Only the size changes; the reader still yields kChunkSize + 10 bytes.
        info.size = size;
        const fs::path target = dir_ / ("rekeyed-" + std::to_string(size) + ".krv");
        auto destination = File::create_new(target);
        auto hash = reencrypt_into(make_key(9), info, reader, source, *destination, target);
        ASSERT_FALSE(hash.has_value());
        EXPECT_EQ(hash.error().kind(), ErrorKind::source_changed);
        EXPECT_EQ(hash.error().detail(), source.string());
    }
}

}  // namespace
}  // namespace krvault
