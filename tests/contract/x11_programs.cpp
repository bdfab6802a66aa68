/*
 * Starts helper programs as child processes with stdin and stdout on pipes, trades newline-ended
 * command and answer lines with them under one deadline, and reads what the X server and the EWMH
 * window manager report about windows over a separate Xlib connection. spawn_piped makes the pipes
 * and the child. X11Program keeps the child's descriptors and holds bytes read past an answer in
 * pending_. Its destructor closes both pipes, then reaps or kills the child. X11Desktop keeps its
 * Display behind an opaque Connection so the header needs no Xlib types, and most of its queries
 * go through read_property.
 */
#include "contract/x11_programs.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <stdexcept>
#include <vector>

// Passed to posix_spawn so the child starts with this process's environment.
extern char** environ;

namespace kelvaris::contract {
namespace {

// One limit serves two waits: ask's wait for a single answer line, and the destructor's wait for
// the child to exit once its pipes are closed.
constexpr auto kAnswerDeadline = std::chrono::seconds(60);

// Returns a 32-bit-format property of the given type as at most max_items values. A failed call, a
// missing property, another type or another format all give an empty vector, which callers read as
// "not set". Xlib hands format-32 data back as an array of long, hence unsigned long items.
std::vector<unsigned long> read_property(Display* display, Window window, const char* name, Atom type,
                                         long max_items) {
    // With only_if_exists False the atom is created when absent, so an unknown name still gives a
    // usable atom.
    const Atom property = ::XInternAtom(display, name, False);
    Atom actual = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    std::vector<unsigned long> items;
    // Offset 0 and length max_items are in 32-bit units, and delete False leaves the property in
    // place. The bytes-remaining count in after is not checked, so a longer list comes back cut to
    // max_items.
    if (::XGetWindowProperty(display, window, property, 0, max_items, False, type, &actual, &format, &count,
                             &after, &data) == Success &&
        data && actual == type && format == 32) {
        const auto* listed = reinterpret_cast<const unsigned long*>(data);
        items.assign(listed, listed + count);
    }
    // Freed whenever Xlib handed back data, not only when it was used, so a type or format
    // mismatch leaks nothing.
    if (data) ::XFree(data);
    return items;
}

}  // namespace

// Both pipes are O_CLOEXEC, so their original ends close at exec. dup2 onto 0 and 1 makes copies
// without close-on-exec, so the child keeps them as stdin and stdout. argv must not be empty,
// since its first word is both the path and argv[0].
PipedChild spawn_piped(const std::vector<std::string>& argv) {
    int to_child[2];
    int from_child[2];
    if (::pipe2(to_child, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    // When the second pipe fails, the first pair is closed before throwing so no descriptor is
    // left open.
    if (::pipe2(from_child, O_CLOEXEC) != 0) {
        ::close(to_child[0]);
        ::close(to_child[1]);
        throw std::runtime_error("pipe failed");
    }
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_adddup2(&actions, to_child[0], STDIN_FILENO);
    ::posix_spawn_file_actions_adddup2(&actions, from_child[1], STDOUT_FILENO);
    // posix_spawn takes non-const char* words ending in a null pointer, so argv is copied into
    // strings that stay alive through the call. posix_spawn, unlike posix_spawnp, does no PATH
    // search, so words.front() must be a usable path.
    std::vector<std::string> words = argv;
    std::vector<char*> pointers;
    for (auto& word : words) pointers.push_back(word.data());
    pointers.push_back(nullptr);
    PipedChild child;
    // The parent then closes the child's ends. Without this, closing input would never give the
    // child end of file, and the parent's reads would never see end of file when the child exits.
    const int spawned =
        ::posix_spawn(&child.pid, words.front().c_str(), &actions, nullptr, pointers.data(), environ);
    ::posix_spawn_file_actions_destroy(&actions);
    ::close(to_child[0]);
    ::close(from_child[1]);
    child.input = to_child[1];
    child.output = from_child[0];
    // On failure the parent's two remaining ends are closed before the throw, and no child exists
    // to reap.
    if (spawned != 0) {
        ::close(child.input);
        ::close(child.output);
        throw std::runtime_error("cannot start " + words.front());
    }
    return child;
}

// A one-word argv, so the program gets no arguments beyond its own name.
X11Program::X11Program(const std::string& executable) {
    const PipedChild child = spawn_piped({executable});
    pid_ = child.pid;
    input_ = child.input;
    output_ = child.output;
}

// waitpid with WNOHANG returns 0 while the child still runs; poll on no descriptors sleeps 5 ms
// between checks. After kAnswerDeadline it sends SIGKILL and waits blocking, so the child is
// always reaped. A waitpid error, which returns -1, also ends the loop.
X11Program::~X11Program() {
    // Its input's end ends it; a program stuck elsewhere is stopped.
    ::close(input_);
    ::close(output_);
    const auto until = std::chrono::steady_clock::now() + kAnswerDeadline;
    int status = 0;
    while (::waitpid(pid_, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > until) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, &status, 0);
            return;
        }
        ::poll(nullptr, 0, 5);
    }
}

// The command and its newline go out in one write; a short write throws. Reading then stops once
// pending_ holds a newline, and any bytes after it stay for the next call. For example, if
// pending_ holds "ok\nready", this call returns "ok" and the next one returns "ready" without
// reading.
std::string X11Program::ask(const std::string& command) {
    const std::string line = command + "\n";
    if (::write(input_, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
        throw std::runtime_error("cannot tell the program " + command);
    const auto until = std::chrono::steady_clock::now() + kAnswerDeadline;
    while (pending_.find('\n') == std::string::npos) {
        // The time left is computed again on every pass, so repeated poll timeouts and EINTR
        // retries together never run past the deadline.
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        if (left.count() <= 0) throw std::runtime_error("the program did not answer " + command);
        pollfd answer{output_, POLLIN, 0};
        // A poll timeout or interruption goes back to the deadline check at the top.
        if (::poll(&answer, 1, static_cast<int>(left.count())) <= 0) continue;
        char buffer[256];
        const ssize_t got = ::read(output_, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        // A read of 0 is end of file: the child closed its output before sending a full line.
        if (got <= 0) throw std::runtime_error("the program ended before answering " + command);
        pending_.append(buffer, static_cast<std::size_t>(got));
    }
    const auto end = pending_.find('\n');
    std::string answer = pending_.substr(0, end);
    // Erases the answer and its newline, keeping only what came after.
    pending_.erase(0, end + 1);
    return answer;
}

// Holds the Xlib display here, so the header names only an incomplete type.
struct X11Desktop::Connection {
    Display* display = nullptr;
};

// XOpenDisplay(nullptr) connects to the display named by the DISPLAY environment variable. If it
// throws, the destructor does not run, and connection_ is freed on its own.
X11Desktop::X11Desktop() : connection_(std::make_unique<Connection>()) {
    connection_->display = ::XOpenDisplay(nullptr);
    if (!connection_->display) throw std::runtime_error("cannot open the display");
}

X11Desktop::~X11Desktop() {
    ::XCloseDisplay(connection_->display);
}

// Reads up to 65536 managed windows from the root window's _NET_CLIENT_LIST. The uint64 window is
// compared with each unsigned long entry.
bool X11Desktop::managed(std::uint64_t window) {
    Display* display = connection_->display;
    const auto listed =
        read_property(display, DefaultRootWindow(display), "_NET_CLIENT_LIST", XA_WINDOW, 65536);
    return std::find(listed.begin(), listed.end(), window) != listed.end();
}

// IsViewable needs the window and all its ancestors mapped. A zero status from
// XGetWindowAttributes counts as not viewable.
bool X11Desktop::viewable(std::uint64_t window) {
    XWindowAttributes attributes{};
    return ::XGetWindowAttributes(connection_->display, window, &attributes) &&
           attributes.map_state == IsViewable;
}

// state is an atom name such as _NET_WM_STATE_FULLSCREEN, interned and looked for among the first
// 64 atoms of the window's _NET_WM_STATE.
bool X11Desktop::has_state(std::uint64_t window, const char* state) {
    Display* display = connection_->display;
    const Atom wanted = ::XInternAtom(display, state, False);
    const auto states = read_property(display, window, "_NET_WM_STATE", XA_ATOM, 64);
    return std::find(states.begin(), states.end(), wanted) != states.end();
}

// An empty optional means the window has no _NET_WM_DESKTOP of type CARDINAL.
std::optional<std::uint32_t> X11Desktop::workspace(std::uint64_t window) {
    const auto found = read_property(connection_->display, window, "_NET_WM_DESKTOP", XA_CARDINAL, 1);
    if (found.empty()) return std::nullopt;
    return static_cast<std::uint32_t>(found.front());
}

// Gives 0 when the root window lacks the property, the same value as the first workspace.
std::uint32_t X11Desktop::current_workspace() {
    Display* display = connection_->display;
    const auto found =
        read_property(display, DefaultRootWindow(display), "_NET_CURRENT_DESKTOP", XA_CARDINAL, 1);
    return found.empty() ? 0 : static_cast<std::uint32_t>(found.front());
}

// Gives 0 when the window manager has not set the count.
std::uint32_t X11Desktop::workspaces() {
    Display* display = connection_->display;
    const auto found =
        read_property(display, DefaultRootWindow(display), "_NET_NUMBER_OF_DESKTOPS", XA_CARDINAL, 1);
    return found.empty() ? 0 : static_cast<std::uint32_t>(found.front());
}

// Translating the window's own (0,0) into root coordinates gives its inside origin even when a
// window manager has put it in a frame. The width and height from the attributes exclude the
// border. If either call fails, it throws.
platform::AppWindowRect X11Desktop::area(std::uint64_t window) {
    Display* display = connection_->display;
    XWindowAttributes attributes{};
    int x = 0;
    int y = 0;
    Window child = None;
    if (!::XGetWindowAttributes(display, window, &attributes) ||
        !::XTranslateCoordinates(display, window, DefaultRootWindow(display), 0, 0, &x, &y, &child))
        throw std::runtime_error("the window is gone");
    return {x, y, attributes.width, attributes.height};
}

}  // namespace kelvaris::contract
