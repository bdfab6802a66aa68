/*
 * Stores intruder records as sealed JSON files in the data folder's intruders folder, each named
 * by its id, and reads them back. check_intruder_photo turns a page's photo into a data URL,
 * new_intruder_record adds the time, method and context, and save_intruder_record seals the record
 * under the vault key, then prunes the oldest files past the limit. Reading lists the .sealed
 * files in name order, opens each under the same purpose text and parses it strictly, skipping any
 * that fail. The count of unseen records comes from file names alone, without opening anything.
 */
#include "unlock/intruders.hpp"

#include <unicode/uchar.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <string>
#include <system_error>

#include "base/codec.hpp"
#include "base/strict_json.hpp"
#include "base/utf8.hpp"
#include "core/sealed_file.hpp"
#include "crypto/random.hpp"
#include "unlock/unlock.hpp"

namespace kelvaris::unlock {
namespace fs = std::filesystem;

namespace {

// Names the product, the record kind and the format's version; 20 characters.
constexpr std::string_view kIntruderPurpose = "kelvaris-intruder-v1";
static_assert(kIntruderPurpose.size() == 20);

// These lengths count Unicode scalar values, not bytes; new_intruder_record cuts method and
// context to them.
constexpr std::size_t kMaxMethodChars = 32;
constexpr std::size_t kMaxContextChars = 128;

// The first `limit` characters (Unicode scalar values) of a text; a text that is not UTF-8 is
// cut at its first bad byte.
std::string first_chars(std::string_view text, std::size_t limit) {
    std::size_t at = 0;
    // Advances one decoded code point per step, so a cut never splits a character: "héllo" with
    // limit 2 stops after "h" and the two-byte "é", keeping 3 bytes.
    for (std::size_t count = 0; count < limit && at < text.size(); ++count) {
        std::size_t next = at;
        if (!utf8::next_code_point(text, next)) break;
        at = next;
    }
    return std::string(text.substr(0, at));
}

// Width of the time prefix in record file names; 13 decimal digits stay far below 2^64, so the
// parse in is_unseen_intruder_name cannot overflow.
constexpr std::size_t kIntruderTimeDigits = 13;

bool is_space(char32_t c) {
    return u_isUWhiteSpace(static_cast<UChar32>(c));
}

// The text without Unicode white space at either end. Bytes that are not UTF-8 stop the trim
// there; the decoder then refuses them.
std::string_view trim_space(std::string_view text) {
    std::size_t begin = 0;
    // The leading trim decodes forward and stops at the first code point that is not white space
    // or does not decode.
    while (begin < text.size()) {
        std::size_t next = begin;
        const auto c = utf8::next_code_point(text, next);
        if (!c || !is_space(*c)) break;
        begin = next;
    }
    std::size_t end = text.size();
    while (end > begin) {
        // The trailing trim steps back over continuation bytes (10xxxxxx) to the last character's
        // first byte, then accepts it only if it decodes to exactly the bytes up to end; a stray
        // continuation byte stops the trim.
        std::size_t start = end - 1;
        while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
        std::size_t next = start;
        const auto c = utf8::next_code_point(text, next);
        if (!c || next != end || !is_space(*c)) break;
        end = start;
    }
    return text.substr(begin, end - begin);
}

// The empty id is refused, and no id can hold "/" or ".", so it cannot leave the folder.
bool is_record_id(std::string_view id) {
    return !id.empty() && std::all_of(id.begin(), id.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
    });
}

// The text under the key, moved out of the parsed value (a picture is large).
std::optional<std::string> take_text(nlohmann::json& object, const char* key) {
    // A missing key or a value that is not a string gives none; the text is moved out, leaving the
    // parsed value, which the caller discards.
    const auto found = object.find(key);
    if (found == object.end() || !found->is_string()) return std::nullopt;
    return std::move(found->get_ref<std::string&>());
}

}  // namespace

nlohmann::ordered_json intruder_record_json(const IntruderRecord& record) {
    nlohmann::ordered_json json;
    json["id"] = record.id;
    json["at"] = record.at;
    json["method"] = record.method;
    json["context"] = record.context;
    json["image"] = record.image;
    return json;
}

std::optional<IntruderRecord> parse_intruder_record(std::string_view text) {
    auto json = json::parse_strict(text);
    if (!json || !json->is_object()) return std::nullopt;
    const auto at = json->find("at");
    // "at" must be an unsigned JSON number; a negative, fractional or text value makes the whole
    // record none.
    if (at == json->end() || !at->is_number_unsigned()) return std::nullopt;
    auto id = take_text(*json, "id");
    auto method = take_text(*json, "method");
    auto context = take_text(*json, "context");
    auto image = take_text(*json, "image");
    if (!id || !method || !context || !image) return std::nullopt;
    return IntruderRecord{std::move(*id), at->get<std::uint64_t>(), std::move(*method), std::move(*context),
                          std::move(*image)};
}

std::optional<fs::path> intruder_record_file(const fs::path& data_dir, std::string_view id) {
    if (!is_record_id(id)) return std::nullopt;
    return data_dir / kIntrudersFolderName / (std::string(id) + ".sealed");
}

