/*
 * Tests the krvault locked-file format end to end: locking plain files, reading their headers and
 * bodies back, and checking the on-disk layout against the crypto primitives directly. The
 * FormatTest fixture writes plaintext into the temp directory and locks it to "locked.krv",
 * recording each progress report. Every unlock here calls open_header first and then passes the
 * opened header and the same File to decrypt_body, which streams the plaintext into a sink.
 * Parameterized suites damage a locked file and check the error kind and detail, feed hand-written
 * JSON to the header reader, and test the file name rules. Other tests cover sources whose size
 * changes, sink behaviour, write errors and length overflow.
 */
#include "krvault/format.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <string>
#include <type_traits>
#include <vector>

#include "support/bytes.hpp"
#include "support/temp_dir.hpp"
#include "test_util.hpp"

namespace krvault {
namespace {

namespace fs = std::filesystem;
namespace crypto = kelvaris::crypto;
using kelvaris::testing::bytes_of;
using kelvaris::testing::make_key;
using kelvaris::testing::pseudo_random;
using kelvaris::testing::read_file;
using kelvaris::testing::TempDirTest;
using kelvaris::testing::write_file;
using testing::craft_header;
using testing::CraftedHeader;
using testing::encrypt_file;
using testing::stored_header_length;

// Builds a FileInfo with fixed mtime fields and no mode, so that two calls with the same name and
// size compare equal.
FileInfo info_named(std::string name, std::uint64_t size) {
    return FileInfo{kelvaris::crypto::SecretString(name), size, 1700000000, 123456789, std::nullopt};
}

// Writes a locked file whose header JSON and body are chosen freely, to reach the reader's
// checks that a correct writer never triggers.
void write_crafted(const fs::path& path, const Key32& key, std::string_view json, std::string_view body) {
    // craft_header seals the given JSON under keys derived from `key`; its nonce and fixed bytes
    // are reused for the body so that the chunks authenticate against this header.
    const CraftedHeader header = craft_header(key, json);
    std::string out = header.bytes;
    ChunkCipher chunks(header.keys.body_key, header.nonce, header.fixed);
    // The loop ends only on a slice shorter than kChunkSize, so a body whose length is a multiple
    // of kChunkSize gets an extra empty last chunk. For example, 70000 bytes become a 65536-byte
    // chunk and then a last chunk of 4464 bytes.
    for (std::uint32_t index = 0;; ++index) {
        const std::string_view slice = body.substr(0, kChunkSize);
        const bool last = slice.size() < kChunkSize;
        // The sealed chunk is the plaintext plus one tag, so an empty last chunk still stores
        // kTagSize bytes.
        std::string chunk(slice.size() + kTagSize, '\0');
        EXPECT_TRUE(chunks.seal(index, last, bytes_of(slice),
                                {reinterpret_cast<std::uint8_t*>(chunk.data()), chunk.size()}));
        out += chunk;
        body.remove_prefix(slice.size());
        if (last) break;
    }
    write_file(path, out);
}

class FormatTest : public TempDirTest {
  protected:
    // The result of one lock: where it was written, the BLAKE3 hash the writer returned, and the
    // plaintext length of each chunk in the order reported.
    struct Locked {
        fs::path path;
        Hash32 hash{};
        std::vector<std::uint64_t> progress;
    };

    // Locks `content` from a plain file into "<name>.krv".
    Result<Locked> lock(const std::string& content, const FileInfo& info) {
        const fs::path source_path = dir_ / "plain";
        write_file(source_path, content);
        Locked locked{dir_ / "locked.krv", {}, {}};
        // Clears any earlier output so the destination is always written fresh.
        fs::remove(locked.path);
        auto hash = encrypt_file(key_, info, source_path, locked.path,
                                 [&](std::uint64_t n) { locked.progress.push_back(n); });
        if (!hash) return fail(hash.error());
        locked.hash = *hash;
        return locked;
    }

    // A failed lock is reported through EXPECT_TRUE before value() is taken.
    Locked lock_ok(const std::string& content) {
        auto locked = lock(content, info_named("photo.jpg", content.size()));
        EXPECT_TRUE(locked.has_value()) << locked.error().message();
        return std::move(locked).value();
    }

    // Reads the header and the whole body into memory, as the Safe does.
    Result<std::string> unlock(const fs::path& path, const Key32& key) {
        auto file = File::open_read(path);
        if (!file) return fail(file.error());
        auto opened = open_header(*file, key, path);
        if (!opened) return fail(opened.error());
        crypto::SecretBytes plain;
        auto hash = decrypt_body(*opened, *file, path, bounded_buffer_sink(plain, opened->header.info.size));
        if (!hash) return fail(hash.error());
        return std::string(plain.begin(), plain.end());
    }

