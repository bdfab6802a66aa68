// What may be locked: the refusal rules on paths, recovery kits, and the files of a folder.
#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <span>
#include <string>
#include <system_error>
#include <vector>

#include "base/utf8.hpp"
#include "krvault/format.hpp"
#include "krvault/io.hpp"
#include "krvault/names.hpp"
#include "vault/locking.hpp"

namespace kelvaris::vault {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kWholeDrive = "Kelvaris will not lock a whole drive.";
constexpr std::string_view kInsidePhotosLibrary =
    "Files inside a Photos library can't be locked: Photos would see them as damaged. Export the photos to a "
    "folder and lock that.";

// A kit is a short text; anything larger is an ordinary file.
constexpr std::uint64_t kMaxKitBytes = 65'536;
constexpr std::size_t kKitHeadBytes = 48;
constexpr std::size_t kKitBlockBytes = 8'192;
constexpr std::string_view kKitProductPrefix = "Kelvaris ";
constexpr std::string_view kVaultKitStart = "Kelvaris recovery kit";
constexpr std::string_view kVaultKitMark = "Vault backup";
constexpr std::string_view kSafeKitStart = "Kelvaris Safe recovery kit";
constexpr std::string_view kSafeKitMark = "Safe ID";

// A locked folder's files looked at for plain ones; a larger folder shows what it finds first.
constexpr std::size_t kMaxFilesExamined = 50'000;

constexpr std::string_view kFolderMarkerName = ".kelvaris";

bool is_white_space(char32_t c) {
    return u_isUWhiteSpace(static_cast<UChar32>(c)) != 0;
}

// The text without leading white space (Unicode's White_Space); bytes that are not UTF-8 end it.
std::string_view trim_start(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        std::size_t next = i;
        const auto c = utf8::next_code_point(text, next);
        if (!c || !is_white_space(*c)) break;
        i = next;
    }
    return text.substr(i);
}

// The text without white space at either end.
std::string_view trim(std::string_view text) {
    text = trim_start(text);
    std::size_t end = 0;  // just past the last character that is not white space
    for (std::size_t i = 0; i < text.size();) {
        std::size_t next = i;
        const auto c = utf8::next_code_point(text, next);
        if (!c) {
            end = ++i;
            continue;
        }
        if (!is_white_space(*c)) end = next;
        i = next;
    }
    return text.substr(0, end);
}

// Full Unicode lower case; a component that is not UTF-8 has only its ASCII letters lowered, so
// that two different names never become one.
std::string lower_cased(std::string_view text) {
    if (!utf8::is_valid(text) ||
        text.size() > static_cast<std::size_t>(std::numeric_limits<int32_t>::max())) {
        std::string out(text);
        for (char& c : out) {
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        }
        return out;
    }
    std::string lowered;
    icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())))
        .toLower(icu::Locale::getRoot())
        .toUTF8String(lowered);
    return lowered;
}

bool is_prefix(const std::vector<std::string>& prefix, const std::vector<std::string>& of) {
    return prefix.size() <= of.size() && std::equal(prefix.begin(), prefix.end(), of.begin());
}

std::string shown(const fs::path& folder) {
    return utf8::with_replacements(folder.string());
}

// The content decoded as the kit test sees it: invalid bytes replaced, a byte-order mark and
// leading white space dropped.
std::string kit_text_of(std::string_view bytes) {
    std::string text = utf8::with_replacements(bytes);
    std::string_view view = text;
    constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
    if (view.starts_with(kByteOrderMark)) view.remove_prefix(kByteOrderMark.size());
    return std::string(trim_start(view));
}

// Reads up to `limit` bytes; none on a read error.
std::optional<std::string> read_some(krvault::File& file, std::size_t limit) {
    std::string bytes(limit, '\0');
    const auto got = file.read_up_to(std::span(reinterpret_cast<std::uint8_t*>(bytes.data()), bytes.size()));
    if (!got) return std::nullopt;
    bytes.resize(*got);
    return bytes;
}

// Walks the folder depth first, last pushed first, handing each regular file to `take` until it
// says stop. Links are neither followed nor handed over; folders that cannot be read are passed
// over.
void walk_files(const fs::path& folder, const std::function<bool(fs::path)>& take) {
    std::vector<fs::path> stack{folder};
    while (!stack.empty()) {
        const fs::path current = std::move(stack.back());
        stack.pop_back();
        auto dir = krvault::Dir::open(current, krvault::Follow::never);
        if (!dir) continue;
        auto entries = dir->entries();
        if (!entries) continue;
        for (auto& entry : *entries) {
            if (entry.type == krvault::FileType::directory) {
                stack.push_back(current / entry.name);
            } else if (entry.type == krvault::FileType::regular) {
                if (!take(current / entry.name)) return;
            }
        }
    }
}

// Names the library or the vault make for themselves, never the user's files.
bool is_internal_name(std::string_view name) {
    return name == kFolderMarkerName ||
           (name.starts_with('.') && name.find(".tmp-") != std::string_view::npos) ||
           name.find(".krv.prev-") != std::string_view::npos || krvault::is_reserved_name(name);
}

}  // namespace

