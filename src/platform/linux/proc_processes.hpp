// The processes seam on Linux: the listing read from /proc, and signals sent through a pidfd
// (SIGSTOP to suspend, SIGCONT to resume, SIGKILL to terminate) only after the process's start
// (field 22 of /proc/PID/stat, in boot ticks) was checked on that pidfd's process.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>

#include "platform/processes.hpp"

namespace kelvaris::platform {

struct ProcOptions {
    // Where the listing, the starts and the checks before each signal are read. Signals always go
    // to the process of that id on this machine: only tests point it elsewhere, and they only list.
    std::filesystem::path root = "/proc";
    // The processes whose executable the system refuses to name (EACCES), as it does for another
    // user's processes. Only tests set it: CI runs as root, which is refused nothing.
    std::function<bool(std::uint32_t pid)> exe_refused;
};

std::unique_ptr<Processes> make_proc_processes(ProcOptions options = {});

}  // namespace kelvaris::platform