    // The master key for all fixture tests; damage cases use make_key(2) as the other key.
    Key32 key_ = make_key(1);
};

// ---- round trips ---------------------------------------------------------------------------

class FormatRoundTrip : public FormatTest, public ::testing::WithParamInterface<std::size_t> {};

// Sizes from the instantiation below cover the empty file and both sides of each chunk boundary.
TEST_P(FormatRoundTrip, LocksToTheExactLayoutAndUnlocksTheSameBytes) {
    const std::size_t size = GetParam();
    const std::string content = pseudo_random(size);
    const FileInfo info = info_named("report.pdf", size);
    auto locked = lock(content, info);
    ASSERT_TRUE(locked.has_value()) << locked.error().message();
    EXPECT_EQ(locked->hash, crypto::blake3_hash(bytes_of(content)));

    const std::string stored = read_file(locked->path);
    ASSERT_GE(stored.size(), kFixedHeaderSize);
    // Bytes 0 to 3 are the magic "KRV1" and byte 4 is the version, 1.
    EXPECT_EQ(stored.substr(0, 5), std::string("KRV1\x01", 5));
    const std::uint32_t header_length = stored_header_length(stored);
    // The stored header is the JSON record plus one AEAD tag.
    EXPECT_EQ(header_length, file_info_to_json(info)->size() + kTagSize);
    // There is always a final chunk shorter than kChunkSize. For size 65536 that makes 2 chunks,
    // the second empty; for size 0 it is 1 empty chunk.
    const std::uint64_t chunks = size / kChunkSize + 1;
    EXPECT_EQ(stored.size(), kFixedHeaderSize + header_length + size + kTagSize * chunks);
    EXPECT_EQ(locked_file_length(header_length, size), stored.size());

    // Every chunk is reported with its plaintext length, the empty last one included.
    ASSERT_EQ(locked->progress.size(), chunks);
    // For size 131072 this is 0, the empty last chunk.
    EXPECT_EQ(locked->progress.back(), size % kChunkSize);

    EXPECT_TRUE(is_locked_file(locked->path));
    auto header_info = read_header_at(key_, locked->path);
    ASSERT_TRUE(header_info.has_value()) << header_info.error().message();
    EXPECT_EQ(*header_info, info);

    // Unlock through a file, as unlocking in place does.
    auto file = File::open_read(locked->path);
    ASSERT_TRUE(file.has_value());
    auto opened = open_header(*file, key_, locked->path);
    ASSERT_TRUE(opened.has_value()) << opened.error().message();
    EXPECT_EQ(opened->header.info, info);
    EXPECT_EQ(opened->header.header_length, header_length);
    // The body begins right after the 65-byte fixed header and the sealed header record.
    EXPECT_EQ(opened->header.body_offset(), kFixedHeaderSize + header_length);
    const fs::path plain_path = dir_ / "unlocked";
    auto plain = File::create_new(plain_path);
    ASSERT_TRUE(plain.has_value());
    auto hash = decrypt_body(*opened, *file, locked->path, file_sink(*plain, plain_path));
    ASSERT_TRUE(hash.has_value()) << hash.error().message();
    EXPECT_EQ(*hash, locked->hash);
    EXPECT_EQ(read_file(plain_path), content);
}

// The values are 65535, 65536 and 65537 around one chunk, and 131072 as an exact multiple of it.
INSTANTIATE_TEST_SUITE_P(Format, FormatRoundTrip,
                         ::testing::Values(0, 1, 65535, 65536, 65537, 131072, 200000));

// Rebuilds every key, nonce and associated data from the bytes on disk with the primitives
// alone, so a change in the layout cannot hide behind a writer and reader changed together.
TEST_F(FormatTest, LayoutOpensWithThePrimitivesAlone) {
    const std::string content = pseudo_random(kChunkSize + 100);
    const Locked locked = lock_ok(content);
    const std::string stored = read_file(locked.path);
    const auto file = bytes_of(stored);
    // The whole 65-byte fixed header is the associated data for both the header record and every
    // chunk.
    const auto fixed = file.first(kFixedHeaderSize);
    // The 24-byte file nonce sits at bytes 5 through 28; the 32-byte key commitment follows at
    // byte 29, and the header length fills bytes 61 to 64.
    const auto nonce = file.subspan(5, 24);
    const std::uint32_t header_length = stored_header_length(stored);

    // Key material is the 32-byte master key followed by the file nonce. Each derived key uses its
    // own context string, so the header key, body key and commitment differ.
    std::vector<std::uint8_t> material(key_.data(), key_.data() + 32);
    material.insert(material.end(), nonce.begin(), nonce.end());
    const Key32 header_key = crypto::blake3_derive_key("Kelvaris krvault v1 file header key", material);
    const Key32 body_key = crypto::blake3_derive_key("Kelvaris krvault v1 file body key", material);
    const Key32 commitment = crypto::blake3_derive_key("Kelvaris krvault v1 file key commitment", material);
    // The stored commitment lets a reader tell a wrong master key apart from damaged data.
    EXPECT_TRUE(crypto::constant_time_equal(commitment, file.subspan(29, 32)));

    crypto::SecretBytes json;
    // The header record is sealed with an all-zero nonce under a header key that is unique to each
    // file nonce.
    const std::array<std::uint8_t, 24> zero{};
    ASSERT_TRUE(crypto::aead_decrypt(header_key.span(), zero, fixed, file.subspan(65, header_length), json));
    EXPECT_EQ(std::string(json.begin(), json.end()),
              file_info_to_json(info_named("photo.jpg", content.size())).value().view());

    // A chunk nonce is the first 19 bytes of the file nonce, then the chunk counter ending at byte
    // 22, then a last-chunk flag in byte 23. Chunk 0 here is full and not last, so its counter and
    // flag stay zero.
    std::array<std::uint8_t, 24> chunk_nonce{};
    std::copy_n(nonce.begin(), 19, chunk_nonce.begin());
    crypto::SecretBytes chunk;
    ASSERT_TRUE(crypto::aead_decrypt(body_key.span(), chunk_nonce, fixed,
                                     file.subspan(65 + header_length, kSealedChunkSize), chunk));
    EXPECT_EQ(std::string(chunk.begin(), chunk.end()), content.substr(0, kChunkSize));
    chunk_nonce[22] = 1;  // counter 1, big-endian
    chunk_nonce[23] = 1;  // the last chunk
    ASSERT_TRUE(crypto::aead_decrypt(body_key.span(), chunk_nonce, fixed,
                                     file.subspan(65 + header_length + kSealedChunkSize), chunk));
    EXPECT_EQ(std::string(chunk.begin(), chunk.end()), content.substr(kChunkSize));
}

// Locking the same content twice must produce different nonces, and so different files. The first
// file is read before the second lock overwrites it.
TEST_F(FormatTest, EachFileGetsItsOwnNonce) {
    const std::string first = read_file(lock_ok("same").path);
    const std::string second = read_file(lock_ok("same").path);
    EXPECT_NE(first.substr(5, 24), second.substr(5, 24));
    EXPECT_NE(first, second);
}

// ---- damaged and foreign files -------------------------------------------------------------

struct Damage {
    // Used as the test name, through the generator at the end of the instantiation.
    const char* name;
    // Edits the whole file in memory; header_length is the value stored before the edit.
    std::function<void(std::string& file, std::uint32_t header_length)> change;
    ErrorKind kind;
    // Compared with the error detail only when kind is ErrorKind::corrupt.
    const char* text = "";  // the corrupt text, when the kind is corrupt
    // When set, unlocks with make_key(2) instead of the fixture key.
    bool wrong_key = false;
};

// Lets gtest print a failing Damage by its name instead of dumping its bytes.
void PrintTo(const Damage& d, std::ostream* os) {
    *os << d.name;
}

class FormatDamage : public FormatTest, public ::testing::WithParamInterface<Damage> {};

// 150000 bytes: two full chunks and a last chunk of 18928 bytes.
constexpr std::size_t kDamageSize = 150000;
// The stored size of the last chunk: 150000 - 131072 + 16 = 18944 bytes.
constexpr std::size_t kLastSealed = kDamageSize - 2 * kChunkSize + kTagSize;

std::size_t body_start(std::uint32_t header_length) {
    return kFixedHeaderSize + header_length;
}

void set_length(std::string& file, std::uint32_t value) {
    // Writes the header length little-endian into bytes 61 through 64.
    for (std::size_t i = 0; i < 4; ++i) file[61 + i] = static_cast<char>(value >> (8 * i));
}

// Each case locks a fresh 150000-byte file, applies its change, writes the file back and unlocks
// it. For not_locked errors, the detail must be the file path.
TEST_P(FormatDamage, IsRefusedWithTheRightError) {
    const Damage& damage = GetParam();
    const Locked locked = lock_ok(pseudo_random(kDamageSize));
    std::string file = read_file(locked.path);
    damage.change(file, stored_header_length(file));
    write_file(locked.path, file);

    auto result = unlock(locked.path, damage.wrong_key ? make_key(2) : key_);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind(), damage.kind) << result.error().message();
    if (damage.kind == ErrorKind::corrupt) {
        EXPECT_EQ(result.error().detail(), damage.text);
    }
    if (damage.kind == ErrorKind::not_locked) {
        EXPECT_EQ(result.error().detail(), locked.path.string());
    }
}

// Builds a change that flips the low bit of one byte, whatever the header length.
const auto kFlip = [](std::size_t offset) {
    return
        [offset](std::string& file, std::uint32_t) { file[offset] = static_cast<char>(file[offset] ^ 0x01); };
};

// Changing the nonce or the commitment reports wrong_key because the commitment no longer matches.
// Lengths of 17 and 65537 are outside the accepted range and report not_locked, while 65536 is
// accepted but runs past a 2000-byte file. Cuts and appends reach the last-chunk check, except a
// tail padded to a full sealed chunk, which is then read as an ordinary chunk and fails. Swapped
// chunks fail because each chunk's nonce carries its index.
INSTANTIATE_TEST_SUITE_P(
    Format, FormatDamage,
    ::testing::Values(
        Damage{"WrongMasterKey", [](std::string&, std::uint32_t) {}, ErrorKind::wrong_key, "", true},
        Damage{"NonceByte", kFlip(5), ErrorKind::wrong_key},
        Damage{"LastNonceByte", kFlip(28), ErrorKind::wrong_key},
        Damage{"CommitmentByte", kFlip(29), ErrorKind::wrong_key},
        Damage{"Magic", kFlip(0), ErrorKind::not_locked},
        Damage{"Version2", [](std::string& f, std::uint32_t) { f[4] = 2; }, ErrorKind::unsupported_version},
        Damage{"LengthBelowRange", [](std::string& f, std::uint32_t) { set_length(f, 17); }, ErrorKind::not_locked},
        Damage{"LengthAboveRange", [](std::string& f, std::uint32_t) { set_length(f, 65537); },
               ErrorKind::not_locked},
        Damage{"LengthOneMore", [](std::string& f, std::uint32_t l) { set_length(f, l + 1); }, ErrorKind::corrupt,
               "header failed authentication"},
        Damage{"LengthPastTheEnd", [](std::string& f, std::uint32_t) { set_length(f, 65536); f.resize(2000); },
               ErrorKind::corrupt, "truncated header"},
        Damage{"HeaderByte", [](std::string& f, std::uint32_t) { f[70] = static_cast<char>(f[70] ^ 0x80); },
               ErrorKind::corrupt, "header failed authentication"},
        Damage{"ShorterThanFixedHeader", [](std::string& f, std::uint32_t) { f.resize(64); }, ErrorKind::not_locked},
        Damage{"CutInsideHeader", [](std::string& f, std::uint32_t l) { f.resize(kFixedHeaderSize + l / 2); },
               ErrorKind::corrupt, "truncated header"},
        Damage{"CutAtChunkBoundary",
               [](std::string& f, std::uint32_t l) { f.resize(body_start(l) + 2 * kSealedChunkSize); },
               ErrorKind::corrupt, "final chunk failed authentication (truncated?)"},
        Damage{"CutInsideLastChunk", [](std::string& f, std::uint32_t) { f.pop_back(); }, ErrorKind::corrupt,
               "final chunk failed authentication (truncated?)"},
        Damage{"OneByteAppended", [](std::string& f, std::uint32_t) { f.push_back('x'); }, ErrorKind::corrupt,
               "final chunk failed authentication (truncated?)"},
        Damage{"AppendedToAFullChunk",
               [](std::string& f, std::uint32_t) { f.append(kSealedChunkSize - kLastSealed, 'x'); },
               ErrorKind::corrupt, "chunk failed authentication"},
        Damage{"BodyByte",
               [](std::string& f, std::uint32_t l) { f[body_start(l) + 10] = static_cast<char>(f[body_start(l) + 10] ^ 4); },
               ErrorKind::corrupt, "chunk failed authentication"},
        Damage{"ChunksSwapped",
               [](std::string& f, std::uint32_t l) {
                   // Exchanges the first two sealed chunks; both are full, so the file keeps its
                   // length.
                   const std::string first = f.substr(body_start(l), kSealedChunkSize);
                   f.replace(body_start(l), kSealedChunkSize, f.substr(body_start(l) + kSealedChunkSize, kSealedChunkSize));
                   f.replace(body_start(l) + kSealedChunkSize, kSealedChunkSize, first);
               },
               ErrorKind::corrupt, "chunk failed authentication"},
        Damage{"LastChunkByte", [](std::string& f, std::uint32_t) { f[f.size() - 20] = static_cast<char>(f[f.size() - 20] ^ 1); }, ErrorKind::corrupt,
               "final chunk failed authentication (truncated?)"}),
    [](const ::testing::TestParamInfo<Damage>& param_info) { return std::string(param_info.param.name); });

// A file of only the magic and version byte 2 still counts as locked, yet reading its header
// reports the unsupported version by number.
TEST_F(FormatTest, VersionTwoCountsAsLockedButCannotBeRead) {
    const fs::path path = dir_ / "future.krv";
    write_file(path, std::string("KRV1\x02", 5));
    EXPECT_TRUE(is_locked_file(path));
    auto result = read_header_at(key_, path);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind(), ErrorKind::unsupported_version);
    EXPECT_EQ(result.error().message(), "unsupported format version 2");
}

