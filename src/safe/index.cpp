// The index's three files: saving with its backup copy, loading with the fall-back to that copy,
// and the index a re-keying writes under the new key. Every step goes through krvault's io layer.
#include "safe/index.hpp"

#include <new>
#include <span>
#include <string>
#include <system_error>
#include <utility>

#include "core/atomic_file.hpp"
#include "core/sealed_file.hpp"
#include "krvault/atomic_file.hpp"
#include "krvault/io.hpp"
#include "safe/contexts.hpp"

namespace kelvaris::safe {
namespace {

std::span<const std::uint8_t> as_bytes(const crypto::SecretString& text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Seals the JSON into `target`, replacing it whole or not at all.
SafeResult<void> seal_into(const std::filesystem::path& target, std::span<const std::uint8_t, 32> key,
                           const crypto::SecretString& json) {
    if (auto written = core::seal_and_write(target, key, as_bytes(json), kIndexContext); !written)
        return fail(SafeError::io(written.error().message()));
    return {};
}

// "index.sealed" as it is, byte for byte, into "index.sealed.bak"; nothing when there is no
// "index.sealed". A link or anything but a regular file there is an error, never followed.
SafeResult<void> back_up(const std::filesystem::path& folder) {
    const std::filesystem::path current = folder / kIndexFile;
    if (!krvault::path_status(current, krvault::Follow::never)) return {};
    auto bytes = core::read_whole_file(current, krvault::Follow::never, core::SizeBound::record_file);
    if (!bytes) return fail(SafeError::io(bytes.error().message()));
    if (!*bytes) return {};  // gone since: nothing to keep
    const std::span<const std::uint8_t> content(reinterpret_cast<const std::uint8_t*>((*bytes)->data()),
                                                (*bytes)->size());
    if (auto copied = krvault::write_atomic(folder / kIndexBackupFile, content); !copied)
        return fail(SafeError::io(copied.error().message()));
    return {};
}

// The index's JSON, or Io with the serialiser's description.
SafeResult<crypto::SecretString> serialise(const core::Index& index) {
    try {
        return write_index_json(index);
    } catch (const IndexWriteError& error) {
        return fail(SafeError::io(error.what()));
    } catch (const std::bad_alloc&) {
        return fail(SafeError::io("out of memory while writing the index"));
    }
}

}  // namespace

ParsedIndex parse_index(std::span<const std::uint8_t, 32> key, const std::filesystem::path& path) {
    auto read = core::read_sealed_file(path, key, kIndexContext, krvault::Follow::never,
                                       core::SizeBound::record_file);
    if (!read) return std::move(read).error();
    if (!*read) return IndexMissing{};
    // The plaintext wipes itself when released, parsed or not.
    const crypto::SecretBytes plaintext = std::move(**read);
    auto parsed = parse_index_json({reinterpret_cast<const char*>(plaintext.data()), plaintext.size()});
    if (!parsed) return "index is damaged: " + parsed.error();
    return std::move(*parsed);
}

SafeResult<void> save_index(const std::filesystem::path& folder, std::span<const std::uint8_t, 32> key,
                            const core::Index& index) {
    auto json = serialise(index);
    if (!json) return fail(std::move(json).error());
    if (auto kept = back_up(folder); !kept) return kept;
    return seal_into(folder / kIndexFile, key, *json);
}

SafeResult<std::optional<core::Index>> load_index(const std::filesystem::path& folder,
                                                  std::span<const std::uint8_t, 32> key) {
    ParsedIndex current = parse_index(key, folder / kIndexFile);
    if (auto* index = std::get_if<core::Index>(&current))
        return std::optional<core::Index>(std::move(*index));
    ParsedIndex backup = parse_index(key, folder / kIndexBackupFile);
    if (auto* index = std::get_if<core::Index>(&backup)) return std::optional<core::Index>(std::move(*index));
    if (auto* reason = std::get_if<std::string>(&current))
        return fail(SafeError::unreadable(std::move(*reason)));
    if (auto* reason = std::get_if<std::string>(&backup))
        return fail(SafeError::unreadable(std::move(*reason)));
    return std::optional<core::Index>();
}

SafeResult<void> write_next_index(std::span<const std::uint8_t, 32> key, const core::Index& index,
                                  const std::filesystem::path& path) {
    auto json = serialise(index);
    if (!json) return fail(std::move(json).error());
    return seal_into(path, key, *json);
}

}  // namespace kelvaris::safe
