// Small records kept sealed in a file under a 32-byte key and a purpose string that names
// the kind of record.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

#include "base/expected.hpp"
#include "core/atomic_file.hpp"
#include "crypto/secret.hpp"
#include "krvault/io.hpp"

namespace kelvaris::core {

// Seals the plaintext and writes it with write_atomic. The caller's plaintext is not wiped.
Expected<void, std::error_code> seal_and_write(const std::filesystem::path& target,
                                               std::span<const std::uint8_t, 32> key,
                                               std::span<const std::uint8_t> plaintext,
                                               std::string_view purpose);

// The plaintext; std::nullopt when the file does not exist; otherwise the error's text: the
// system's for a failed read, the library's when the bytes do not open under this key and
// purpose. The file is read with read_whole_file: bounded, never waiting on a FIFO, and with
// Follow::never a link at the path is refused rather than entered; `bound` as read_whole_file's.
Expected<std::optional<crypto::SecretBytes>, std::string> read_sealed_file(
    const std::filesystem::path& path, std::span<const std::uint8_t, 32> key, std::string_view purpose,
    krvault::Follow follow = krvault::Follow::links, SizeBound bound = SizeBound::state_file);

}  // namespace kelvaris::core