Expected<std::string, std::string> check_intruder_photo(std::string_view text) {
    const std::string_view base64 = trim_space(text);
    const auto picture = codec::base64_decode(base64);
    // A decode failure is "not base64"; the decoded picture must then hold 4 to
    // kMaxIntruderPhotoBytes bytes and start with FF D8, the JPEG start-of-image marker.
    if (!picture) return unexpected(std::string("not base64"));
    if (picture->size() < 4 || picture->size() > kMaxIntruderPhotoBytes || (*picture)[0] != 0xFF ||
        (*picture)[1] != 0xD8)
        return unexpected(std::string("not a JPEG (or too large)"));
    // The decoder takes only canonical text, so the trimmed text is the picture's encoding.
    std::string image(kJpegDataPrefix);
    image.append(base64);
    return image;
}

IntruderRecord new_intruder_record(std::uint64_t now_ms, std::string_view method, std::string_view context,
                                   std::string image) {
    // Zero-pads the time to 13 digits so names sort by time: now_ms 5 gives "0000000000005"; a
    // longer time is kept whole.
    std::string at = std::to_string(now_ms);
    if (at.size() < 13) at.insert(0, 13 - at.size(), '0');
    return IntruderRecord{
        .id = at + "-" + crypto::random_hex(4),
        .at = now_ms,
        .method = first_chars(method, kMaxMethodChars),
        .context = first_chars(context, kMaxContextChars),
        .image = std::move(image),
    };
}

Expected<void, std::string> save_intruder_record(const fs::path& data_dir, const crypto::Key32& key,
                                                 const IntruderRecord& record) {
    // A record read back carries whatever id its JSON held, so the id is checked again before it
    // names a path.
    const auto file = intruder_record_file(data_dir, record.id);
    if (!file) return unexpected(std::string("bad intruder record id"));
    const std::string json = intruder_record_json(record).dump();
    const auto written = core::seal_and_write(*file, key.span(), crypto::as_bytes(json), kIntruderPurpose);
    if (!written) return unexpected(written.error().message());
    // Listing happens after the write, so the new file counts. With 53 files, i runs 0 to 2 and
    // removes the three first in name order; removal errors are ignored.
    auto files = list_intruder_files(data_dir / kIntrudersFolderName);
    for (std::size_t i = 0; i + kMaxIntruderRecords < files.size(); ++i) {
        std::error_code ignored;
        fs::remove(files[i], ignored);
    }
    return {};
}

std::vector<fs::path> list_intruder_files(const fs::path& folder) {
    std::vector<fs::path> files;
    std::error_code error;
    // An absent or unreadable folder gives an empty list; an error partway keeps the files
    // gathered so far.
    fs::directory_iterator it(folder, error);
    if (error) return files;
    for (const fs::directory_iterator end; it != end; it.increment(error)) {
        if (error) break;
        if (it->path().extension() == ".sealed") files.push_back(it->path());
    }
    std::sort(files.begin(), files.end());
    return files;
}

std::optional<IntruderRecord> read_intruder_record(const fs::path& file, const crypto::Key32& key) {
    // Links are never followed, and the purpose text must match the one save_intruder_record
    // sealed with.
    const auto plain = core::read_sealed_file(file, key.span(), kIntruderPurpose, krvault::Follow::never);
    // Both a failed read and an empty result give none.
    if (!plain || !*plain) return std::nullopt;
    const auto& bytes = **plain;
    return parse_intruder_record(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

std::vector<IntruderRecord> read_intruder_records(const fs::path& data_dir, const crypto::Key32& key) {
    std::vector<IntruderRecord> records;
    for (const auto& file : list_intruder_files(data_dir / kIntrudersFolderName)) {
        if (auto record = read_intruder_record(file, key)) records.push_back(std::move(*record));
    }
    // Newest first by at; stable_sort keeps name order among equal times.
    std::stable_sort(records.begin(), records.end(),
                     [](const IntruderRecord& a, const IntruderRecord& b) { return a.at > b.at; });
    return records;
}

bool is_unseen_intruder_name(std::string_view name, std::uint64_t seen_at) {
    // Looks at the first 13 bytes only. With seen_at 1000, "0000000001500-…" parses to 1500 and
    // counts. A leading "+" leaves 12 digits to parse.
    if (name.size() < kIntruderTimeDigits || !utf8::is_valid(name)) return false;
    std::string_view digits = name.substr(0, kIntruderTimeDigits);
    if (digits.front() == '+') digits.remove_prefix(1);
    if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) return false;
    std::uint64_t at = 0;
    for (const char c : digits) at = at * 10 + static_cast<std::uint64_t>(c - '0');  // 13 digits fit
    return at > seen_at;
}

std::uint64_t unseen_intruder_count(const fs::path& data_dir, std::uint64_t seen_at) {
    std::error_code error;
    // Counts by name without opening anything, so any entry whose name starts with a later time
    // counts, sealed or not; a listing error ends the count with what it has.
    fs::directory_iterator entry(data_dir / kIntrudersFolderName, error);
    std::uint64_t count = 0;
    for (const fs::directory_iterator end; !error && entry != end; entry.increment(error)) {
        if (is_unseen_intruder_name(entry->path().filename().native(), seen_at)) ++count;
    }
    return count;
}

}  // namespace kelvaris::unlock
