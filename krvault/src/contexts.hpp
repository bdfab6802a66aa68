// The fixed context strings of the library's key derivations. They are part of the file
// formats: changing one makes every existing locked file, wrapped key or sealed blob
// unreadable. Never edit them.
#pragma once

#include <string_view>

namespace krvault::contexts {

inline constexpr std::string_view kHeaderKey = "Kelvaris krvault v1 file header key";
inline constexpr std::string_view kBodyKey = "Kelvaris krvault v1 file body key";
inline constexpr std::string_view kKeyCommitment = "Kelvaris krvault v1 file key commitment";
inline constexpr std::string_view kSeal = "Kelvaris krvault v1 seal";

static_assert(kHeaderKey.size() == 35);
static_assert(kBodyKey.size() == 33);
static_assert(kKeyCommitment.size() == 39);
static_assert(kSeal.size() == 24);

}  // namespace krvault::contexts
