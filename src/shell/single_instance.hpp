// One running instance per user. A later start of the program hands its command line and
// working folder to the instance that runs and ends; the decision is taken first thing, before
// any state or window is built.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/expected.hpp"

namespace kelvaris::shell {

// What a start hands to the running instance.
struct Handover {
    std::vector<std::string> args;  // the whole command line, the program path first
    std::string cwd;                // the start's working folder; empty when it could not be read

    bool operator==(const Handover&) const = default;
};

class SingleInstance {
  public:
    enum class Role {
        primary,      // this process is now the one instance
        handed_over,  // the running instance took `mine`; this process should end
    };

    virtual ~SingleInstance() = default;
    // Becomes the one instance, or hands `mine` over to the instance that runs. An error when
    // neither worked. Called once.
    virtual Expected<Role, std::string> acquire(const Handover& mine) = 0;
    // As the one instance: calls `deliver` with each later start's hand-over, on a thread of
    // its own. Hand-overs that arrive before this is called wait.
    virtual void listen(std::function<void(Handover)> deliver) = 0;
};

// A Unix socket in a folder of the user's runtime folder ($XDG_RUNTIME_DIR/<app id>, mode 0700;
// the socket 0600). Both ends check that the other runs as the same user (SO_PEERCRED).
struct UnixInstanceOptions {
    // The user the other end must run as; this process's effective user unless a test says otherwise.
    std::optional<uid_t> peer_user;
    // How long a start keeps trying to reach an instance that holds the lock but does not answer.
    std::chrono::milliseconds patience{10000};
    // How long the running instance gives one start, from taking its connection to answering it;
    // a start slower than this is dropped, so it cannot hold up the others.
    std::chrono::milliseconds exchange_deadline{5000};
};
std::unique_ptr<SingleInstance> make_unix_single_instance(std::filesystem::path folder,
                                                          UnixInstanceOptions options = {});

// The folder for the instance socket: $XDG_RUNTIME_DIR/<app id> when the variable holds an
// absolute path, else "<temporary folder>/<app id>-<uid>".
std::filesystem::path instance_folder(std::string_view app_id);

}  // namespace kelvaris::shell