std::vector<std::string> path_components(std::string_view text) {
    // On Linux only "/" separates components: a backslash is part of a name, and reading it as a
    // separator would let "/etc/a\..\..\x" pass for a path outside /etc.
    std::vector<std::string> parts;
    const std::string_view trimmed = trim(text);
    std::size_t start = 0;
    while (start <= trimmed.size()) {
        const std::size_t end = std::min(trimmed.find('/', start), trimmed.size());
        const std::string_view part = trimmed.substr(start, end - start);
        start = end + 1;
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            if (!parts.empty()) parts.pop_back();
            continue;
        }
        parts.push_back(lower_cased(part));
    }
    return parts;
}

std::optional<std::string> check_lockable_path(std::string_view path,
                                               const std::vector<fs::path>& protected_folders,
                                               const std::vector<fs::path>& home_folders) {
    const auto parts = path_components(path);
    if (parts.empty()) return std::string(kWholeDrive);
    for (const auto& part : parts) {
        if (part.ends_with(".photoslibrary")) return std::string(kInsidePhotosLibrary);
    }
    for (const auto& folder : protected_folders) {
        const auto folder_parts = path_components(folder.string());
        if (folder_parts.empty()) continue;
        if (is_prefix(folder_parts, parts))
            return shown(folder) + " is a system or Kelvaris folder and can't be locked.";
        if (is_prefix(parts, folder_parts)) {
            return "This folder contains " + shown(folder) +
                   ", which can't be locked. Pick a folder inside it instead.";
        }
    }
    for (const auto& home : home_folders) {
        const auto home_parts = path_components(home.string());
        if (home_parts.empty()) continue;
        if (is_prefix(parts, home_parts)) {
            return "Kelvaris won't lock all of " + shown(home) +
                   " at once. Pick the folders inside it you want to lock.";
        }
    }
    return std::nullopt;
}

std::optional<std::string> check_lockable(const core::Core& core, const fs::path& path) {
    std::error_code error;
    const fs::path canonical = fs::canonical(path, error);
    if (!error) {
        if (auto refused = check_lockable_path(canonical.native(), core.protected_roots, core.home_folders)) {
            return refused;
        }
    }
    return check_lockable_path(path.native(), core.protected_roots, core.home_folders);
}

KitKind is_recovery_kit_file(const fs::path& path) {
    const auto examined = krvault::path_status(path, krvault::Follow::never);
    if (!examined || examined->type != krvault::FileType::regular || examined->size > kMaxKitBytes) {
        return KitKind::neither;
    }
    // Opened without following a link and without waiting on a FIFO, then checked to be the
    // file examined.
    auto file = krvault::File::open_existing(path, krvault::Follow::never);
    if (!file) return KitKind::neither;
    const auto opened = file->status();
    if (!opened || opened->type != krvault::FileType::regular || !opened->same_file(*examined)) {
        return KitKind::neither;
    }
    auto content = read_some(*file, kKitHeadBytes);
    if (!content || !kit_text_of(*content).starts_with(kKitProductPrefix)) return KitKind::neither;
    // The rest, in blocks, never past the bound even when the file grew since it was examined.
    while (content->size() <= kMaxKitBytes) {
        const auto block = read_some(*file, kKitBlockBytes);
        if (!block) return KitKind::neither;
        if (block->empty()) break;
        *content += *block;
    }
    if (content->size() > kMaxKitBytes) return KitKind::neither;
    const std::string text = kit_text_of(*content);
    if (text.starts_with(kVaultKitStart) && text.find(kVaultKitMark) != std::string::npos)
        return KitKind::vault;
    if (text.starts_with(kSafeKitStart) && text.find(kSafeKitMark) != std::string::npos) return KitKind::safe;
    return KitKind::neither;
}

std::vector<fs::path> list_files_recursive(const fs::path& folder) {
    std::vector<fs::path> files;
    walk_files(folder, [&](fs::path file) {
        files.push_back(std::move(file));
        return true;
    });
    return files;
}

std::vector<fs::path> plain_files_in_folder(const fs::path& folder) {
    std::vector<fs::path> plain;
    std::size_t examined = 0;
    walk_files(folder, [&](fs::path file) {
        ++examined;
        const std::string name = file.filename().string();
        if (!is_internal_name(name) && !krvault::is_locked_file(file) &&
            is_recovery_kit_file(file) == KitKind::neither) {
            plain.push_back(std::move(file));
        }
        return examined < kMaxFilesExamined;
    });
    return plain;
}

std::optional<fs::path> find_plain_twin(const core::Entry& entry) {
    if (entry.kind != core::EntryKind::file) return std::nullopt;
    const fs::path locked = entry.path;
    if (!locked.has_parent_path()) return std::nullopt;
    // The twin lies beside the locked file: a name that is not one component names no twin.
    if (entry.name.empty() || entry.name == "." || entry.name == ".." ||
        entry.name.find('/') != std::string::npos) {
        return std::nullopt;
    }
    const fs::path twin = locked.parent_path() / entry.name;
    if (twin == locked) return std::nullopt;
    const auto status = krvault::path_status(twin, krvault::Follow::never);
    if (!status || status->type != krvault::FileType::regular) return std::nullopt;
    if (krvault::is_locked_file(twin)) return std::nullopt;
    return twin;
}

}  // namespace kelvaris::vault
