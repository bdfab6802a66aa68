/*
 * Builds and recognises the file names the vault uses beside user files: locked names with the
 * locked extension, numbered names for when a name is taken, hidden temporary and retired names,
 * and UTF-8 checks on names read from paths. Every cut goes through utf8_prefix, so a shortened
 * name never ends inside a multibyte character. The name pickers share first_numbered_name and
 * first_free_locked_name, which take a `taken` callback. The public wrappers supply that callback
 * either from path existence or from an open Dir. The reserved-name tests check for the shapes
 * that temp_file_name and retired_name build: a leading dot, a marker and a suffix of
 * kTempSuffixLength digits or lowercase ASCII letters.
 */
#include "krvault/names.hpp"

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "base/utf8.hpp"
#include "crypto/random.hpp"
#include "in_folder.hpp"
#include "krvault/io.hpp"

namespace krvault {
namespace {

namespace fs = std::filesystem;
namespace crypto = kelvaris::crypto;

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";                          // U+FFFD
constexpr std::size_t kMaxPlainNameSize = kMaxNameSize - kLockedExtension.size();  // 251
// A cut locked name is 242 + 1 ('~') + 8 random characters = 251 bytes before the extension, the
// figure given for kMaxPlainNameSize.
constexpr std::size_t kLongNameCut = 242;

bool is_name_char(char c) noexcept {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z');
}

bool is_temp_suffix(std::string_view suffix) noexcept {
    return suffix.size() == kTempSuffixLength && std::all_of(suffix.begin(), suffix.end(), is_name_char);
}

// The first of stem + " (N)" + extension, N = 2 to 9999, that `taken` refuses, the stem cut so
// that the name fits; then 16 random characters + extension, unchecked.
std::string first_numbered_name(std::string_view stem, std::string_view extension,
                                const std::function<bool(const std::string&)>& taken) {
    for (int n = 2; n <= 9999; ++n) {
        const std::string suffix = " (" + std::to_string(n) + ")";
        const std::size_t fixed = suffix.size() + extension.size();
        // Guards the subtraction: when suffix and extension alone reach kMaxNameSize, the stem is
        // dropped entirely instead of the size wrapping around. Example: for n = 12 the suffix "
        // (12)" is 5 bytes, so with an e-byte extension the stem keeps at most kMaxNameSize - 5 -
        // e bytes.
        const std::size_t room = fixed < kMaxNameSize ? kMaxNameSize - fixed : 0;
        std::string name(utf8_prefix(stem, room));
        name += suffix;
        name += extension;
        if (!taken(name)) return name;
    }
    // After every numbered name is refused, this fallback is not passed to `taken`, so it is not
    // known to be free.
    return random_suffix(16) + std::string(extension);
}

std::string first_free_locked_name(std::string_view name,
                                   const std::function<bool(const std::string&)>& taken) {
    std::string first = locked_file_name(name);
    // The plain locked name is tried first. Numbering starts at " (2)" only when that name is
    // taken, and it numbers the original name, not the '~'-cut form.
    if (!taken(first)) return first;
    return first_numbered_name(name, kLockedExtension, taken);
}

// The status of a name in an open folder answers whether it is taken (any failure: free).
bool taken_in(const Dir& folder, const std::string& name) {
    return folder.status(name).has_value();
}

}  // namespace

std::string random_suffix(std::size_t n) {
    std::vector<std::uint8_t> bytes(n);
    crypto::random_bytes(bytes);
    std::string out(n, '0');
    // The low five bits of each random byte index kSuffixAlphabet, so only its first 32 entries
    // are ever used.
    for (std::size_t i = 0; i < n; ++i) out[i] = kSuffixAlphabet[bytes[i] & 0x1F];
    return out;
}

std::string_view utf8_prefix(std::string_view text, std::size_t max_bytes) noexcept {
    if (text.size() <= max_bytes) return text;
    // text[end] is the first byte left out. Stepping back over continuation bytes (10xxxxxx) ends
    // the prefix before the lead byte of a split character. Example: "aé" is 61 C3 A9; with
    // max_bytes 2, text[2] is A9, so end becomes 1 and the result is "a".
    std::size_t end = max_bytes;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return text.substr(0, end);
}

fs::path numbered_path(const fs::path& folder, std::string_view stem, std::string_view extension) {
    return folder / first_numbered_name(stem, extension,
                                        [&](const std::string& name) { return path_exists(folder / name); });
}

std::string numbered_name_in(const Dir& folder, std::string_view stem, std::string_view extension) {
    return first_numbered_name(stem, extension,
                               [&](const std::string& name) { return taken_in(folder, name); });
}

Result<std::string> file_name_utf8(const fs::path& path) {
    const std::string name = path.filename().string();
    // An empty filename, as from a path ending in a separator, and the dot entries name no file.
    if (name.empty() || name == "." || name == "..") return fail(VaultError::at(ErrorKind::not_a_file, path));
    // The system would take the name only up to a NUL.
    if (name.find('\0') != std::string::npos) return fail(VaultError::invalid_name(name));
    // shown copies each valid sequence and puts U+FFFD for each failed decode, so the error can
    // display the name without carrying invalid UTF-8. When all of the name is valid, it is
    // returned unchanged.
    std::string shown;
    bool valid = true;
    for (std::size_t i = 0; i < name.size();) {
        const std::size_t start = i;
        if (kelvaris::utf8::next_code_point(name, i)) {
            shown.append(name, start, i - start);
        } else {
            valid = false;
            shown += kReplacement;
            ++i;
        }
    }
    if (!valid) return fail(VaultError::invalid_name(shown));
    return name;
}

fs::path parent_dir(const fs::path& path) {
    fs::path parent = path.parent_path();
    // A bare file name has an empty parent; "." stands for the current directory instead.
    if (parent.empty()) return ".";
    return parent;
}

bool path_exists(const fs::path& path) {
    return path_status(path).has_value();
}

std::string locked_file_name(std::string_view name) {
    std::string out;
    // Example: a 300-byte name becomes its first 242 bytes (fewer if that would split a
    // character), then '~', 8 random characters and kLockedExtension.
    if (name.size() <= kMaxPlainNameSize) {
        out = name;
    } else {
        out = utf8_prefix(name, kLongNameCut);
        out += '~';
        out += random_suffix(8);
    }
    out += kLockedExtension;
    return out;
}

fs::path unique_path(const fs::path& folder, std::string_view name) {
    return folder /
           first_free_locked_name(name, [&](const std::string& n) { return path_exists(folder / n); });
}

std::string unique_locked_name_in(const Dir& folder, std::string_view name) {
    return first_free_locked_name(name, [&](const std::string& n) { return taken_in(folder, n); });
}

std::string temp_file_name(std::string_view base) {
    // The result is "." + base cut to kMaxTempBaseSize + kTempMarker + random suffix, the shape
    // is_temp_file_name accepts.
    std::string name = ".";
    name += utf8_prefix(base, kMaxTempBaseSize);
    name += kTempMarker;
    name += random_suffix(kTempSuffixLength);
    return name;
}

bool is_temp_file_name(std::string_view name) {
    if (!name.starts_with('.')) return false;
    // rfind takes the last marker, so a base that itself contains the marker is still judged by
    // its final suffix.
    const std::size_t marker = name.rfind(kTempMarker);
    if (marker == std::string_view::npos) return false;
    return is_temp_suffix(name.substr(marker + kTempMarker.size()));
}

bool is_marker_temp_name(std::string_view name) {
    return name.starts_with(kMarkerTempPrefix) && is_temp_suffix(name.substr(kMarkerTempPrefix.size()));
}

std::string retired_name(std::string_view name) {
    // whole records whether the name survived the cut. Only then is kRetiredMarker used, and only
    // such names can be mapped back by retired_original.
    const bool whole = name.size() <= kMaxTempBaseSize;
    std::string out = ".";
    out += utf8_prefix(name, kMaxTempBaseSize);
    out += whole ? kRetiredMarker : kRetiredCutMarker;
    out += random_suffix(kTempSuffixLength);
    return out;
}

bool is_retired_name(std::string_view name) {
    static_assert(kRetiredMarker.size() == kRetiredCutMarker.size());
    const std::size_t tail = kRetiredMarker.size() + kTempSuffixLength;
    // tail + 2 leaves room for the leading dot and at least one byte of name before the marker.
    if (name.size() < tail + 2 || !name.starts_with('.')) return false;
    const std::string_view marker = name.substr(name.size() - tail, kRetiredMarker.size());
    return (marker == kRetiredMarker || marker == kRetiredCutMarker) &&
           is_temp_suffix(name.substr(name.size() - kTempSuffixLength));
}

std::optional<std::string> retired_original(std::string_view name) {
    if (!is_retired_name(name)) return std::nullopt;
    const std::size_t tail = kRetiredMarker.size() + kTempSuffixLength;
    // A cut-marker name has lost part of the original, so it yields nothing. Otherwise the
    // original is every byte between the leading dot and the marker.
    if (name.substr(name.size() - tail, kRetiredMarker.size()) != kRetiredMarker) return std::nullopt;
    return std::string(name.substr(1, name.size() - tail - 1));
}

bool is_reserved_name(std::string_view name) {
    return is_temp_file_name(name) || is_marker_temp_name(name) || is_retired_name(name);
}

}  // namespace krvault
