#include "unlock/intruders.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <string>
#include <system_error>

#include "base/utf8.hpp"
#include "core/atomic_file.hpp"
#include "core/sealed_file.hpp"

namespace kelvaris::unlock {
namespace fs = std::filesystem;

namespace {

// Names the product, the record kind and the format's version; 20 characters.
constexpr std::string_view kIntruderPurpose = "kelvaris-intruder-v1";
static_assert(kIntruderPurpose.size() == 20);

constexpr std::size_t kMaxMethodChars = 32;
constexpr std::size_t kMaxContextChars = 128;

// The first `limit` characters (Unicode scalar values) of a text; a text that is not UTF-8 is
// cut at its first bad byte.
std::string first_chars(std::string_view text, std::size_t limit) {
    std::size_t at = 0;
    for (std::size_t count = 0; count < limit && at < text.size(); ++count) {
        std::size_t next = at;
        if (!utf8::next_code_point(text, next)) break;
        at = next;
    }
    return std::string(text.substr(0, at));
}

fs::path intruder_record_path(const fs::path& data_dir, std::string_view id) {
    return data_dir / kIntrudersFolderName / (std::string(id) + ".sealed");
}

std::string serialise(const IntruderRecord& record) {
    nlohmann::ordered_json json;
    json["id"] = record.id;
    json["at"] = record.at;
    json["method"] = record.method;
    json["context"] = record.context;
    json["image"] = record.image;
    return json.dump();
}

}  // namespace

IntruderRecord new_intruder_record(std::uint64_t now_ms, std::string_view method, std::string_view context,
                                   std::string image) {
    std::string at = std::to_string(now_ms);
    if (at.size() < 13) at.insert(0, 13 - at.size(), '0');
    return IntruderRecord{
        .id = at + "-" + core::random_hex_id(4),
        .at = now_ms,
        .method = first_chars(method, kMaxMethodChars),
        .context = first_chars(context, kMaxContextChars),
        .image = std::move(image),
    };
}

Expected<void, std::string> save_intruder_record(const fs::path& data_dir, const crypto::Key32& key,
                                                 const IntruderRecord& record) {
    const std::string json = serialise(record);
    const auto written = core::seal_and_write(intruder_record_path(data_dir, record.id), key.span(),
                                              crypto::as_bytes(json), kIntruderPurpose);
    if (!written) return unexpected(written.error().message());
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
    fs::directory_iterator it(folder, error);
    if (error) return files;
    for (const fs::directory_iterator end; it != end; it.increment(error)) {
        if (error) break;
        if (it->path().extension() == ".sealed") files.push_back(it->path());
    }
    std::sort(files.begin(), files.end());
    return files;
}

}  // namespace kelvaris::unlock
