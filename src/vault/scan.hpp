// Finding locked files again below a folder, and the names a save cut off can leave behind.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/expected.hpp"
#include "core/core.hpp"
#include "core/jobs.hpp"
#include "crypto/secret.hpp"

namespace kelvaris::vault {

// Previous versions are "." + plain name + kPreviousMarker + anything. The program never makes
// them itself; it recognises them wherever they are.
inline constexpr std::string_view kPreviousMarker = ".krv.prev-";

// The plain name of a previous-version leftover: the text between the leading "." and the last
// marker, never empty. None for any other name.
std::optional<std::string> previous_version_plain_name(std::string_view name);

struct ScanResult {
    std::uint64_t added = 0;        // found items whose path the list did not hold
    std::uint64_t other_vault = 0;  // locked files and folders this key cannot read

    bool operator==(const ScanResult&) const = default;
};

// Walks `dir` for locked items the list does not hold, merges them in, repairs their saves,
// saves the list and sends "vault://changed". Ends `job` on every path.
Expected<ScanResult, std::string> find_locked_files(const std::filesystem::path& dir,
                                                    const crypto::Key32& key, core::Core& core,
                                                    core::JobGuard job);

}  // namespace kelvaris::vault
