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
    // Writes the entry for files and for folders, calling this executable; the first failure
    // stops and is returned.
    virtual Expected<void, std::string> install(const std::filesystem::path& executable) = 0;
    // Removes every form of the entry; what is not there is no failure.
    virtual Expected<void, std::string> remove() = 0;
};

}  // namespace kelvaris::platform
