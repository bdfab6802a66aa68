// Locked files (KRV1) made to order for the fuzz targets of the stream and random-access
// readers. Random bytes almost never pass the key commitment and the ciphers, so the input
// describes a file instead: its header JSON, its header length and its chunks, each of which
// may be sealed at another index, with the wrong last flag, or damaged; the file may then be
// cut short or have bytes added. The builder seals everything under locked_file_key(), so the
// readers meet fuzzer-chosen content behind valid authentication, and it records what an
// honest reader must conclude.
//
// A chunk's plaintext is a pattern (each byte 151 more than the one before, from a chosen
// first byte), so that it can be checked where it is read without a copy being kept, and the
// builder reuses the file buffer of the case it fills: large buffers made afresh for every run
// would cost more than the readers under test.
//
// Input layout (numbers little-endian; a used-up input reads as zeros):
//   u16 n, then n bytes     the header JSON (as many as there are)
//   u8 header flags         bit 0: a u32 follows and is stored as L instead of n + 16
//   u8 chunk count          modulo 4
//   per chunk: u8 flags     bit 0: a full chunk of 65536 bytes; bit 1: the opposite last
//                           flag; bit 2: sealed at another index; bit 3: one byte flipped
//              u16 length   unless bit 0
//              u8 first     the plaintext's first byte
//              u16 index    if bit 2
//              u16 at       if bit 3: the sealed byte flipped, modulo the sealed size
//   u8 end                  1: a u16 count follows and that many bytes are cut from the end;
//                           2: a u8 count follows and that many bytes of the input are added
//   the rest                for the caller
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "krvault/format.hpp"
#include "stream.hpp"
#include "support.hpp"

namespace kelvaris::fuzz {

// The master key of the frozen test vectors, so their files serve as seeds.
inline const crypto::Key32& locked_file_key() {
    static const crypto::Key32 key = [] {
        std::array<std::uint8_t, 32> bytes{};
        for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(16 + 3 * i);
        return crypto::Key32(bytes);
    }();
    return key;
}

struct SealedChunk {
    std::uint64_t offset = 0;  // in the file
    std::uint32_t index = 0;   // the counter it was sealed with
    bool last = false;         // the last flag it was sealed with
    bool damaged = false;
    std::size_t size = 0;    // of the plaintext
    std::uint8_t first = 0;  // the plaintext's first byte

    std::uint8_t byte_at(std::size_t i) const { return static_cast<std::uint8_t>(first + 151 * i); }
};

struct LockedFileCase {
    Bytes file;
    std::uint32_t header_length = 0;
    // The record an honest reader finds: set when the header is sealed with its true length
    // and holds a valid record with a valid name.
    std::optional<krvault::FileInfo> info;
    std::vector<SealedChunk> chunks;

    std::uint64_t body_offset() const { return krvault::kFixedHeaderSize + std::uint64_t{header_length}; }

    // The header is whole and an honest reader finds `info` in it.
    bool header_intact() const { return info && file.size() >= body_offset(); }

    // Chunk `i` of an honest body, as a reader that trusts the header finds it: sealed at index
    // i with the last flag on the last chunk only, with the plaintext size the header implies,
    // undamaged, at offset i * 65552 and wholly inside the file.
    bool chunk_intact(std::uint64_t i) const {
        if (!header_intact() || i >= chunks.size()) return false;
        const std::uint64_t count = info->size / krvault::kChunkSize + 1;
        if (i >= count) return false;
        const SealedChunk& chunk = chunks[i];
        const bool last = i + 1 == count;
        const std::uint64_t expected_size = last ? info->size % krvault::kChunkSize : krvault::kChunkSize;
        return chunk.index == i && chunk.last == last && !chunk.damaged && chunk.size == expected_size &&
               chunk.offset == body_offset() + i * krvault::kSealedChunkSize &&
               chunk.offset + chunk.size + krvault::kTagSize <= file.size();
    }

    // Every chunk the header implies is intact and the file holds nothing more.
    bool body_intact() const {
        if (!header_intact()) return false;
        const std::uint64_t count = info->size / krvault::kChunkSize + 1;
        if (chunks.size() != count) return false;
        for (std::uint64_t i = 0; i < count; ++i) {
            if (!chunk_intact(i)) return false;
        }
        return file.size() == body_offset() + info->size + krvault::kTagSize * count;
    }