// A version-1 file must be long enough for its fixed header, its sealed header record and an empty
// last chunk. One byte less is not a locked file.
TEST_F(FormatTest, QuickTestAnswersNoForEverythingElse) {
    const Locked locked = lock_ok("secret");
    const std::string stored = read_file(locked.path);
    const std::uint32_t header_length = stored_header_length(stored);

    write_file(dir_ / "short-header", stored.substr(0, 64));
    // Exactly long enough for the header and an empty last chunk, and one byte less.
    write_file(dir_ / "minimal", stored.substr(0, kFixedHeaderSize + header_length + kTagSize));
    write_file(dir_ / "too-short", stored.substr(0, kFixedHeaderSize + header_length + kTagSize - 1));
    write_file(dir_ / "plain.txt", "KRV0 is not the magic");
    // A link, a directory and a FIFO all carry the .krv name, so only the kind of file can decide
    // the answer.
    fs::create_symlink(locked.path, dir_ / "link.krv");
    fs::create_directory(dir_ / "folder.krv");
    ASSERT_EQ(::mkfifo((dir_ / "pipe.krv").c_str(), 0600), 0);

    EXPECT_TRUE(is_locked_file(locked.path));
    EXPECT_TRUE(is_locked_file(dir_ / "minimal"));
    for (const char* name :
         {"short-header", "too-short", "plain.txt", "link.krv", "folder.krv", "pipe.krv", "missing"})
        EXPECT_FALSE(is_locked_file(dir_ / name)) << name;

    // Reading never goes through a link or hangs on a FIFO either.
    EXPECT_EQ(read_header_at(key_, dir_ / "link.krv").error().kind(), ErrorKind::not_a_file);
    // The FIFO has no writer, so the test would block here if the reader opened it like a regular
    // file.
    EXPECT_EQ(read_header_at(key_, dir_ / "pipe.krv").error().kind(), ErrorKind::not_a_file);
    EXPECT_EQ(read_header_at(key_, dir_ / "missing").error().kind(), ErrorKind::not_found);
}

