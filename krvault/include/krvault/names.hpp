// The library's naming rules in one place: the name a locked file gets, a free name when that
// is taken, the library's temporary names, and the few facts about a path's last component
// that every pipeline needs.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "krvault/error.hpp"

namespace krvault {

// The alphabet of random name parts: lower-case Crockford base-32.
inline constexpr std::string_view kSuffixAlphabet = "0123456789abcdefghjkmnpqrstvwxyz";
// Temporary names are "." + base + kTempMarker + 12 characters.
inline constexpr std::string_view kTempMarker = ".krv.tmp-";
inline constexpr std::size_t kTempSuffixLength = 12;
inline constexpr std::size_t kMaxTempBaseSize = 233;  // keeps a temporary name within 255 bytes
inline constexpr std::size_t kMaxNameSize = 255;      // bytes in one path component

// n characters of kSuffixAlphabet from the system random generator.
std::string random_suffix(std::size_t n);
// The longest prefix of `text` of at most max_bytes bytes that does not split a UTF-8
// character.
std::string_view utf8_prefix(std::string_view text, std::size_t max_bytes) noexcept;

// The first free path in the folder of the form stem + " (N)" + extension for N = 2 to 9999,
// the stem cut at a UTF-8 boundary so that the name fits in 255 bytes; when all are taken,
// 16 random characters + extension, unchecked.
std::filesystem::path numbered_path(const std::filesystem::path& folder, std::string_view stem,
                                    std::string_view extension);

// The last path component as text: not_a_file when there is none, invalid_name (with the
// invalid parts replaced by U+FFFD) when it is not UTF-8 or holds a NUL byte.
Result<std::string> file_name_utf8(const std::filesystem::path& path);
// The parent folder, or "." when the path has none.
std::filesystem::path parent_dir(const std::filesystem::path& path);
// Whether the path's own metadata can be read (a link counts, dangling or not).
bool path_exists(const std::filesystem::path& path);

// ---- locked and temporary names -----------------------------------------------------------

// The extension of locked files.
inline constexpr std::string_view kLockedExtension = ".krv";

// name + ".krv"; a name longer than 251 bytes is cut to at most 242 bytes (at a UTF-8
// boundary) and followed by "~", 8 random characters and ".krv", so the result fits in 255.
std::string locked_file_name(std::string_view name);

// folder / locked_file_name (name) when nothing is there, else the first free
// "name (N).krv" for N = 2 to 9999, else 16 random characters + ".krv" (unchecked).
std::filesystem::path unique_path(const std::filesystem::path& folder, std::string_view name);

// A fresh temporary name: "." + base (cut to 233 bytes at a UTF-8 boundary) + kTempMarker + 12
// random characters.
std::string temp_file_name(std::string_view base);
// Whether the name is a temporary name of a lock or unlock: it starts with "." and exactly 12
// ASCII digits or lower-case letters follow the last ".krv.tmp-".
bool is_temp_file_name(std::string_view name);

// Temporary files of a folder marker being written are ".kelvaris.tmp-" + 12 characters.
inline constexpr std::string_view kMarkerTempPrefix = ".kelvaris.tmp-";
// Whether the name is exactly such a name: 12 ASCII digits or lower-case letters follow the
// prefix.
bool is_marker_temp_name(std::string_view name);

// A file about to be deleted is first moved aside in its folder to a retired name, so that what
// is deleted is exactly what was checked: "." + name + kRetiredMarker + 12 characters, or, for
// a name longer than 233 bytes, the name cut (at a UTF-8 boundary) and kRetiredCutMarker. A
// crash can leave a retired file that is the only copy of something (a version saved over the
// source at the last moment), so the sweep never deletes one: it moves it back under its name.
inline constexpr std::string_view kRetiredMarker = ".krv.old-";
inline constexpr std::string_view kRetiredCutMarker = ".krv.old~";
std::string retired_name(std::string_view name);
// Whether the name ends in either marker and 12 ASCII digits or lower-case letters, after a
// leading "." and at least one more byte.
bool is_retired_name(std::string_view name);
// The name a retired file had, when its retired name holds it whole.
std::optional<std::string> retired_original(std::string_view name);

// Names the sweep acts on: temporary names, temporary names of markers and retired names.
// No locked file stores such a name or is given one, so the sweep never takes a user's file.
bool is_reserved_name(std::string_view name);

}  // namespace krvault