    // Whether `bytes` are the plaintext from `position` on, where the chunks they fall in are
    // intact (chunk i then holds the plaintext from i * 65536).
    bool plaintext_is(std::uint64_t position, std::span<const std::uint8_t> bytes) const {
        for (const std::uint8_t byte : bytes) {
            const std::uint64_t i = position / krvault::kChunkSize;
            const std::size_t within = static_cast<std::size_t>(position % krvault::kChunkSize);
            if (i >= chunks.size() || within >= chunks[i].size || byte != chunks[i].byte_at(within))
                return false;
            ++position;
        }
        return true;
    }
};

// Fills `out` (reusing its buffer) with the file the input describes.
inline void build_locked_file(Input& input, LockedFileCase& out) {
    namespace kv = krvault;
    out.file.clear();
    out.info.reset();
    out.chunks.clear();
    const std::string_view json = input.text(input.u16());
    const std::uint32_t honest_length = static_cast<std::uint32_t>(json.size() + kv::kTagSize);
    out.header_length = (input.u8() & 1) != 0 ? input.u32() : honest_length;

    kv::FileNonce nonce{};
    for (std::size_t i = 0; i < nonce.size(); ++i) nonce[i] = static_cast<std::uint8_t>(0xA0 + i);
    const kv::FileKeys keys = kv::derive_file_keys(locked_file_key(), nonce);
    kv::FixedHeader header;
    header.nonce = nonce;
    std::copy_n(keys.commitment.data(), header.commitment.size(), header.commitment.begin());
    header.header_length = out.header_length;
    const kv::FixedHeaderBytes fixed = header.encode();
    out.file.assign(fixed.begin(), fixed.end());

    // The sealed header, cut or padded with zeros to the stored length where that length is
    // one a reader would read.
    Bytes sealed(honest_length);
    crypto::XChaCha20Poly1305 header_cipher(keys.header_key.span());
    const std::array<std::uint8_t, crypto::kAeadNonceSize> zero_nonce{};
    expect(header_cipher.encrypt(zero_nonce, fixed, as_bytes(json), sealed), "the header seals");
    if (out.header_length <= kv::kMaxHeaderLength) sealed.resize(out.header_length);
    out.file.insert(out.file.end(), sealed.begin(), sealed.end());

    if (out.header_length == honest_length && honest_length >= kv::kMinHeaderLength &&
        honest_length <= kv::kMaxHeaderLength) {
        auto info = kv::file_info_from_json(json);
        if (info && kv::validate_file_name(info->name)) out.info = std::move(*info);
    }

    kv::ChunkCipher body(keys.body_key, nonce, fixed);
    const std::size_t count = input.u8() % 4;
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint8_t flags = input.u8();
        SealedChunk chunk;
        chunk.size = (flags & 1) != 0 ? kv::kChunkSize : input.u16();
        chunk.first = input.u8();
        chunk.last = (i + 1 == count) != ((flags & 2) != 0);
        chunk.index = (flags & 4) != 0 ? input.u16() : static_cast<std::uint32_t>(i);
        chunk.offset = out.file.size();
        const std::size_t sealed_size = chunk.size + kv::kTagSize;
        out.file.resize(out.file.size() + sealed_size);
        const auto place = std::span(out.file).subspan(static_cast<std::size_t>(chunk.offset), sealed_size);
        for (std::size_t j = 0; j < chunk.size; ++j) place[j] = chunk.byte_at(j);
        expect(body.seal(chunk.index, chunk.last, place.first(chunk.size), place), "a chunk seals");
        if ((flags & 8) != 0) {
            place[input.u16() % sealed_size] ^= 1;
            chunk.damaged = true;
        }
        out.chunks.push_back(chunk);
    }

    const std::uint8_t end = input.u8();
    if (end == 1) {
        const std::size_t cut = std::min<std::size_t>(input.u16(), out.file.size());
        out.file.resize(out.file.size() - cut);
    } else if (end == 2) {
        const auto added = input.bytes(input.u8());
        out.file.insert(out.file.end(), added.begin(), added.end());
    }
}

}  // namespace kelvaris::fuzz
