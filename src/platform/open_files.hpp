// Whether another program still holds a file open below a folder. The vault asks before it
// removes an opened item's session folder: the system removes a folder under an open file, so
// only this tells that an app still has a copy open.
//
// Any thread may call.
#pragma once

#include <filesystem>

namespace kelvaris::platform {

class OpenFiles {
  public:
    virtual ~OpenFiles() = default;

    // True when a process of this user has a descriptor open on the folder or anything below it.
    // Processes that cannot be looked into (another user's) do not count. The calling process
    // counts too.
    virtual bool held_open_below(const std::filesystem::path& folder) = 0;
};

}  // namespace kelvaris::platform
