// Readable names of applications: what the desktop calls an executable, and the one-off
// renaming of rules that still carry only their executable's stem.
#pragma once

#include <optional>
#include <string>

#include "core/core.hpp"

namespace kelvaris::applock {

// The desktop's name for the executable, white space trimmed; none when it has none (or no
// application information is available).
std::optional<std::string> desktop_app_name(core::Core& core, const std::string& exe);

// The body of the renaming thread ("kelvaris-app-names"), run once at start: every rule whose
// name is exactly its path's stem gets the desktop's name for its executable. The names are
// read under no lock; the renames are put in force under the settings' write lock, each only
// while its rule still has that id and that old name, and that lock is not taken when there is
// nothing to rename. "settings.json" is not written: the new names reach it with the next save.
// Ends early once Core is stopping.
void run_app_names(core::Core& core);

}  // namespace kelvaris::applock
