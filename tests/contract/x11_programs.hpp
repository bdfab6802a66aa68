// For the app-windows contract on X11: other programs (x11_program, a child process each) that
// the environment tells to make and change windows, and what the X server and the window manager
// say about those windows, read over a connection of the environment's own. Kept apart because the
// X headers' macros clash with GoogleTest's.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/app_windows.hpp"

namespace kelvaris::contract {

// One running x11_program. Its commands are answered within a generous deadline, or throw.
// A child program with its standard input and output on pipes of ours (closed on exec).
struct PipedChild {
    pid_t pid = -1;
    int input = -1;   // what we write to it
    int output = -1;  // what it writes
};
// Starts argv[0] with the arguments after it; throws when it cannot start.
PipedChild spawn_piped(const std::vector<std::string>& argv);

class X11Program {
  public:
    explicit X11Program(const std::string& executable);  // throws when it cannot start
    ~X11Program();                                       // ends it and reaps it
    X11Program(const X11Program&) = delete;
    X11Program& operator=(const X11Program&) = delete;

    std::uint32_t pid() const { return static_cast<std::uint32_t>(pid_); }
    // Sends one command line; its answer line.
    std::string ask(const std::string& command);

  private:
    pid_t pid_ = -1;
    int input_ = -1;
    int output_ = -1;
    std::string pending_;
};

// The X server's and the window manager's view of windows.
class X11Desktop {
  public:
    X11Desktop();  // throws when the display cannot be opened
    ~X11Desktop();
    X11Desktop(const X11Desktop&) = delete;
    X11Desktop& operator=(const X11Desktop&) = delete;

    // In the window manager's list of the windows it manages (_NET_CLIENT_LIST).
    bool managed(std::uint64_t window);
    bool viewable(std::uint64_t window);
    bool has_state(std::uint64_t window, const char* state);
    std::optional<std::uint32_t> workspace(std::uint64_t window);
    std::uint32_t current_workspace();
    std::uint32_t workspaces();
    // The window's own area, inside any frame, in root coordinates.
    platform::AppWindowRect area(std::uint64_t window);

  private:
    struct Connection;
    std::unique_ptr<Connection> connection_;
};

}  // namespace kelvaris::contract
