// The processes of this machine, as app lock sees them: a listing with each process's
// executable and start, and suspending, resuming and ending one process that is still the one
// that was examined.
//
// A process is named by its id together with its start: ids are reused, so every action takes
// the start the caller saw and acts only while the process with that id still has that start.
// Starts are opaque, comparable numbers (the Linux backend: boot ticks), stable for a process's
// whole life.
//
// Any thread may call; a backend serialises its own listing state.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/expected.hpp"

namespace kelvaris::platform {

struct ProcessEntry {
    std::uint32_t pid = 0;
    // The executable's file name when the executable is known, else the system's short name.
    // Valid UTF-8 (invalid sequences replaced by U+FFFD).
    std::string name;
    // The executable's full, resolved path; none when the system does not reveal it (another
    // user's process, a kernel thread) or it could not be read. Bytes as the system gives them.
    std::optional<std::string> exe;
    std::uint64_t start = 0;

    bool operator==(const ProcessEntry&) const = default;
};

class Processes {
  public:
    virtual ~Processes() = default;

    // Every process now running, in no meaningful order, including the calling process. A
    // process that ends while it is being read is left out. Each listing reads every process's
    // executable afresh (but a kernel thread's: it never runs a program), so a process that ran
    // another program (same id, same start) shows the new executable and its name from the first
    // listing after it did. Its start and short name
    // are read when its id is first seen, when its executable reads otherwise than at the last
    // listing (another one, or none since it ended), and when the system shows a newer process
    // under the id (on Linux: its /proc folder is another); otherwise later listings reuse them.
    // A process whose executable is not revealed (another user's, a kernel thread) thus keeps the
    // short name it was first listed with, and another user's process that ended stays listed
    // until it is collected; one that lost its executable because it is ending is read again at
    // every listing until it is left out. Fails only when the list of processes itself cannot be
    // read: a failed listing is never an empty one.
    virtual Expected<std::vector<ProcessEntry>, std::string> list() = 0;

    // The start of each of these processes now, in the same order; none for an id that does not
    // run. Reads only these ids.
    virtual std::vector<std::optional<std::uint64_t>> start_times(std::span<const std::uint32_t> pids) = 0;

    // Each acts on `pid` only while it runs with `start`; otherwise it fails and nothing is
    // sent. Failure texts name the action and the pid: "SIGSTOP(1234): No such process", and for
    // an id that now runs with another start "SIGSTOP(1234): the process is no longer the one
    // that was examined".
    // Suspending stops the whole process; resuming lets a suspended one run again; terminating
    // ends it, suspended or not.
    virtual Expected<void, std::string> suspend(std::uint32_t pid, std::uint64_t start) = 0;
    virtual Expected<void, std::string> resume(std::uint32_t pid, std::uint64_t start) = 0;
    virtual Expected<void, std::string> terminate(std::uint32_t pid, std::uint64_t start) = 0;

    // The calling process's own id.
    virtual std::uint32_t own_pid() = 0;
};

}  // namespace kelvaris::platform
