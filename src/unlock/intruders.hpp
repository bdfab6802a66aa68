// Intruder records: who got an answer wrong, when, at which lock, and their photo. Each is one
// file sealed under the vault key in the folder "intruders"; at most 50 are kept.
//
// Files: a record is written with write_atomic, so a crash leaves the old set or the new one,
// never half a record. Records are read bounded, and a link, folder or FIFO among them is
// skipped, never entered or waited on. Nothing here takes a lock of Core: callers copy the
// vault key out first.
#pragma once

#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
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

inline constexpr std::size_t kMaxIntruderPhotoBytes = 2097152;
inline constexpr std::string_view kJpegDataPrefix = "data:image/jpeg;base64,";

// The `image` text for a picture sent by the page: white space around it is dropped, the rest
// must be canonical Base64 ("not base64") of 4 to 2097152 bytes starting FF D8 ("not a JPEG (or
// too large)").
Expected<std::string, std::string> check_intruder_photo(std::string_view text);

// The stored JSON of a record: all five keys with their types, any other key ignored, a key
// given twice refused. None when it is not such a record.
std::optional<IntruderRecord> parse_intruder_record(std::string_view json);
// The record as stored and as the page receives it: id, at, method, context, image.
nlohmann::ordered_json intruder_record_json(const IntruderRecord& record);

// Opens and parses one record file; none when it cannot be read, is no regular file (a link
// is not entered), does not open under the key or is not a record.
std::optional<IntruderRecord> read_intruder_record(const std::filesystem::path& file,
                                                   const crypto::Key32& key);
// Every record of the data folder that reads, newest first; equal times keep the files' order.
std::vector<IntruderRecord> read_intruder_records(const std::filesystem::path& data_dir,
                                                  const crypto::Key32& key);

// A record's file in the data folder. Only for ids made of ASCII letters, digits and "-", so an
// id that came from outside never names a path elsewhere; none for any other.
std::optional<std::filesystem::path> intruder_record_file(const std::filesystem::path& data_dir,
                                                          std::string_view id);

// Intruder records are named by their capture time in milliseconds, 13 digits first. A name
// counts as a photo taken after `seen_at` when it is UTF-8, its first 13 characters are a
// decimal number (or "+" and 12 digits) and that number is above `seen_at`.
bool is_unseen_intruder_name(std::string_view name, std::uint64_t seen_at);

}  // namespace kelvaris::unlock