// ---- the header record ---------------------------------------------------------------------

// A stored name is as private as the content: it and the header's JSON text live in buffers
// that are wiped when released.
static_assert(std::is_same_v<decltype(FileInfo::name), kelvaris::crypto::SecretString>);
// The JSON text built from a FileInfo is held in a SecretString as well.
static_assert(
    std::is_same_v<std::remove_cvref_t<decltype(*file_info_to_json(std::declval<const FileInfo&>()))>,
                   kelvaris::crypto::SecretString>);

// Keys always appear in the order name, size, mtime, mtime_nanos, mode. Quote, backslash, newline
// and other control bytes are escaped, while DEL and non-ASCII UTF-8 bytes are written as they
// are.
TEST(FormatFileInfo, WritesCompactJsonInTheFixedKeyOrder) {
    FileInfo info{"a\"b\\c\n\x01\x7f/é.txt", 5, -3, 999999999, std::nullopt};
    auto json = file_info_to_json(info);
    ASSERT_TRUE(json.has_value());
    EXPECT_EQ(
        *json,
        "{\"name\":\"a\\\"b\\\\c\\n\\u0001\x7f/é.txt\",\"size\":5,\"mtime\":-3,\"mtime_nanos\":999999999,"
        "\"mode\":null}");
    // The escaped text parses back to an equal record.
    EXPECT_EQ(file_info_from_json(*json).value(), info);

    // The mode is octal 0644, which the JSON writes as decimal 420. An empty mode is written as
    // null.
    info.mode = 0644;
    EXPECT_EQ(
        file_info_to_json(info).value(),
        "{\"name\":\"a\\\"b\\\\c\\n\\u0001\x7f/é.txt\",\"size\":5,\"mtime\":-3,\"mtime_nanos\":999999999,"
        "\"mode\":420}");
}

