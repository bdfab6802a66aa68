/*
 * Sorts file names and paths into editor temporaries, system junk and the vault's own working
 * files, so that only real copies are acted on. It also turns file times into 100 ns ticks counted
 * from 1601, checks an opened copy against its stored record, and turns a sync report into JSON.
 * The name tests build on each other: lock_or_junk_name includes the junk names, editor_temp_name
 * adds backup, autosave and swap names, and ignorable_file adds internal temporary paths.
 * relevant_copies keeps a recorded copy even when its name would be ignored.
 */
#include "krvault/names.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "vault/opened.hpp"

namespace kelvaris::vault {
namespace {

namespace fs = std::filesystem;

// Seconds from 1601-01-01 to 1970-01-01.
constexpr std::int64_t kEpochGapSeconds = 11'644'473'600;
// One tick is 100 ns, which is why file_time_ticks divides the nanoseconds by 100.
constexpr std::uint64_t kTicksPerSecond = 10'000'000;

// Both prefixes are matched against every component of a path, not just its file name, so anything
// inside such a folder counts as internal.
constexpr std::string_view kSaveFolderPrefix = ".kelvaris-save-";
constexpr std::string_view kThumbPrefix = ".thumb-";

// Only ASCII letters change: the name tests compare against ASCII endings.
std::string ascii_lower(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

std::string file_name_of(const fs::path& path) {
    return path.filename().string();
}

// Vim's swap names: ".name.swp", and on collisions ".swo", ".swn" down to ".swa".
bool vim_swap_name(std::string_view name) {
    if (!name.starts_with('.')) return false;
    const std::string lowered = ascii_lower(name);
    if (lowered.size() >= 9 && lowered.ends_with(".kate-swp")) return true;
    if (name.size() >= 4 && (name.ends_with(".swp") || name.ends_with(".swx") || name.ends_with(".swo")))
        return true;
    // After the leading dot, at least five characters must remain, and the last four must be ".sw"
    // and a letter from 'a' to 'p'. For example, ".a.swk" gives rest "a.swk" and tail ".swk", so
    // it matches, while ".swk" leaves only three characters and does not.
    const std::string_view rest = name.substr(1);
    if (rest.size() < 5) return false;
    const std::string_view tail = rest.substr(rest.size() - 4);
    return tail[0] == '.' && tail[1] == 's' && tail[2] == 'w' && tail[3] >= 'a' && tail[3] <= 'p';
}

}  // namespace

bool junk_file_name(std::string_view name) {
    return name == "desktop.ini" || name == ".DS_Store" || name == "Thumbs.db";
}

bool lock_or_junk_name(std::string_view name) {
    // "~$" alone is not matched; at least one more character must follow it.
    if (name.size() > 1 && name.starts_with("~$")) return true;
    if (name.size() >= 6 && name.starts_with(".~lock")) return true;
    if (name.starts_with("._")) return true;
    return junk_file_name(name);
}

bool editor_temp_name(std::string_view name) {
    if (lock_or_junk_name(name)) return true;
    // A name such as "~WRL0001.TMP" matches because the ending is compared after lowering to
    // ASCII.
    if (name.starts_with('~')) {
        const std::string lowered = ascii_lower(name);
        if (lowered.size() >= 4 && lowered.ends_with(".tmp")) return true;
    }
    if (name.empty()) return false;
    if (name.size() >= 15 && name.starts_with(".goutputstream-")) return true;
    // A lone "~" or "#" is a name of its own, not an editor's backup or autosave.
    if (name.size() != 1) {
        if (name.starts_with(".~") || name.ends_with('~')) return true;
        // The size test keeps "##" out, while "#notes#" matches as an autosave name.
        if (name.starts_with('#') && name.ends_with('#') && name.size() != 2) return true;
    }
    return vim_swap_name(name);
}

bool app_temp_file(const fs::path& path) {
    const std::string name = file_name_of(path);
    // Junk names such as ".DS_Store" pass editor_temp_name but are not counted as an app's
    // temporary file here.
    return editor_temp_name(name) && !junk_file_name(name);
}

bool is_internal_temp_path(const fs::path& path) {
    if (krvault::is_temp_file_name(file_name_of(path))) return true;
    return std::any_of(path.begin(), path.end(), [](const fs::path& component) {
        const std::string text = component.string();
        return text.starts_with(kSaveFolderPrefix) || text.starts_with(kThumbPrefix);
    });
}

bool ignorable_file(const fs::path& path) {
    return editor_temp_name(file_name_of(path)) || is_internal_temp_path(path);
}

std::vector<fs::path> relevant_copies(const std::vector<core::OpenedFile>& records,
                                      const std::vector<fs::path>& found) {
    // fs::path orders and compares component by component.
    std::set<fs::path> recorded;
    for (const core::OpenedFile& record : records) recorded.insert(record.plain);
    std::vector<fs::path> relevant;
    for (const fs::path& path : found)
        if (recorded.contains(path) || !ignorable_file(path)) relevant.push_back(path);
    return relevant;
}

std::uint64_t file_time_ticks(const krvault::FileTime& time) {
    // Times before 1601 give 0, so the unsigned cast never sees a negative value. For example,
    // seconds 0 with nanos 500 gives 11,644,473,600 × 10,000,000 + 5.
    if (time.seconds < -kEpochGapSeconds) return 0;
    return static_cast<std::uint64_t>(time.seconds + kEpochGapSeconds) * kTicksPerSecond + time.nanos / 100;
}

CopyState copy_state(const core::OpenedFile& record) {
    // The first check follows links, so the copy is missing only when nothing readable is there.
    // The second check does not follow links, and its size and time must both match the record. A
    // record with no stored time is always treated as changed.
    if (!krvault::path_status(record.plain, krvault::Follow::links)) return CopyState::missing;
    const auto status = krvault::path_status(record.plain, krvault::Follow::never);
    if (!status || !record.modified) return CopyState::changed;
    if (status->size != record.size || file_time_ticks(status->mtime) != *record.modified)
        return CopyState::changed;
    return CopyState::unchanged;
}

commands::Json sync_report_json(const SyncReport& report) {
    commands::Json json = commands::Json::object();
    json["saved"] = report.saved;
    json["kept"] = report.kept;
    json["removed"] = report.removed;
    json["added"] = report.added;
    json["leftOpen"] = report.left_open;
    return json;
}

}  // namespace kelvaris::vault
