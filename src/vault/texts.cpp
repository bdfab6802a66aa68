// The user's words for what the vault refuses and what the file library reports.
#include <algorithm>
#include <array>
#include <cstddef>
#include <string>
#include <utility>

#include "base/utf8.hpp"
#include "vault/locking.hpp"

namespace kelvaris::vault {
namespace {

namespace fs = std::filesystem;

// A path's last component as text; the whole path when it has none. Names that are not UTF-8
// become text the pages and the list file can carry.
std::string name_or_path(const fs::path& path) {
    // The last component is empty when the path ends in a separator or is a root, so "docs/" or
    // "/" is shown whole instead of as an empty name.
    const std::string name = path.filename().string();
    return utf8::with_replacements(name.empty() ? path.string() : name);
}

// Each text finishes a clause that not_locked_message and not_locked_lines put after a name, so it
// starts in lower case and has no final full stop. The 15 in the type must match the number of
// pairs: more will not compile, and fewer leave blank pairs at the end.
constexpr std::array<std::pair<std::string_view, std::string_view>, 15> kErrorTexts{{
    {"wrong_key", "it was locked by another Kelvaris (a different vault key), so this one cannot open it"},
    {"corrupt", "it is damaged, or was changed outside Kelvaris"},
    {"not_locked", "it is not a Kelvaris file"},
    {"already_locked", "it is already locked"},
    {"unsupported_version", "it was locked by a newer Kelvaris"},
    {"not_a_file", "it is a link or a special file, not a regular file"},
    {"not_a_directory", "it is not a folder"},
    {"destination_exists", "a file with that name is already there"},
    {"read_only", "it is read-only. Turn off read-only, then try again"},
    {"permission_denied", "Kelvaris is not allowed to change it"},
    {"in_use", "another app has it open. Close it there, then try again"},
    {"not_found", "it is not there any more"},
    {"source_changed", "it changed while Kelvaris was working on it. Try again"},
    {"verify_failed", "the locked copy did not check out, so nothing was changed. Try again"},
    {"invalid_name", "its name cannot be stored safely"},
}};

// is_image_name compares these with a lowercased name, so they stay lowercase and have no dot.
constexpr std::array<std::string_view, 11> kImageExtensions{"jpg",  "jpeg", "png",  "gif", "webp", "bmp",
                                                            "avif", "heic", "heif", "tif", "tiff"};

// Only A to Z change, whatever the locale, so the bytes of a UTF-8 name outside ASCII pass through
// untouched.
std::string ascii_lower(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; });
    return out;
}

// The components of `path` below `folder`, joined by "/"; none when it does not lie below it.
std::optional<std::string> relative_below(const fs::path& path, const fs::path& folder) {
    // Empty and "." components are dropped, so "a//b" and "a/./b" compare equal to "a/b". ".." is
    // kept as it is and not resolved.
    const auto parts = [](const fs::path& p) {
        std::vector<std::string> out;
        for (const auto& part : p) {
            const std::string text = part.string();
            if (text.empty() || text == ".") continue;
            out.push_back(text);
        }
        return out;
    };
    const auto inside = parts(path);
    const auto base = parts(folder);
    // The path needs strictly more components than the folder, so the folder itself gives none.
    // For example, "/v/s/a/b.txt" below "/v/s" gives "a/b.txt".
    if (inside.size() <= base.size() || !std::equal(base.begin(), base.end(), inside.begin()))
        return std::nullopt;
    std::string joined;
    for (std::size_t i = base.size(); i < inside.size(); ++i) {
        if (!joined.empty()) joined += '/';
        joined += inside[i];
    }
    return joined;
}

}  // namespace

// refusal_reason recognises this shape and takes the reason back out of it.
std::string not_locked_message(const fs::path& path, std::string_view reason) {
    return "“" + name_or_path(path) + "” was not locked: " + std::string(reason);
}

// The text after the first marker found is returned. For example, "“a.txt” was not locked: it is
// already locked" gives "it is already locked". A message of no known shape comes back whole.
std::string refusal_reason(std::string_view message) {
    constexpr std::string_view kOpen = "“";
    const auto rest_after = [&](std::string_view marker) -> std::optional<std::string> {
        const auto at = message.find(marker);
        if (at == std::string_view::npos) return std::nullopt;
        return std::string(message.substr(at + marker.size()));
    };
    if (message.starts_with(kOpen)) {
        if (auto rest = rest_after("” was not locked: ")) return *rest;
    }
    // Unlike the other two shapes, this one is looked for anywhere in the message, not only after
    // an opening quote.
    if (auto rest = rest_after("” was not added: ")) return *rest;
    if (message.starts_with("In “")) {
        if (auto rest = rest_after("”, ")) return *rest;
    }
    return std::string(message);
}