// The 0xff byte makes the name invalid UTF-8, so building the JSON fails with invalid_name.
TEST(FormatFileInfo, NameThatIsNotUtf8CannotBeStored) {
    auto json = file_info_to_json(FileInfo{"bad\xff.txt", 0, 0, 0, std::nullopt});
    ASSERT_FALSE(json.has_value());
    EXPECT_EQ(json.error().kind(), ErrorKind::invalid_name);
}

struct JsonCase {
    const char* json;
    bool accepted;
    // Compared only when accepted is true.
    FileInfo expected{};
};

void PrintTo(const JsonCase& c, std::ostream* os) {
    *os << c.json;
}

class FormatFileInfoReader : public ::testing::TestWithParam<JsonCase> {};

// Every refusal has the same kind and detail, whatever part of the JSON is wrong.
TEST_P(FormatFileInfoReader, ReadsOrRefuses) {
    const JsonCase& c = GetParam();
    auto info = file_info_from_json(c.json);
    ASSERT_EQ(info.has_value(), c.accepted) << c.json;
    if (c.accepted) {
        EXPECT_EQ(*info, c.expected);
    } else {
        EXPECT_EQ(info.error().kind(), ErrorKind::corrupt);
        EXPECT_EQ(info.error().detail(), "unreadable header");
    }
}

