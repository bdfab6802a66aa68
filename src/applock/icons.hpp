// The icons the app-lock pages show for executables, kept in Core's icon cache
// (core.applock.icons, see core/state/applock.hpp).
//
// A path's key is the path with white space trimmed at both ends; letter case counts, as in
// every Linux path. Each key is extracted once, on a thread of its own, with at most 8
// extractions under way; requests for a key being extracted wait for that one. A request waits
// at most 1.5 seconds; an extraction it stopped waiting for goes on and its result is kept.
// Every result, an icon or none, is kept for the 256 most recently stored paths (the first
// stored goes first). Too many extractions under way, or no result in time, answers none and
// keeps nothing. The cache's lock is never held while an icon is read.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "core/core.hpp"
#include "platform/app_info.hpp"

namespace kelvaris::applock {

inline constexpr std::chrono::milliseconds kIconWait{1500};
inline constexpr std::size_t kMaxIconExtractions = 8;
inline constexpr std::size_t kMaxCachedIcons = 256;
inline constexpr std::size_t kMaxIconPathBytes = 1024;

// The path as the cache keys it: Unicode white space trimmed at both ends, nothing else.
std::string icon_key(std::string_view path);

// The icon answer for the executable at `path` ("data:image/png;base64,...", see
// icon_image.hpp), or none. Blocks for up to `wait`: call it on the blocking pool, never on the
// main thread, with no lock of Core held.
std::optional<std::string> resolve_app_icon(core::Core& core, std::string_view path,
                                            std::chrono::milliseconds wait = kIconWait);

// One extraction, for a path already trimmed: none unless the path is at most 1024 bytes,
// absolute, and names a regular file itself (not through a link); then the desktop's icon for
// it, made into the icon answer. Reads files: never on the main thread.
std::optional<std::string> extract_app_icon(platform::AppInfo* app_info, const std::string& path);

}  // namespace kelvaris::applock
