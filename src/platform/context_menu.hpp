// The "Lock with Kelvaris" entry in the file manager's menu for files and folders, which
// starts the program with "--lock" and the chosen path.
#pragma once

#include <filesystem>
#include <string>

#include "base/expected.hpp"

namespace kelvaris::platform {

class ContextMenu {
  public:
    virtual ~ContextMenu() = default;
    // Writes the entry for files and for folders, calling this executable; an entry written
    // before is replaced, so a moved program is found again. Choosing the entry on a selection
    // starts the executable once, each selected item as its own "--lock" pair, whatever the
    // items' names hold. An executable path that a command line cannot carry (not absolute, a
    // line break or another control character) is refused before anything is written; the
    // first failed write stops and is returned, and what was written before it stays.
    virtual Expected<void, std::string> install(const std::filesystem::path& executable) = 0;
    // Removes every form of the entry; what is not there is no failure.
    virtual Expected<void, std::string> remove() = 0;
};

}  // namespace kelvaris::platform
