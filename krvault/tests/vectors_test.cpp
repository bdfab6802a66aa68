// Frozen conformance vectors: files written once by this library and kept in the repository,
// so that any drift of the KRV1, KRW1 or sealed-blob formats makes these tests fail.
//
// vectors/index.json lists every vector: {"kind": "krv1" | "krw1" | "sealed", "file", "key"
// (hex master key; krv1 and sealed), "secret" (krw1), "purpose" (sealed), "plain" (the file
// holding the expected plaintext; for krw1 the unwrapped key), "note"}; krv1 entries also
// carry the stored "name", "mtime" and "mtime_nanos".
//
// New vectors are written by the disabled test VectorGenerator.DISABLED_WriteAll into the
// folder named by KRVAULT_VECTORS_OUT, then copied in by hand. Never regenerate existing ones.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "base/codec.hpp"
#include "crypto/blake3.hpp"
#include "krvault/format.hpp"
#include "krvault/io.hpp"
#include "krvault/key.hpp"
#include "krvault/seal.hpp"
#include "support/bytes.hpp"
#include "support/temp_dir.hpp"
#include "test_util.hpp"

namespace krvault {
namespace {

namespace fs = std::filesystem;
using kelvaris::crypto::Argon2Cost;
using kelvaris::crypto::SecretBytes;
using kelvaris::testing::bytes_of;
using kelvaris::testing::read_file;
using kelvaris::testing::text_of;
using kelvaris::testing::write_file;
using testing::outcome;

// The folder of committed vectors, fixed at build time through KRVAULT_VECTORS_DIR.
const fs::path kVectors = KRVAULT_VECTORS_DIR;

// Decodes a key from the index. Text that is not hex, or not exactly 32 bytes, records a failure
// and returns a default Key32, so the loop goes on and the bad entry also shows up later as a
// failed open.
Key32 key_from_hex(const std::string& hex) {
    const auto decoded = kelvaris::codec::hex_decode(hex);
    if (!decoded || decoded->size() != 32) {
        ADD_FAILURE() << "not a 32-byte hex key: " << hex;
        return Key32{};
    }
    return Key32(std::span<const std::uint8_t, 32>(decoded->data(), 32));
}

// Parses the whole index; malformed JSON makes nlohmann::json::parse throw, which gtest reports as
// a failure of the calling test.
nlohmann::json read_index() {
    const std::string text = read_file(kVectors / "index.json");
    return nlohmann::json::parse(text);
}

// Reads the index afresh on every call and keeps the entries of one kind in index order; at()
// throws if an entry has no kind.
std::vector<nlohmann::json> entries_of(const std::string& kind) {
    std::vector<nlohmann::json> out;
    for (const auto& entry : read_index()) {
        if (entry.at("kind") == kind) out.push_back(entry);
    }
    return out;
}

TEST(Vectors, IndexListsEveryKindAndEveryFile) {
    const nlohmann::json index = read_index();
    ASSERT_TRUE(index.is_array());
    std::map<std::string, int> per_kind;
    // Starts with index.json so that the directory scan below does not report the index itself as
    // unlisted.
    std::set<std::string> listed{"index.json"};
    for (const auto& entry : index) {
        const std::string kind = entry.at("kind");
        EXPECT_TRUE(kind == "krv1" || kind == "krw1" || kind == "sealed") << kind;
        ++per_kind[kind];
        // Both the vector file and its expected plaintext must exist, and each is added to the
        // listed set.
        for (const char* field : {"file", "plain"}) {
            const std::string name = entry.at(field);
            EXPECT_TRUE(fs::is_regular_file(kVectors / name)) << name;
            listed.insert(name);
        }
        EXPECT_FALSE(entry.at("note").get<std::string>().empty());
    }
    // The minimums stay at or below what the generator writes (six krv1, three krw1, two sealed).
    // operator[] reads a missing kind as 0, so a missing kind fails here instead of throwing.
    EXPECT_GE(per_kind["krv1"], 6);
    EXPECT_GE(per_kind["krw1"], 2);
    EXPECT_GE(per_kind["sealed"], 2);
    // The reverse check: every file in the folder must be named by some entry, so a stray or
    // leftover file fails the test.
    for (const auto& file : fs::directory_iterator(kVectors)) {
        EXPECT_TRUE(listed.contains(file.path().filename().string())) << "not listed: " << file.path();
    }
}

TEST(Vectors, LockedFilesDecrypt) {
    const auto entries = entries_of("krv1");
    ASSERT_FALSE(entries.empty());
    for (const auto& entry : entries) {
        const fs::path path = kVectors / entry.at("file").get<std::string>();
        SCOPED_TRACE(path.filename().string());
        const Key32 key = key_from_hex(entry.at("key"));
        const std::string expected = read_file(kVectors / entry.at("plain").get<std::string>());

        // Follows a reader's order: recognise the file, open and authenticate its header with the
        // master key, compare the stored metadata, then decrypt the body with the state that
        // open_header returned.
        EXPECT_TRUE(is_locked_file(path));
        auto file = File::open_read(path);
        ASSERT_TRUE(file) << outcome(file);
        auto opened = open_header(*file, key, path);
        ASSERT_TRUE(opened) << outcome(opened);
        const FileInfo& info = opened->header.info;
        EXPECT_EQ(info.name.view(), entry.at("name").get<std::string>());
        EXPECT_EQ(info.size, expected.size());
        EXPECT_EQ(info.mtime, entry.at("mtime").get<std::int64_t>());
        EXPECT_EQ(info.mtime_nanos, entry.at("mtime_nanos").get<std::uint32_t>());
        EXPECT_FALSE(info.mode.has_value());
        // The length on disk must be exactly what the header length and plaintext size predict, so
        // extra or missing bytes are caught here and not only by decryption.
        EXPECT_EQ(fs::file_size(path), locked_file_length(opened->header.header_length, info.size));

        SecretBytes plain;
        // The sink is bounded by the stored size, and the hash that decrypt_body returns must
        // equal the BLAKE3 hash of the expected plaintext.
        auto hash = decrypt_body(*opened, *file, path, bounded_buffer_sink(plain, info.size));
        ASSERT_TRUE(hash) << outcome(hash);
        EXPECT_TRUE(text_of(plain) == expected);
        EXPECT_EQ(*hash, kelvaris::crypto::blake3_hash(bytes_of(expected)));

        // read_header_at opens the header again from the path alone and must yield the same
        // FileInfo as open_header did.
        auto stored = read_header_at(key, path);
        ASSERT_TRUE(stored) << outcome(stored);
        EXPECT_EQ(*stored, info);
    }
}

TEST(Vectors, WrappedKeysUnwrap) {
    const auto entries = entries_of("krw1");
    ASSERT_FALSE(entries.empty());
    for (const auto& entry : entries) {
        const std::string file = entry.at("file");
        SCOPED_TRACE(file);
        const std::string wrapped_file = read_file(kVectors / file);
        const auto wrapped = bytes_of(wrapped_file);
        // kWrappedKeySize fixes the length of a KRW1 blob; a file of any other size fails before
        // any unwrap is tried.
        ASSERT_EQ(wrapped.size(), kWrappedKeySize);
        const std::string secret = entry.at("secret");
        auto key = unwrap_key(wrapped, secret);
        ASSERT_TRUE(key) << outcome(key);
        EXPECT_EQ(text_of(key->span()), read_file(kVectors / entry.at("plain").get<std::string>()));
        // Appending one character to the secret must fail with exactly the wrong_secret code and
        // message, not with any other error.
        EXPECT_EQ(outcome(unwrap_key(wrapped, secret + "0")),
                  "wrong_secret: wrong PIN, recovery key or password");
        // A recovery key opens it however it is typed.
        if (const auto canonical = canonical_recovery_key(secret)) {
            // Runs only when canonical_recovery_key accepts the secret; its canonical form must
            // unwrap to the same key as the form stored in the index.
            auto again = unwrap_key(wrapped, canonical->view());
            ASSERT_TRUE(again) << outcome(again);
            EXPECT_EQ(text_of(again->span()), text_of(key->span()));
        }
    }
}

TEST(Vectors, SealedBlobsOpen) {
    const auto entries = entries_of("sealed");
    ASSERT_FALSE(entries.empty());
    for (const auto& entry : entries) {
        const std::string file = entry.at("file");
        SCOPED_TRACE(file);
        const Key32 key = key_from_hex(entry.at("key"));
        // The purpose comes from the index and must match the one used when sealing, since a
        // different purpose fails authentication.
        auto plain =
            open_sealed(key, bytes_of(read_file(kVectors / file)), entry.at("purpose").get<std::string>());
        ASSERT_TRUE(plain) << outcome(plain);
        EXPECT_EQ(text_of(*plain), read_file(kVectors / entry.at("plain").get<std::string>()));
    }
}

// ---- the generator ------------------------------------------------------------------------

// Plaintext that is neither constant nor periodic at chunk size, so misplaced chunks show.
std::string sample_bytes(std::size_t size, std::uint32_t seed) {
    std::string out(size, '\0');
    // A xorshift32 step with shifts 13, 17 and 5. A state of 0 would stay 0 forever, which the
    // generator avoids by seeding with size + 1.
    std::uint32_t x = seed;
    for (char& c : out) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        // Takes the top byte of the state; for example, state 0x12345678 yields 0x12.
        c = static_cast<char>(x >> 24);
    }
    return out;
}

std::string hex_of(const Key32& key) {
    return kelvaris::codec::hex_encode(key.span());
}

Key32 sample_key(std::uint8_t seed) {
    Key32 key;
    // Byte i is seed + 3i modulo 256. Seed 0x10 gives 0x10, 0x13, 0x16 and so on up to 0x6D at i =
    // 31, so keys from different seeds already differ in byte 0.
    for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(seed + 3 * i);
    return key;
}

// Runs only when asked for, as gtest skips DISABLED_ tests unless --gtest_also_run_disabled_tests
// is given. It writes into a new folder and skips when KRVAULT_VECTORS_OUT is unset or empty.
TEST(VectorGenerator, DISABLED_WriteAll) {
    const char* out_env = std::getenv("KRVAULT_VECTORS_OUT");
    if (out_env == nullptr || *out_env == '\0') GTEST_SKIP() << "set KRVAULT_VECTORS_OUT to a new folder";
    const fs::path out = out_env;
    fs::create_directories(out);
    // ordered_json keeps each entry's keys in the order they are pushed below, so the written
    // index reads kind, file, key and so on.
    nlohmann::ordered_json index = nlohmann::ordered_json::array();

    const Key32 file_key = sample_key(0x10);
    struct Locked {
        std::size_t size;
        std::string name;
        std::int64_t mtime;
        std::uint32_t mtime_nanos;
        std::string note;
    };
    // The sizes sit around the 65536-byte chunk the notes describe. For example, 200000 bytes is
    // three full chunks (196608 bytes) plus a last chunk of 3392 bytes, and exactly 65536 bytes
    // needs an empty last chunk.
    const std::vector<Locked> locked{
        {0, "empty.txt", -86400, 999999999, "empty plaintext: only the empty last chunk; a time before 1970"},
        {1, "say \"hi\"\tnow\x01 \xC3\xA9\xE2\x82\xAC \xE6\x97\xA5\xE6\x9C\xAC.txt", 1700000000, 123456700,
         "one byte; a name with a quote, a tab, a control character and non-ASCII text"},
        {65535, "one short of a chunk.bin", 1600000000, 0,
         "one byte short of a full chunk: a single last chunk"},
        {65536, "exactly one chunk.bin", 1600000001, 500, "one full chunk followed by an empty last chunk"},
        {65537, "one past a chunk.bin", 1600000002, 1, "one full chunk and a one-byte last chunk"},
        {200000, "photo.jpg", 1234567890, 987654300, "three full chunks and a last chunk of 3392 bytes"},
    };
    for (const Locked& l : locked) {
        const std::string stem = "krv1-" + std::to_string(l.size);
        const fs::path plain_path = out / (stem + ".plain");
        const fs::path locked_path = out / (stem + ".krv");
        // Seeding with size + 1 keeps the state non-zero even for the empty file and gives each
        // vector different bytes.
        write_file(plain_path, sample_bytes(l.size, static_cast<std::uint32_t>(l.size) + 1));
        auto source = File::open_read(plain_path);
        ASSERT_TRUE(source) << outcome(source);
        auto destination = File::create_new(locked_path);
        ASSERT_TRUE(destination);
        // mode is left empty, which LockedFilesDecrypt checks by expecting no mode.
        const FileInfo info{kelvaris::crypto::SecretString(l.name), l.size, l.mtime, l.mtime_nanos,
                            std::nullopt};
        auto hash = encrypt_stream(file_key, info, *source, plain_path, *destination, locked_path);
        ASSERT_TRUE(hash) << outcome(hash);
        // Syncs the locked file to disk, which encrypt_stream does not do on its own, before the
        // entry is recorded.
        ASSERT_TRUE(destination->sync());
        index.push_back({{"kind", "krv1"},
                         {"file", locked_path.filename().string()},
                         {"key", hex_of(file_key)},
                         {"plain", plain_path.filename().string()},
                         {"name", l.name},
                         {"mtime", l.mtime},
                         {"mtime_nanos", l.mtime_nanos},
                         {"note", l.note}});
    }

    struct Wrapped {
        std::string file;
        std::uint8_t key_seed;
        std::string secret;
        Argon2Cost cost;
        std::string note;
    };
    // Each vector gets its own explicit Argon2 cost (m, t, p) through wrap_key_with_cost, kept
    // small so that generating and checking stay quick.
    const std::vector<Wrapped> wrapped{
        {"krw1-pin", 0x20, "048213", {8, 1, 1}, "a PIN at the smallest cost (m = 8, t = 1, p = 1)"},
        {"krw1-recovery",
         0x30,
         "7K4M-Q9XR-2T6V-HZ0P-C3WN-8B5J",
         {64, 2, 2},
         "a recovery key in display form (the canonical 24 symbols are the password); m = 64, t = 2, p = 2"},
        {"krw1-password",
         0x40,
         "p\xC3\xA4ss w\xC3\xB6rd",
         {32, 3, 1},
         "a password with non-ASCII letters, used as its UTF-8 bytes; m = 32, t = 3, p = 1"},
    };
    for (const Wrapped& w : wrapped) {
        const Key32 master = sample_key(w.key_seed);
        auto blob = wrap_key_with_cost(master, w.secret, w.cost);
        ASSERT_TRUE(blob) << outcome(blob);
        write_file(out / (w.file + ".bin"), text_of(*blob));
        // The raw master key is stored as the expected plaintext, which WrappedKeysUnwrap compares
        // with the unwrapped key.
        write_file(out / (w.file + ".plain"), text_of(master.span()));
        index.push_back({{"kind", "krw1"},
                         {"file", w.file + ".bin"},
                         {"secret", w.secret},
                         {"plain", w.file + ".plain"},
                         {"note", w.note}});
    }

    // A separate key for sealed vectors; the empty plaintext seals to 41 bytes, matching the n +
    // 41 that RoundTripAndSize checks.
    const Key32 seal_key = sample_key(0x50);
    struct Sealed {
        std::string file;
        std::string purpose;
        std::string plain;
        std::string note;
    };
    const std::vector<Sealed> sealed{
        {"sealed-empty", "Kelvaris test vector v1", "", "an empty plaintext: 41 bytes"},
        {"sealed-record", "Kelvaris test record v1", R"({"items":[{"id":"a1","name":"Tax 2024.pdf"}]})",
         "a small JSON record"},
    };
    for (const Sealed& s : sealed) {
        // Each seal draws a fresh nonce, so a second run writes different bytes for the same
        // plaintext; committed blobs can only be kept, never reproduced.
        const auto blob = seal(seal_key, bytes_of(s.plain), s.purpose);
        write_file(out / (s.file + ".bin"), text_of(blob));
        write_file(out / (s.file + ".plain"), s.plain);
        index.push_back({{"kind", "sealed"},
                         {"file", s.file + ".bin"},
                         {"key", hex_of(seal_key)},
                         {"purpose", s.purpose},
                         {"plain", s.file + ".plain"},
                         {"note", s.note}});
    }
    // The index is written last, so a failed assertion above leaves no index listing files that
    // were never written.
    write_file(out / "index.json", index.dump(2) + "\n");
}

}  // namespace
}  // namespace krvault