std::string item_display_name(const fs::path& path) {
    return name_or_path(path);
}

std::optional<std::string_view> vault_error_text(std::string_view code) {
    for (const auto& [known, text] : kErrorTexts) {
        if (known == code) return text;
    }
    return std::nullopt;
}

std::string error_reason(const krvault::VaultError& error) {
    // A known code's own words win over the library's message.
    if (const auto text = vault_error_text(error.code())) return std::string(*text);
    std::string message = error.message();
    // For example, "I/O error on /x/y: Access denied", with detail "/x/y", becomes "Access
    // denied". A message that does not start with exactly this prefix is kept whole.
    if (error.kind() == krvault::ErrorKind::io) {
        // The system's own words, without the path the library puts before them.
        const std::string prefix = "I/O error on " + error.detail() + ": ";
        if (message.starts_with(prefix)) message.erase(0, prefix.size());
    }
    return utf8::with_replacements(message);
}

std::vector<core::NotLocked> failures_to_not_locked(const std::vector<krvault::FileFailure>& failures,
                                                    const fs::path& folder) {
    std::vector<core::NotLocked> records;
    records.reserve(failures.size());
    for (const auto& failure : failures) {
        core::NotLocked record;
        record.file =
            utf8::with_replacements(relative_below(failure.path, folder).value_or(failure.path.string()));
        const auto text = vault_error_text(failure.code);
        record.why = text ? std::string(*text) : utf8::with_replacements(failure.message);
        records.push_back(std::move(record));
    }
    return records;
}

std::vector<std::string> not_locked_lines(const std::vector<core::NotLocked>& records) {
    std::vector<std::string> lines;
    lines.reserve(records.size());
    for (const auto& record : records) lines.push_back("“" + record.file + "” (" + record.why + ")");
    return lines;
}

std::string not_locked_summary(std::string_view verb, const std::vector<std::string>& lines) {
    // For example, five lines and the verb "locked" give "5 files could not be locked: a; b; c;
    // and 2 more". An empty list gives "0 files could not be locked: ".
    std::string text = std::to_string(lines.size()) + (lines.size() == 1 ? " file" : " files") +
                       " could not be " + std::string(verb) + ": ";
    const std::size_t shown = std::min<std::size_t>(lines.size(), 3);
    for (std::size_t i = 0; i < shown; ++i) {
        if (i > 0) text += "; ";
        text += lines[i];
    }
    if (lines.size() > 3) text += "; and " + std::to_string(lines.size() - 3) + " more";
    return text;
}

bool is_image_name(std::string_view name) {
    const std::string lower = ascii_lower(name);
    return std::any_of(kImageExtensions.begin(), kImageExtensions.end(), [&](std::string_view extension) {
        // The size check keeps the index in range, and the dot check means "xpng" is not taken for
        // a picture. ".png" and "Photo.JPG" both match.
        return lower.size() > extension.size() && lower.ends_with(extension) &&
               lower[lower.size() - extension.size() - 1] == '.';
    });
}

bool is_photos_library(const fs::path& path) {
    // This is matched case-insensitively, so "Old.PhotosLibrary" counts too.
    return ascii_lower(path.filename().string()).ends_with(".photoslibrary");
}

std::string photos_library_text(const fs::path& path) {
    return "This folder holds a Photos library (" + utf8::with_replacements(path.filename().string()) +
           "), and files inside a Photos library can't be locked or moved: Photos would see them as damaged. "
           "Pick the folders next to it instead.";
}

std::string_view kit_text(KitKind kind) {
    // KitKind::neither falls through to an empty view, which says there is no kit text to show.
    switch (kind) {
        case KitKind::vault:
            return "it is your Kelvaris recovery kit, and locked it could never get you back in. Anyone who "
                   "has "
                   "it can open everything you locked, so keep it somewhere other than this laptop — email "
                   "it "
                   "to yourself, a USB stick, or print it.";
        case KitKind::safe:
            return "it is your Kelvaris Safe recovery kit, kept readable so it can help when Kelvaris can't. "
                   "Keep "
                   "it offline, somewhere other than this laptop, and apart from your 24-character recovery "
                   "code.";
        case KitKind::neither:
            break;
    }
    return {};
}

void emit_text_event(core::Core& core, std::string_view event, const std::string& text) {
    if (!core.services.shell) return;
    // The JSON value is made from text with its invalid UTF-8 replaced, and any exception from the
    // shell is caught below, so a failed event never ends the caller's work.
    try {
        core.services.shell->emit_all(event, shell::Json(utf8::with_replacements(text)));
    } catch (const std::exception&) {
        // An event that cannot be sent is dropped; the list and its errors still say it all.
    }
}

}  // namespace kelvaris::vault
