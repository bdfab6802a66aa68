// Intruder records: who got an answer wrong, when, at which lock, and their photo. Each is one
// file sealed under the vault key in the folder "intruders"; at most 50 are kept.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/expected.hpp"
#include "crypto/secret.hpp"

namespace kelvaris::unlock {

inline constexpr std::string_view kIntrudersFolderName = "intruders";
inline constexpr std::size_t kMaxIntruderRecords = 50;

struct IntruderRecord {
    std::string id;        // `at` as at least 13 digits, "-", 8 hexadecimal digits; also the file name
    std::uint64_t at = 0;  // epoch milliseconds
    std::string method;    // at most 32 characters: "face", "pin", "recovery", "safe"...
    std::string context;   // at most 128 characters: the challenge's context, or "safe-<level>"
    std::string image;     // empty, or "data:image/jpeg;base64,..."

    bool operator==(const IntruderRecord&) const = default;
};

// A record made now: a new id; method and context cut to their length in characters.
IntruderRecord new_intruder_record(std::uint64_t now_ms, std::string_view method, std::string_view context,
                                   std::string image);
// Seals and writes the record, then deletes the oldest files beyond 50 (failures there ignored).
Expected<void, std::string> save_intruder_record(const std::filesystem::path& data_dir,
                                                 const crypto::Key32& key, const IntruderRecord& record);
// The ".sealed" files of the folder, oldest first; nothing when it cannot be listed.
std::vector<std::filesystem::path> list_intruder_files(const std::filesystem::path& folder);

}  // namespace kelvaris::unlock
