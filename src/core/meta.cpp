/*
 * Saves and loads the setup record as an indented JSON object written atomically, and keeps a
 * separate small note of when a setup showed its recovery key. read_meta_text does the strict
 * parse that load_meta relies on. load_meta turns a failed read or a refused record into a
 * set-aside file and reports setup as not done, while a missing file simply gives none. The note
 * functions report nothing to the caller: write errors go to standard error, and failed deletes
 * and unreadable notes are ignored.
 */
#include "core/meta.hpp"

#include <iostream>
#include <limits>
#include <nlohmann/json.hpp>
#include <utility>

#include "base/strict_json.hpp"
#include "core/atomic_file.hpp"
#include "core/json_fields.hpp"
#include "crypto/secret.hpp"
#include "krvault/atomic_file.hpp"

namespace kelvaris::core {
namespace {

// The full uint64 range, so any unsigned time is accepted.
constexpr std::uint64_t kAnyTime = std::numeric_limits<std::uint64_t>::max();

// A missing key reads as 0; a present one must be a whole number.
bool read_time(const nlohmann::json& record, const char* key, std::uint64_t& out) {
    auto found = record.find(key);
    if (found == record.end()) {
        out = 0;
        return true;
    }
    auto number = detail::whole_number(*found, kAnyTime);
    if (!number) return false;
    out = *number;
    return true;
}

std::optional<nlohmann::json> read_json_file(const std::filesystem::path& path) {
    auto bytes = read_whole_file(path);
    // A read error and a missing file both give none here; the note's caller cannot tell them
    // apart.
    if (!bytes || !*bytes) return std::nullopt;
    auto parsed = json::parse_strict(**bytes);
    if (!parsed) return std::nullopt;
    return std::move(*parsed);
}

}  // namespace

Expected<void, std::string> save_meta(const std::filesystem::path& data_dir, const Meta& meta) {
    nlohmann::ordered_json record;
    record["setupAt"] = meta.setup_at;
    record["recoveryCreatedAt"] = meta.recovery_created_at;
    record["recoveryLastUsedAt"] =
        meta.recovery_last_used_at ? nlohmann::ordered_json(*meta.recovery_last_used_at) : nullptr;
    record["intrudersSeenAt"] = meta.intruders_seen_at;
    std::string text = record.dump(2);
    auto written = krvault::write_atomic(data_dir / kSetupFileName, crypto::as_bytes(text));
    if (!written) return kelvaris::unexpected(written.error().message());
    return {};
}

Expected<Meta, std::string> read_meta_text(std::string_view text) {
    auto record = json::parse_strict(text);
    if (!record) return kelvaris::unexpected(std::move(record).error());
    if (!record->is_object()) return kelvaris::unexpected(std::string("expected an object"));
    Meta meta;
    // Each pair points into meta, so one loop fills all three times and stops at the first bad
    // key, naming it in the error.
    for (auto [key, out] :
         {std::pair{"setupAt", &meta.setup_at}, std::pair{"recoveryCreatedAt", &meta.recovery_created_at},
          std::pair{"intrudersSeenAt", &meta.intruders_seen_at}}) {
        if (!read_time(*record, key, *out)) {
            return kelvaris::unexpected(std::string(key) + ": expected a whole number of milliseconds");
        }
    }
    // A missing key and a null both leave none; a value such as -5 or 1.5 is refused because it is
    // not an unsigned whole number.
    if (auto used = record->find("recoveryLastUsedAt"); used != record->end() && !used->is_null()) {
        auto number = detail::whole_number(*used, kAnyTime);
        if (!number) {
            return kelvaris::unexpected(
                std::string("recoveryLastUsedAt: expected a whole number of milliseconds or null"));
        }
        meta.recovery_last_used_at = *number;
    }
    return meta;
}

std::optional<Meta> load_meta(const std::filesystem::path& data_dir, std::uint64_t now_ms,
                              std::optional<SetAside>* set_aside) {
    const auto file = data_dir / kSetupFileName;
    auto bytes = read_whole_file(file);
    std::string problem;
    // The read's own error, such as an oversized file, becomes the reason recorded when the file
    // is set aside.
    if (!bytes) {
        problem = bytes.error().message();
    } else if (*bytes) {
        auto meta = read_meta_text(**bytes);
        if (meta) return *meta;
        problem = std::move(meta).error();
    } else {
        // Only a missing file reaches here, and it is not set aside.
        return std::nullopt;
    }
    // Reached both for a read error and for a refused record; the file is set aside before setup
    // is reported as not done.
    auto aside = set_aside_unusable(file, now_ms, "setup", problem, "counted setup as not done");
    if (set_aside) *set_aside = std::move(aside);
    return std::nullopt;
}

void mark_setup_key_shown(const std::filesystem::path& data_dir, std::uint64_t now_ms) {
    std::string text = nlohmann::json{{"shownAt", now_ms}}.dump();
    auto written = krvault::write_atomic(data_dir / kSetupKeyShownFileName, crypto::as_bytes(text));
    if (!written) std::cerr << "setup note: " << written.error().message() << '\n';
}

void clear_setup_key_shown(const std::filesystem::path& data_dir) {
    std::error_code ignored;
    std::filesystem::remove(data_dir / kSetupKeyShownFileName, ignored);
}

std::optional<std::uint64_t> earlier_setup_key_at(const std::filesystem::path& data_dir) {
    auto note = read_json_file(data_dir / kSetupKeyShownFileName);
    // A note that is not an object, lacks shownAt or holds a non-whole value all give none.
    if (!note || !note->is_object()) return std::nullopt;
    auto shown = note->find("shownAt");
    if (shown == note->end()) return std::nullopt;
    return detail::whole_number(*shown, kAnyTime);
}

}  // namespace kelvaris::core