// Keys may come in any order, and unknown keys and surrounding whitespace are ignored. mtime_nanos
// defaults to 0 and mode to none. Duplicate keys, even unknown ones, are refused, as are a size
// outside the unsigned 64-bit range or written as 1.0, an mtime above the largest signed 64-bit
// value, mtime_nanos of 4294967296 or null, a quoted number, a non-object top level, and trailing
// text.
INSTANTIATE_TEST_SUITE_P(
    Format, FormatFileInfoReader,
    ::testing::Values(
        JsonCase{R"({"name":"a","size":1,"mtime":2})", true, {"a", 1, 2, 0, std::nullopt}},
        JsonCase{R"({"mode":7,"mtime_nanos":3,"mtime":-2,"size":18446744073709551615,"name":"a"})",
                 true,
                 {"a", 18446744073709551615u, -2, 3, 7}},
        JsonCase{R"( {"name":"a","size":1,"mtime":2,"mode":null,"extra":{"x":[1,2]},"future":true} )",
                 true,
                 {"a", 1, 2, 0, std::nullopt}},
        JsonCase{R"({"name":"a","size":1,"mtime":2,"name":"b"})", false},
        JsonCase{R"({"name":"a","size":1,"mtime":2,"extra":1,"extra":2})", false},
        JsonCase{R"({"name":"a","mtime":2})", false}, JsonCase{R"({"size":1,"mtime":2})", false},
        JsonCase{R"({"name":"a","size":1})", false}, JsonCase{R"({"name":"a","size":-1,"mtime":2})", false},
        JsonCase{R"({"name":"a","size":1.0,"mtime":2})", false},
        JsonCase{R"({"name":"a","size":18446744073709551616,"mtime":2})", false},
        JsonCase{R"({"name":"a","size":1,"mtime":"2"})", false},
        JsonCase{R"({"name":"a","size":1,"mtime":9223372036854775808})", false},
        JsonCase{R"({"name":"a","size":1,"mtime":2,"mtime_nanos":4294967296})", false},
        JsonCase{R"({"name":"a","size":1,"mtime":2,"mtime_nanos":null})", false},
        JsonCase{R"({"name":"a","size":1,"mtime":2,"mode":"0644"})", false},
        JsonCase{R"({"name":7,"size":1,"mtime":2})", false}, JsonCase{R"(["a",1,2])", false},
        JsonCase{R"({"name":"a","size":1,"mtime":2})"
                 "x",
                 false}));

// Keys out of the writer's order must still be read from a crafted header.
TEST_F(FormatTest, HeaderRecordIsReadFromTheEncryptedHeader) {
    const fs::path path = dir_ / "crafted.krv";
    write_crafted(path, key_, R"({"size":3,"name":"a.txt","mtime":5})", "abc");
    auto info = read_header_at(key_, path);
    ASSERT_TRUE(info.has_value()) << info.error().message();
    EXPECT_EQ(*info, (FileInfo{"a.txt", 3, 5, 0, std::nullopt}));
    EXPECT_EQ(unlock(path, key_).value(), "abc");

    // A duplicate key inside an authenticated header still makes the header unreadable.
    write_crafted(path, key_, R"({"name":"a.txt","size":3,"mtime":5,"size":4})", "abc");
    EXPECT_EQ(read_header_at(key_, path).error().detail(), "unreadable header");

    // The name ".." parses as JSON but fails name validation on read.
    write_crafted(path, key_, R"({"name":"..","size":3,"mtime":5})", "abc");
    EXPECT_EQ(read_header_at(key_, path).error().kind(), ErrorKind::invalid_name);
}

