/*
 * Connects sealing to the file layer. seal_and_write seals with krvault::seal and writes the
 * result in one atomic replace. read_sealed_file reads the whole file under the given follow rule
 * and size bound, then opens it with the same key and purpose, turning either error into its
 * message text.
 */
#include "core/sealed_file.hpp"

#include "core/atomic_file.hpp"
#include "krvault/atomic_file.hpp"
#include "krvault/seal.hpp"

namespace kelvaris::core {

Expected<void, std::error_code> seal_and_write(const std::filesystem::path& target,
                                               std::span<const std::uint8_t, 32> key,
                                               std::span<const std::uint8_t> plaintext,
                                               std::string_view purpose) {
    return krvault::write_atomic(target, krvault::seal(key, plaintext, purpose));
}

Expected<std::optional<crypto::SecretBytes>, std::string> read_sealed_file(
    const std::filesystem::path& path, std::span<const std::uint8_t, 32> key, std::string_view purpose,
    krvault::Follow follow, SizeBound bound) {
    auto bytes = read_whole_file(path, follow, bound);
    if (!bytes) return kelvaris::unexpected(bytes.error().message());
    // A missing file is not an error: the empty optional lets callers tell it apart from bytes
    // that fail to open.
    if (!*bytes) return std::optional<crypto::SecretBytes>{};
    auto opened = krvault::open_sealed(key, crypto::as_bytes(**bytes), purpose);
    if (!opened) return kelvaris::unexpected(opened.error().message());
    return std::optional<crypto::SecretBytes>(std::move(*opened));
}

}  // namespace kelvaris::core
