/*
 * Defines the layout of a locked file and the code that writes and reads it: a fixed header
 * (magic, version, file nonce, key commitment, sealed-header length), then the file's metadata as
 * JSON sealed with XChaCha20-Poly1305, then the body as a run of sealed chunks. Per-file keys are
 * derived from the master key and a random file nonce, so only the nonce is stored. encrypt_stream
 * writes the three parts in that order. Readers call read_file_header or open_header first, then
 * decrypt_body with the ChunkCipher built from that header. Both directions hash the plaintext
 * with BLAKE3 and return the digest.
 */
#include <algorithm>
#include <cstring>
#include <limits>
#include <nlohmann/json.hpp>
#include <utility>
#include <vector>

#include "base/strict_json_any.hpp"
#include "contexts.hpp"
#include "crypto/random.hpp"
#include "stream.hpp"

namespace krvault {
namespace {

namespace crypto = kelvaris::crypto;
using crypto::SecretBytes;
using crypto::SecretString;

// JSON whose strings (the name, the keys, the reader's token buffer) are wiped when released.
using SecretJson = nlohmann::basic_json<nlohmann::ordered_map, std::vector, SecretString>;

constexpr std::array<std::uint8_t, 4> kMagic{'K', 'R', 'V', '1'};
// The field offsets follow from the sizes: one version byte at 4, a 24-byte nonce spanning 5..28,
// a 32-byte commitment spanning 29..60, and a 4-byte length starting at 61.
constexpr std::size_t kVersionOffset = 4;
constexpr std::size_t kNonceOffset = 5;
constexpr std::size_t kCommitmentOffset = 29;
constexpr std::size_t kLengthOffset = 61;

// The header is the only thing sealed under its key, so a fixed nonce is safe.
constexpr std::array<std::uint8_t, crypto::kAeadNonceSize> kHeaderNonce{};

// Non-last chunks may use counters 0 .. 2^32 - 2, so the last chunk always has one left.
constexpr std::uint64_t kLastCounter = std::numeric_limits<std::uint32_t>::max();

// Every malformed-JSON case in file_info_from_json returns this one error, so the message does not
// say which field was wrong.
VaultError unreadable_header() {
    return VaultError::corrupt("unreadable header");
}

// Views the same bytes as text without copying, so the view is valid only while the span's storage
// lives.
std::string_view as_text(std::span<const std::uint8_t> bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// JSON integers arrive as signed or unsigned depending on their sign; floats never count.
std::optional<std::uint64_t> json_unsigned(const SecretJson& value) {
    if (value.type() == SecretJson::value_t::number_unsigned) return value.get<std::uint64_t>();
    if (value.type() == SecretJson::value_t::number_integer) {
        const auto v = value.get<std::int64_t>();
        if (v >= 0) return static_cast<std::uint64_t>(v);
    }
    return std::nullopt;
}

// An unsigned value above INT64_MAX has no signed form and is rejected rather than wrapped to a
// negative mtime.
std::optional<std::int64_t> json_signed(const SecretJson& value) {
    if (value.type() == SecretJson::value_t::number_integer) return value.get<std::int64_t>();
    if (value.type() == SecretJson::value_t::number_unsigned) {
        const auto v = value.get<std::uint64_t>();
        if (v <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return static_cast<std::int64_t>(v);
    }
    return std::nullopt;
}

// Used for mtime_nanos and mode; values above 2^32 - 1 are rejected instead of truncated.
std::optional<std::uint32_t> json_u32(const SecretJson& value) {
    const auto v = json_unsigned(value);
    if (!v || *v > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
    return static_cast<std::uint32_t>(*v);
}

}  // namespace

// ---- the fixed header ----------------------------------------------------------------------

FixedHeaderBytes FixedHeader::encode() const noexcept {
    FixedHeaderBytes out{};
    std::copy(kMagic.begin(), kMagic.end(), out.begin());
    out[kVersionOffset] = kFormatVersion;
    std::copy(nonce.begin(), nonce.end(), out.begin() + kNonceOffset);
    std::copy(commitment.begin(), commitment.end(), out.begin() + kCommitmentOffset);
    // The length is written little-endian: header_length 0x0102 becomes the bytes 02 01 00 00 at
    // offsets 61..64.
    for (std::size_t i = 0; i < 4; ++i)
        out[kLengthOffset + i] = static_cast<std::uint8_t>(header_length >> (8 * i));
    return out;
}

FixedHeaderParse parse_fixed_header(std::span<const std::uint8_t> first_bytes) noexcept {
    // Only the magic and the version byte are needed to tell an unsupported version apart. So a
    // short file from another format version is reported as UnsupportedVersion rather than
    // NotLocked.
    if (first_bytes.size() < kVersionOffset + 1 ||
        !std::equal(kMagic.begin(), kMagic.end(), first_bytes.begin()))
        return NotLocked{};
    if (first_bytes[kVersionOffset] != kFormatVersion) return UnsupportedVersion{first_bytes[kVersionOffset]};
    // The full-size check comes after the version check because a file of a different version may
    // have a different fixed-header size.
    if (first_bytes.size() < kFixedHeaderSize) return NotLocked{};
    std::uint32_t length = 0;
    for (std::size_t i = 0; i < 4; ++i) length |= std::uint32_t{first_bytes[kLengthOffset + i]} << (8 * i);
    // A length outside the accepted range is treated as not a locked file. This also keeps the
    // allocation in read_file_header bounded.
    if (length < kMinHeaderLength || length > kMaxHeaderLength) return NotLocked{};

    FixedHeader header;
    std::copy_n(first_bytes.begin() + kNonceOffset, header.nonce.size(), header.nonce.begin());
    std::copy_n(first_bytes.begin() + kCommitmentOffset, header.commitment.size(), header.commitment.begin());
    header.header_length = length;
    return header;
}

std::optional<std::uint64_t> locked_file_length(std::uint32_t header_length,
                                                std::uint64_t plaintext_size) noexcept {
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
    // Worked example: an empty body with header length H gives kFixedHeaderSize + H + 0 +
    // kTagSize, because even an empty body carries one tagged last chunk.
    const std::uint64_t fixed = kFixedHeaderSize + std::uint64_t{header_length};
    const std::uint64_t tags = kTagSize * (plaintext_size / kChunkSize + 1);  // at most 2^48 + 16
    // Each addition is checked against the uint64 maximum before it is made, and nullopt means the
    // total cannot be represented.
    if (plaintext_size > kMax - fixed) return std::nullopt;
    const std::uint64_t without_tags = fixed + plaintext_size;
    if (tags > kMax - without_tags) return std::nullopt;
    return without_tags + tags;
}

// ---- FileInfo ------------------------------------------------------------------------------

Result<SecretString> file_info_to_json(const FileInfo& info) {
    SecretJson json;
    json["name"] = info.name;
    json["size"] = info.size;
    json["mtime"] = info.mtime;
    json["mtime_nanos"] = info.mtime_nanos;
    // An absent mode is written as JSON null. file_info_from_json treats both null and a missing
    // key as no mode.
    json["mode"] = info.mode ? SecretJson(*info.mode) : SecretJson(nullptr);
    try {
        return json.dump();
    } catch (const SecretJson::type_error&) {
        // The only text in the record is the name; JSON cannot carry invalid UTF-8.
        return fail(VaultError::invalid_name(info.name));
    }
}

// Keys are looked up by name, and mtime_nanos and mode are optional; name, size and mtime must be
// present. Floats, negative sizes and out-of-range values all fail through the json_* helpers.
Result<FileInfo> file_info_from_json(std::string_view text) {
    auto parsed = kelvaris::json::parse_strict_as<SecretJson>(text);
    if (!parsed || !parsed->is_object()) return fail(unreadable_header());
    const SecretJson& json = *parsed;

    FileInfo info;
    const auto name = json.find("name");
    if (name == json.end() || !name->is_string()) return fail(unreadable_header());
    // The name is copied into a SecretString, so the copy is wiped like the parsed JSON it came
    // from.
    info.name = name->get_ref<const SecretString&>();

    const auto size = json.find("size");
    if (size == json.end()) return fail(unreadable_header());
    const auto size_value = json_unsigned(*size);
    if (!size_value) return fail(unreadable_header());
    info.size = *size_value;

    const auto mtime = json.find("mtime");
    if (mtime == json.end()) return fail(unreadable_header());
    const auto mtime_value = json_signed(*mtime);
    if (!mtime_value) return fail(unreadable_header());
    info.mtime = *mtime_value;

    if (const auto nanos = json.find("mtime_nanos"); nanos != json.end()) {
        const auto value = json_u32(*nanos);
        if (!value) return fail(unreadable_header());
        info.mtime_nanos = *value;
    }
    if (const auto mode = json.find("mode"); mode != json.end() && !mode->is_null()) {
        const auto value = json_u32(*mode);
        if (!value) return fail(unreadable_header());
        info.mode = *value;
    }
    return info;
}

Result<void> validate_file_name(std::string_view name) {
    // The explicit length of 4 is what puts the NUL byte into the set, since a literal read up to
    // its terminator would stop before it.
    static constexpr std::string_view kForbidden{"/\\:\0", 4};
    if (name.empty() || name.size() > kMaxFileNameSize || name == "." || name == ".." ||
        name.find_first_of(kForbidden) != std::string_view::npos)
        return fail(VaultError::invalid_name(name));
    return {};
}

// ---- keys ----------------------------------------------------------------------------------

Key32 derive_subkey(std::string_view context, std::span<const std::uint8_t> material) noexcept {
    return crypto::blake3_derive_key(context, material);
}

// The material is master key followed by file nonce, in wiped storage. Three different contexts
// turn the same material into independent header, body and commitment keys. A reader holding the
// nonce therefore recomputes exactly the writer's keys.
FileKeys derive_file_keys(const Key32& master_key, const FileNonce& nonce) noexcept {
    crypto::SecretArray<Key32::size() + kFileNonceSize> material;
    std::copy_n(master_key.data(), Key32::size(), material.data());
    std::copy(nonce.begin(), nonce.end(), material.data() + Key32::size());
    return FileKeys{derive_subkey(contexts::kHeaderKey, material),
                    derive_subkey(contexts::kBodyKey, material),
                    derive_subkey(contexts::kKeyCommitment, material)};
}

// ---- chunks --------------------------------------------------------------------------------

ChunkCipher::ChunkCipher(const Key32& body_key, const FileNonce& file_nonce,
                         const FixedHeaderBytes& fixed_header)
    : aead_(std::make_unique<crypto::XChaCha20Poly1305>(body_key.span())), aad_(fixed_header) {
    // Only the first kNoncePrefixSize bytes of the file nonce are used. set_position fills the
    // rest of each chunk nonce.
    std::copy_n(file_nonce.begin(), kNoncePrefixSize, nonce_.begin());
}

// Rewrites the shared nonce_ before every seal or open. The chunk index goes big-endian into four
// bytes after the prefix, and the next byte marks the last chunk. A chunk sealed as non-last
// therefore cannot be opened as last, and chunks cannot be reordered.
void ChunkCipher::set_position(std::uint32_t index, bool last) noexcept {
    for (std::size_t i = 0; i < 4; ++i)
        nonce_[kNoncePrefixSize + i] = static_cast<std::uint8_t>(index >> (8 * (3 - i)));
    nonce_[kNoncePrefixSize + 4] = last ? 1 : 0;
}

bool ChunkCipher::seal(std::uint32_t index, bool last, std::span<const std::uint8_t> plaintext,
                       std::span<std::uint8_t> out) {
    set_position(index, last);
    // The AAD is the encoded fixed header, so every chunk is bound to this file's nonce,
    // commitment and header length.
    return aead_->encrypt(nonce_, aad_, plaintext, out);
}

bool ChunkCipher::open(std::uint32_t index, bool last, std::span<const std::uint8_t> sealed,
                       std::span<std::uint8_t> out) {
    set_position(index, last);
    return aead_->decrypt(nonce_, aad_, sealed, out);
}

// ---- reading -------------------------------------------------------------------------------

Result<LockedHeader> read_file_header(ByteSource& file, const Key32& master_key,
                                      const std::filesystem::path& path) {
    FixedHeaderBytes fixed{};
    const auto got = file.read_up_to(fixed);
    if (!got) return fail(map_io_error(path, got.error()));

    // A short read is passed through as a shorter span, and parse_fixed_header reports it as
    // NotLocked or UnsupportedVersion.
    const FixedHeaderParse parsed = parse_fixed_header(std::span<const std::uint8_t>(fixed).first(*got));
    if (std::holds_alternative<NotLocked>(parsed)) return fail(VaultError::at(ErrorKind::not_locked, path));
    if (const auto* other = std::get_if<UnsupportedVersion>(&parsed))
        return fail(VaultError::unsupported_version(other->version));
    const auto& header = std::get<FixedHeader>(parsed);

    FileKeys keys = derive_file_keys(master_key, header.nonce);
    // The commitment is checked before any decryption, so a wrong master key is reported as
    // wrong_key rather than as a corrupt header.
    if (!crypto::constant_time_equal(keys.commitment, header.commitment))
        return fail(VaultError(ErrorKind::wrong_key));

    // Decrypted in place: the JSON ends up in the first L - 16 bytes.
    SecretBytes sealed(header.header_length);
    const auto sealed_read = file.read_up_to(sealed);
    if (!sealed_read) return fail(map_io_error(path, sealed_read.error()));
    if (*sealed_read < sealed.size()) return fail(VaultError::corrupt("truncated header"));
    const auto json = std::span<std::uint8_t>(sealed).first(sealed.size() - kTagSize);
    crypto::XChaCha20Poly1305 header_cipher(keys.header_key.span());
    // The fixed header is the AAD here too, so changing the stored length or nonce makes this
    // authentication fail.
    if (!header_cipher.decrypt(kHeaderNonce, fixed, sealed, json))
        return fail(VaultError::corrupt("header failed authentication"));

    auto info = file_info_from_json(as_text(json));
    if (!info) return fail(std::move(info).error());
    // The name is validated again on read, so a header that decrypts correctly still cannot yield
    // a name containing separators or equal to "..".
    if (auto valid = validate_file_name(info->name); !valid) return fail(std::move(valid.error()));

    LockedHeader out;
    out.info = std::move(*info);
    out.nonce = header.nonce;
    out.header_length = header.header_length;
    out.fixed = fixed;
    out.body_key = keys.body_key;
    return out;
}

Result<OpenedHeader> open_header(ByteSource& file, const Key32& master_key,
                                 const std::filesystem::path& path) {
    auto header = read_file_header(file, master_key, path);
    if (!header) return fail(std::move(header).error());
    // The returned ChunkCipher holds the body key and the fixed header, which decrypt_body needs
    // for every chunk.
    ChunkCipher body(header->body_key, header->nonce, header->fixed);
    return OpenedHeader{std::move(*header), std::move(body)};
}

Result<FileInfo> read_header_at(const Key32& master_key, const std::filesystem::path& path) {
    auto file = File::open_read(path);
    if (!file) return fail(std::move(file).error());
    auto header = read_file_header(*file, master_key, path);
    if (!header) return fail(std::move(header).error());
    // Only the metadata is kept; the derived body key is dropped with the header.
    return std::move(header->info);
}

bool starts_like_locked_file(File& file) {
    FixedHeaderBytes first{};
    const auto got = file.read_up_to(first);
    if (!got) return false;
    const FixedHeaderParse parsed = parse_fixed_header(std::span<const std::uint8_t>(first).first(*got));
    if (std::holds_alternative<NotLocked>(parsed)) return false;
    // A recognised magic with another version byte counts as locked, so such files are not treated
    // as ordinary plaintext.
    if (std::holds_alternative<UnsupportedVersion>(parsed)) return true;
    const auto size = file.size();
    // For the current version, the file must have room for the whole sealed header plus at least
    // one tag, the smallest possible body.
    return size && *size >= kFixedHeaderSize + std::get<FixedHeader>(parsed).header_length + kTagSize;
}

bool is_locked_file(const std::filesystem::path& path) {
    std::error_code error;
    // symlink_status does not follow links, so only a regular file at the path itself can qualify.
    if (std::filesystem::symlink_status(path, error).type() != std::filesystem::file_type::regular || error)
        return false;
    auto file = File::open_read(path);
    return file && starts_like_locked_file(*file);
}

BodySink file_sink(File& file, std::filesystem::path path) {
    // The lambda holds a reference to file, so the File must outlive the sink.
    return [&file, path = std::move(path)](std::span<const std::uint8_t> plaintext) -> Result<void> {
        if (auto written = file.write_all(plaintext); !written)
            return fail(map_io_error(path, written.error()));
        return {};
    };
}

BodySink bounded_buffer_sink(SecretBytes& buffer, std::uint64_t limit) {
    return [&buffer, limit](std::span<const std::uint8_t> plaintext) -> Result<void> {
        // buffer.size() is compared with limit first so that limit - buffer.size() cannot wrap.
        // Example: with limit 10, a buffer of 8 and a 3-byte chunk, 3 > 2 rejects the chunk.
        if (buffer.size() > limit || plaintext.size() > limit - buffer.size())
            return fail(VaultError::corrupt("body longer than the header says"));
        buffer.insert(buffer.end(), plaintext.begin(), plaintext.end());
        return {};
    };
}

BodySink discarding_sink() {
    return [](std::span<const std::uint8_t>) -> Result<void> { return {}; };
}

Result<Hash32> decrypt_body(OpenedHeader& opened, ByteSource& source,
                            const std::filesystem::path& source_path, const BodySink& sink) {
    const std::uint64_t size = opened.header.info.size;
    SecretBytes buffer(kSealedChunkSize);  // one chunk, decrypted in place and reused
    crypto::Blake3 hasher;
    std::uint64_t total = 0;  // never above size
    for (std::uint64_t index = 0;; ++index) {
        // A full kSealedChunkSize read is taken as a non-last chunk, and any shorter read as the
        // final one.
        const auto got = source.read_up_to(buffer);
        if (!got) return fail(map_io_error(source_path, got.error()));

        if (*got == kSealedChunkSize) {
            const auto plaintext = std::span<std::uint8_t>(buffer).first(kChunkSize);
            // Non-last chunks may only use counters below kLastCounter, matching what
            // encrypt_stream allows.
            if (index >= kLastCounter ||
                !opened.body.open(static_cast<std::uint32_t>(index), false, buffer, plaintext))
                return fail(VaultError::corrupt("chunk failed authentication"));
            // This check runs before total is increased, so total never exceeds size and size -
            // total cannot wrap.
            if (plaintext.size() > size - total)
                return fail(VaultError::corrupt("body longer than the header says"));
            total += plaintext.size();
            hasher.update(plaintext);
            if (auto taken = sink(plaintext); !taken) return fail(std::move(taken.error()));
            continue;
        }

        const auto sealed = std::span<std::uint8_t>(buffer).first(*got);
        // A body cut at a chunk boundary reaches here with 0 bytes. It fails because the last
        // chunk, even when empty, still carries a tag.
        if (sealed.size() < kTagSize)
            return fail(VaultError::corrupt("final chunk failed authentication (truncated?)"));
        const auto plaintext = sealed.first(sealed.size() - kTagSize);
        if (!opened.body.open(static_cast<std::uint32_t>(index), true, sealed, plaintext))
            return fail(VaultError::corrupt("final chunk failed authentication (truncated?)"));
        // The final chunk must supply exactly the remaining bytes. A header size of 2 * kChunkSize
        // therefore expects two full chunks and then an empty last chunk.
        if (plaintext.size() != size - total)
            return fail(VaultError::corrupt("body length does not match the header"));
        hasher.update(plaintext);
        if (auto taken = sink(plaintext); !taken) return fail(std::move(taken.error()));
        return hasher.finalize();
    }
}

// ---- writing -------------------------------------------------------------------------------

Result<Hash32> encrypt_stream(const Key32& master_key, const FileInfo& info, ByteSource& source,
                              const std::filesystem::path& source_path, File& destination,
                              const std::filesystem::path& destination_path,
                              const ByteProgress& byte_progress) {
    if (auto valid = validate_file_name(info.name); !valid) return fail(std::move(valid.error()));

    // A fresh random nonce per file gives fresh keys per file. That is why the header can use a
    // fixed nonce.
    const FileNonce nonce = crypto::random_array<kFileNonceSize>();
    FileKeys keys = derive_file_keys(master_key, nonce);

    auto json = file_info_to_json(info);
    if (!json) return fail(std::move(json).error());
    // The name is the only variable-length text in the record, so an oversized header is reported
    // as an invalid name.
    if (json->size() > kMaxHeaderJsonSize) return fail(VaultError::invalid_name(info.name));

    FixedHeader header;
    header.nonce = nonce;
    std::copy_n(keys.commitment.data(), header.commitment.size(), header.commitment.begin());
    // The stored length covers the sealed JSON and its tag, which is what read_file_header reads
    // back.
    header.header_length = static_cast<std::uint32_t>(json->size() + kTagSize);
    const FixedHeaderBytes fixed = header.encode();

    std::vector<std::uint8_t> sealed_header(header.header_length);
    crypto::XChaCha20Poly1305 header_cipher(keys.header_key.span());
    if (!header_cipher.encrypt(kHeaderNonce, fixed, crypto::as_bytes(*json), sealed_header))
        return fail(VaultError::corrupt("header encryption failed"));

    // Order on disk: fixed header, sealed header, then chunks.
    if (auto written = destination.write_all(fixed); !written)
        return fail(map_io_error(destination_path, written.error()));
    if (auto written = destination.write_all(sealed_header); !written)
        return fail(map_io_error(destination_path, written.error()));

    ChunkCipher body(keys.body_key, nonce, fixed);
    SecretBytes buffer(kSealedChunkSize);  // one chunk, encrypted in place and reused
    crypto::Blake3 hasher;
    std::uint64_t total = 0;  // never above info.size
    for (std::uint64_t index = 0;; ++index) {
        // Plaintext is read into the front of the buffer and sealed in place into the first got +
        // kTagSize bytes.
        const auto got = source.read_up_to(std::span<std::uint8_t>(buffer).first(kChunkSize));
        if (!got) return fail(map_io_error(source_path, got.error()));
        const auto plaintext = std::span<const std::uint8_t>(buffer).first(*got);
        hasher.update(plaintext);
        if (*got > info.size - total) return fail(VaultError::at(ErrorKind::source_changed, source_path));
        total += *got;

        // A full read is never last. A source whose size is an exact multiple of kChunkSize ends
        // with a 0-byte read and is sealed as an empty last chunk, which decrypt_body expects.
        const bool last = *got < kChunkSize;
        if (last && total != info.size) return fail(VaultError::at(ErrorKind::source_changed, source_path));
        if (!last && index >= kLastCounter)
            return fail(VaultError::corrupt("file too large for STREAM counter"));
        const auto out = std::span<std::uint8_t>(buffer).first(*got + kTagSize);
        if (!body.seal(static_cast<std::uint32_t>(index), last, plaintext, out))
            return fail(VaultError::corrupt("chunk encryption failed"));
        if (auto written = destination.write_all(out); !written)
            return fail(map_io_error(destination_path, written.error()));
        // Progress is reported in plaintext bytes, and only after the chunk is written.
        if (byte_progress) byte_progress(*got);
        if (last) return hasher.finalize();
    }
}

}  // namespace krvault