// The body is 70000 bytes each time; only the recorded size changes. A size far too small reports
// a body longer than the header says, while sizes one byte off either way report a length
// mismatch.
TEST_F(FormatTest, BodyMustHaveTheLengthTheHeaderGives) {
    const fs::path path = dir_ / "crafted.krv";
    const std::string body = pseudo_random(70000);
    write_crafted(path, key_, R"({"name":"a","size":10,"mtime":0})", body);
    EXPECT_EQ(unlock(path, key_).error().detail(), "body longer than the header says");
    write_crafted(path, key_, R"({"name":"a","size":70001,"mtime":0})", body);
    EXPECT_EQ(unlock(path, key_).error().detail(), "body length does not match the header");
    write_crafted(path, key_, R"({"name":"a","size":69999,"mtime":0})", body);
    EXPECT_EQ(unlock(path, key_).error().detail(), "body length does not match the header");
}

// ---- names ---------------------------------------------------------------------------------

struct NameCase {
    std::string name;
    bool accepted;
};

// Names longer than 40 bytes print as their first 8 bytes and their length, so gtest output stays
// short.
void PrintTo(const NameCase& c, std::ostream* os) {
    *os << ::testing::PrintToString(c.name.size() > 40 ? c.name.substr(0, 8) + "... (" +
                                                             std::to_string(c.name.size()) + " bytes)"
                                                       : c.name);
}

class FormatFileName : public ::testing::TestWithParam<NameCase> {};

TEST_P(FormatFileName, IsAcceptedOrRefused) {
    const auto& [name, accepted] = GetParam();
    auto result = validate_file_name(name);
    EXPECT_EQ(result.has_value(), accepted);
    if (!accepted) {
        EXPECT_EQ(result.error().kind(), ErrorKind::invalid_name);
        // The refusal detail is the name cut to at most 80 bytes.
        EXPECT_EQ(result.error().detail(), name.substr(0, 80));
    }
}

// The limit is 1024 bytes, which is accepted while 1025 is refused. Names that only contain dots,
// or start with one, are accepted, unlike "." and "..".
INSTANTIATE_TEST_SUITE_P(
    Format, FormatFileName,
    ::testing::Values(NameCase{std::string(""), false}, NameCase{std::string("."), false},
                      NameCase{std::string(".."), false}, NameCase{std::string(1025, 'n'), false},
                      NameCase{std::string("a/b"), false}, NameCase{std::string("a\\b"), false},
                      NameCase{std::string("c:"), false}, NameCase{std::string("a\0b", 3), false},
                      NameCase{std::string(1024, 'n'), true}, NameCase{std::string("a..b"), true},
                      NameCase{std::string("..."), true}, NameCase{std::string(".profile"), true},
                      NameCase{std::string("photo (2).jpg"), true}));

// The name is refused before any byte of output is written.
TEST_F(FormatTest, RefusedNameWritesNothing) {
    auto locked = lock("content", info_named("a/b", 7));
    ASSERT_FALSE(locked.has_value());
    EXPECT_EQ(locked.error().kind(), ErrorKind::invalid_name);
    // fs::file_size requires the destination to exist, so it is checked as present and empty.
    EXPECT_EQ(fs::file_size(dir_ / "locked.krv"), 0u);
}

// ---- sources that change, sinks and I/O errors ---------------------------------------------

TEST_F(FormatTest, SourceOfAnotherSizeThanRecordedIsChanged) {
    // Each case pairs the number of bytes the source actually has with the size recorded in the
    // FileInfo.
    struct Case {
        std::size_t actual;
        std::uint64_t recorded;
    };
    // Mismatches of one byte either way, including empty against one byte and both sides of a
    // chunk boundary, must all be caught. The detail names the source path.
    for (const Case c :
         {Case{100, 101}, Case{100, 99}, Case{0, 1}, Case{1, 0}, Case{kChunkSize, kChunkSize + 1},
          Case{kChunkSize + 1, kChunkSize}, Case{kChunkSize, kChunkSize - 1}}) {
        auto locked = lock(pseudo_random(c.actual), info_named("x", c.recorded));
        ASSERT_FALSE(locked.has_value()) << c.actual << " vs " << c.recorded;
        EXPECT_EQ(locked.error().kind(), ErrorKind::source_changed);
        EXPECT_EQ(locked.error().detail(), (dir_ / "plain").string());
    }
}

