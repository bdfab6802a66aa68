// The open-files seam on Linux: the descriptor links in /proc/PID/fd of this user's processes.
#pragma once

#include <filesystem>
#include <memory>

#include "platform/open_files.hpp"

namespace kelvaris::platform {

struct ProcOpenFilesOptions {
    // Where the processes are read. Only tests point it elsewhere.
    std::filesystem::path root = "/proc";
};

std::unique_ptr<OpenFiles> make_proc_open_files(ProcOpenFilesOptions options = {});

}  // namespace kelvaris::platform
