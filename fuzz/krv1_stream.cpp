// The KRV1 stream reader: read_file_header, open_header and decrypt_body over a file in memory.
//
// Input: one byte. Even: the rest describes a file (locked_file.hpp). Odd: the rest is the
// file itself, read under the key of the frozen test vectors (the small vectors are seeds).
//
// Holds: for a described file the header reads exactly when it was sealed honestly and holds a
// valid record, and the body decrypts exactly when every chunk is where and as an honest
// writer puts it, giving the plaintext that was sealed. For any file: a body that decrypts has
// the size its header gives and hashes to the hash returned; a record read from a header
// writes back to JSON that reads as the same record.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>

#include "crypto/blake3.hpp"
#include "locked_file.hpp"
#include "stream.hpp"
#include "support.hpp"

namespace {

namespace kv = krvault;
using kelvaris::crypto::SecretBytes;
using kelvaris::fuzz::expect;
using kelvaris::fuzz::LockedFileCase;

const std::filesystem::path kPath = "fuzz.krv";

// A file held in memory.
class MemorySource final : public kv::ByteSource {
  public:
    explicit MemorySource(std::span<const std::uint8_t> bytes) : rest_(bytes) {}

    kv::IoResult<std::size_t> read_up_to(std::span<std::uint8_t> out) override {
        const std::size_t count = std::min(out.size(), rest_.size());
        std::copy_n(rest_.begin(), count, out.begin());
        rest_ = rest_.subspan(count);
        return count;
    }

  private:
    std::span<const std::uint8_t> rest_;
};

void expect_record_round_trip(const kv::FileInfo& info) {
    const auto json = kv::file_info_to_json(info);
    expect(json.has_value(), "a record read from a header writes as JSON");
    const auto back = kv::file_info_from_json(*json);
    expect(back.has_value() && *back == info, "a written record reads back the same");
}

// A sink that checks each chunk against the plaintext of a described file, which an intact
// body matches, instead of keeping it.
kv::BodySink checking_sink(const LockedFileCase& made, kelvaris::crypto::Blake3& hasher, std::uint64_t& total,
                           bool& matches) {
    return [&](std::span<const std::uint8_t> plaintext) -> kv::Result<void> {
        matches = matches && made.plaintext_is(total, plaintext);
        hasher.update(plaintext);
        total += plaintext.size();
        return {};
    };
}

void read(std::span<const std::uint8_t> file, const LockedFileCase* made) {
    MemorySource first(file);
    const auto header = kv::read_file_header(first, kelvaris::fuzz::locked_file_key(), kPath);
    if (made) expect(header.has_value() == made->header_intact(), "the header reads exactly when intact");
    if (header) {
        expect_record_round_trip(header->info);
    } else {
        expect(!header.error().message().empty(), "a refused header says why");
    }

    MemorySource source(file);
    auto opened = kv::open_header(source, kelvaris::fuzz::locked_file_key(), kPath);
    expect(opened.has_value() == header.has_value(), "open_header decides as read_file_header");
    if (!opened) return;
    const std::uint64_t size = opened->header.info.size;

    if (!made) {
        // Inputs are small, and so is what a body of theirs decrypts to.
        SecretBytes plaintext;
        const auto hash = kv::decrypt_body(*opened, source, kPath, kv::bounded_buffer_sink(plaintext, size));
        if (!hash) return;
        expect(plaintext.size() == size, "the body has the size in its header");
        expect(*hash == kelvaris::crypto::blake3_hash(plaintext), "the hash is the plaintext's");
        return;
    }

    expect(opened->header.info == *made->info, "the header holds the record sealed");
    kelvaris::crypto::Blake3 hasher;
    std::uint64_t total = 0;
    bool matches = true;
    const auto hash = kv::decrypt_body(*opened, source, kPath, checking_sink(*made, hasher, total, matches));
    expect(hash.has_value() == made->body_intact(), "the body decrypts exactly when intact");
    if (!hash) return;
    expect(total == size, "the body has the size in its header");
    expect(*hash == hasher.finalize(), "the hash is the plaintext's");
    expect(matches, "the body decrypts to the plaintext sealed");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    kelvaris::fuzz::Input input(data, size);
    if (input.u8() % 2 == 0) {
        static LockedFileCase made;
        kelvaris::fuzz::build_locked_file(input, made);
        read(made.file, &made);
    } else {
        read(input.rest(), nullptr);
    }
    return 0;
}