// The sink limit is one byte below the plaintext size, so the last chunk is refused.
TEST_F(FormatTest, BoundedBufferRefusesToGrowPastItsLimit) {
    const Locked locked = lock_ok(pseudo_random(100000));
    auto file = File::open_read(locked.path);
    auto opened = open_header(*file, key_, locked.path);
    ASSERT_TRUE(opened.has_value());
    crypto::SecretBytes plain;
    auto hash = decrypt_body(*opened, *file, locked.path, bounded_buffer_sink(plain, 99999));
    ASSERT_FALSE(hash.has_value());
    EXPECT_EQ(hash.error().detail(), "body longer than the header says");

    crypto::SecretBytes small;
    // A sink with a limit of 4 takes "abcd" whole and refuses the next byte.
    const BodySink sink = bounded_buffer_sink(small, 4);
    EXPECT_TRUE(sink(bytes_of("abcd")).has_value());
    EXPECT_FALSE(sink(bytes_of("e")).has_value());
    // The refused write appends nothing, so the buffer still holds only "abcd".
    EXPECT_EQ(std::string(small.begin(), small.end()), "abcd");
}

// The plaintext is thrown away, yet every chunk must still authenticate, and the returned hash
// must match the BLAKE3 hash of the content.
TEST_F(FormatTest, DiscardingSinkStillAuthenticatesAndHashes) {
    const std::string content = pseudo_random(70000);
    const Locked locked = lock_ok(content);
    auto file = File::open_read(locked.path);
    auto opened = open_header(*file, key_, locked.path);
    ASSERT_TRUE(opened.has_value());
    auto hash = decrypt_body(*opened, *file, locked.path, discarding_sink());
    ASSERT_TRUE(hash.has_value());
    EXPECT_EQ(*hash, crypto::blake3_hash(bytes_of(content)));
}

// The sink fails on its first call. decrypt_body must stop there and return that error's kind
// unchanged.
TEST_F(FormatTest, SinkErrorEndsTheDecryption) {
    const Locked locked = lock_ok(pseudo_random(70000));
    auto file = File::open_read(locked.path);
    auto opened = open_header(*file, key_, locked.path);
    ASSERT_TRUE(opened.has_value());
    int calls = 0;
    auto hash = decrypt_body(*opened, *file, locked.path, [&](std::span<const std::uint8_t>) -> Result<void> {
        ++calls;
        return fail(VaultError::at(ErrorKind::in_use, "sink"));
    });
    ASSERT_FALSE(hash.has_value());
    EXPECT_EQ(hash.error().kind(), ErrorKind::in_use);
    EXPECT_EQ(calls, 1);
}

TEST_F(FormatTest, WriteErrorsNameTheDestination) {
    write_file(dir_ / "plain", "content");
    write_file(dir_ / "read-only-destination", "");
    auto source = File::open_read(dir_ / "plain");
    auto destination = File::open_read(dir_ / "read-only-destination");  // writing fails with EBADF
    ASSERT_TRUE(source.has_value() && destination.has_value());
    // The source reads fine, so the failure comes from writing, and the error detail must be the
    // destination path.
    auto hash = encrypt_stream(key_, info_named("plain", 7), *source, dir_ / "plain", *destination,
                               dir_ / "read-only-destination");
    ASSERT_FALSE(hash.has_value());
    EXPECT_EQ(hash.error().kind(), ErrorKind::io);
    EXPECT_EQ(hash.error().detail(), (dir_ / "read-only-destination").string());
}

TEST(FormatLength, OverflowHasNoLength) {
    // An empty body still stores one empty last chunk, so the length is 65 + 18 + 16 = 99.
    EXPECT_EQ(locked_file_length(18, 0), 65u + 18 + 16);
    // A body of exactly one chunk needs two tags: one for the full chunk and one for the empty
    // last chunk.
    EXPECT_EQ(locked_file_length(18, kChunkSize), 65u + 18 + kChunkSize + 32);
    // Sums that would pass the largest uint64 value return no length instead of wrapping.
    EXPECT_FALSE(locked_file_length(65536, std::numeric_limits<std::uint64_t>::max() - 100).has_value());
    EXPECT_FALSE(locked_file_length(18, std::numeric_limits<std::uint64_t>::max() - 65 - 18).has_value());
}

}  // namespace
}  // namespace krvault
