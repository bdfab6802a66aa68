// The one-instance seam on Linux.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>

#include "shell/single_instance.hpp"

namespace kelvaris::shell {

// A Unix socket in a folder of the user's runtime folder ($XDG_RUNTIME_DIR/<app id>, mode 0700;
// the socket 0600). Both ends check that the other runs as the same user (SO_PEERCRED).
struct UnixInstanceOptions {
    // The user the other end must run as; this process's effective user unless a test says otherwise.
    std::optional<uid_t> peer_user;
    // How long a start keeps trying to reach an instance that holds the lock but does not answer.
    std::chrono::milliseconds patience{10000};
    // How long the running instance gives one start, from taking its connection to taking its
    // hand-over; a start slower than this is dropped, so it cannot hold up the others.
    std::chrono::milliseconds exchange_deadline{5000};
    // How many hand-overs may wait for their answer at once, each holding its connection; the
    // starts beyond that are taken but hear nothing.
    std::size_t max_waiting_answers = 64;
};
std::unique_ptr<SingleInstance> make_unix_single_instance(std::filesystem::path folder,
                                                          UnixInstanceOptions options = {});

// The folder for the instance socket: $XDG_RUNTIME_DIR/<app id> when the variable holds an
// absolute path, else "<temporary folder>/<app id>-<uid>".
std::filesystem::path instance_folder(std::string_view app_id);

}  // namespace kelvaris::shell
