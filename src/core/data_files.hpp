// Names in the data folder that more than one feature looks at.
#pragma once

#include <string_view>

namespace kelvaris::core {

// The enrolled face's templates, sealed under the vault key. Where only its presence counts,
// "a face is enrolled" means that this name exists.
inline constexpr std::string_view kFaceTemplatesFileName = "face.sealed";

// In the local data folder: the processes app lock holds suspended.
inline constexpr std::string_view kSuspendedFileName = "suspended.json";

}  // namespace kelvaris::core
