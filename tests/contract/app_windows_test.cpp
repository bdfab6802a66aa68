// The app-windows contract on the fake, and on the X11 backend with real programs (x11_program)
// under a window manager (the Session cases run under session_contract.sh with openbox). The X11
// environment waits, within a generous deadline, until the window manager shows each window as
// the case asked, reading the same display over a connection of its own.
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "contract/app_windows_contract.hpp"
#include "contract/x11_programs.hpp"
#include "platform/linux/x11_app_windows.hpp"
#include "support/eventually.hpp"
#include "support/fake_app_windows.hpp"

namespace kelvaris::contract {

// Windows are what the environment says they are.
class FakeAppWindowsEnvironment {
  public:
    // Without frames, the rectangle found is exactly the window's area.
    static constexpr bool draws_frames = false;

    platform::AppWindows& app_windows() { return windows_; }
    // Pids are plain counters starting at 40000; no process is started.
    std::uint32_t start_program() { return next_pid_++; }

    // `show_claiming` ignores the claimed pid, so the window belongs to its maker. `show_owned`
    // adds the window invisible, so it is never published.
    std::uint64_t show(std::uint32_t pid, int width, int height) { return add(pid, width, height, true); }
    std::uint64_t show_owned(std::uint32_t pid, std::uint64_t, int width, int height) {
        return add(pid, width, height, false);
    }
    std::uint64_t show_claiming(std::uint32_t pid, std::uint32_t, int width, int height) {
        return add(pid, width, height, true);
    }
    // Withdrawing, minimising and moving to another workspace all just mark the window invisible.
    // A window already shown stays shown when it is moved to every workspace.
    void withdraw(std::uint32_t, std::uint64_t window) { hide(window); }
    void minimise(std::uint32_t, std::uint64_t window) { hide(window); }
    void move_to_other_workspace(std::uint32_t, std::uint64_t window) { hide(window); }
    void move_to_every_workspace(std::uint32_t, std::uint64_t) {}
    platform::AppWindowRect area(std::uint64_t window) {
        std::lock_guard lock(mutex_);
        // `at` throws for an unknown id, including a window the remaking thread has already
        // erased.
        return shown_.at(window).rect;
    }

    // Each pass publishes the new window once in `add`, then erases it and publishes again. The
    // two steps take the lock separately, so readers can see the window in between.
    void keep_remaking_windows(std::uint32_t pid) {
        remaking_.emplace_back([this, pid](std::stop_token stop) {
            while (!stop.stop_requested()) {
                const auto window = add(pid, 200, 150, true);
                std::lock_guard lock(mutex_);
                shown_.erase(window);
                publish();
            }
        });
    }

  private:
    struct Window {
        std::uint32_t pid = 0;
        platform::AppWindowRect rect;
        bool visible = false;
    };

    // Positions cycle every 16 ids in steps of 20: id 17 gives an offset of 20, placing the window
    // at 120, 100.
    std::uint64_t add(std::uint32_t pid, int width, int height, bool visible) {
        std::lock_guard lock(mutex_);
        const auto id = next_window_++;
        const auto offset = static_cast<std::int32_t>(id % 16) * 20;
        shown_[id] = {pid, {100 + offset, 80 + offset, width, height}, visible};
        publish();
        return id;
    }
    void hide(std::uint64_t window) {
        std::lock_guard lock(mutex_);
        shown_.at(window).visible = false;
        publish();
    }
    // The windows in the order shown.
    void publish() {
        std::vector<testing::FakeAppWindows::Placed> visible;
        for (const auto& [id, window] : shown_) {
            if (window.visible) visible.emplace_back(window.pid, window.rect);
        }
        windows_.set_all(std::move(visible));
    }

    testing::FakeAppWindows windows_;
    std::mutex mutex_;
    std::map<std::uint64_t, Window> shown_;
    // Starting pid for the fake programs; it only needs to differ from the pids the contract cases
    // use on purpose.
    std::uint32_t next_pid_ = 40000;
    std::uint64_t next_window_ = 1;
    std::vector<std::jthread> remaking_;  // stopped first, while the rest is still there
};

// Real programs on the session's display, under its window manager.
class SessionX11AppWindowsEnvironment {
  public:
    static constexpr bool draws_frames = true;  // openbox's title bar and border

    platform::AppWindows& app_windows() { return *windows_; }

    // Each program is kept, keyed by its pid, for the environment's lifetime.
    std::uint32_t start_program() {
        auto program = std::make_unique<X11Program>(KELVARIS_X11_PROGRAM);
        const auto pid = program->pid();
        programs_[pid] = std::move(program);
        return pid;
    }

    std::uint64_t show(std::uint32_t pid, int width, int height) {
        return shown(ask(pid, "show " + std::to_string(width) + " " + std::to_string(height)));
    }
    std::uint64_t show_owned(std::uint32_t pid, std::uint64_t owner, int width, int height) {
        return shown(ask(pid, "show-owned " + std::to_string(owner) + " " + std::to_string(width) + " " +
                                  std::to_string(height)));
    }
    std::uint64_t show_claiming(std::uint32_t pid, std::uint32_t claimed, int width, int height) {
        return shown(ask(pid, "show-claiming " + std::to_string(claimed) + " " + std::to_string(width) + " " +
                                  std::to_string(height)));
    }
    // Waits until the window manager neither manages the window nor keeps it viewable.
    void withdraw(std::uint32_t pid, std::uint64_t window) {
        ask(pid, "withdraw " + std::to_string(window));
        wait_until("withdrawn", [&] { return !desktop_.managed(window) && !desktop_.viewable(window); });
    }
    void minimise(std::uint32_t pid, std::uint64_t window) {
        ask(pid, "minimise " + std::to_string(window));
        wait_until("minimised", [&] { return desktop_.has_state(window, "_NET_WM_STATE_HIDDEN"); });
    }
    // Moves the window to the next workspace, wrapping around: with 4 workspaces and the current
    // one at 3, it goes to 0.
    void move_to_other_workspace(std::uint32_t pid, std::uint64_t window) {
        const auto count = desktop_.workspaces();
        if (count < 2) throw std::runtime_error("the window manager has a single workspace");
        const auto other = (desktop_.current_workspace() + 1) % count;
        ask(pid, "to-workspace " + std::to_string(window) + " " + std::to_string(other));
        wait_until("on workspace " + std::to_string(other),
                   [&] { return desktop_.workspace(window) == other; });
    }
    void move_to_every_workspace(std::uint32_t pid, std::uint64_t window) {
        // Under EWMH, 0xFFFFFFFF as a window's desktop means it is on all desktops.
        ask(pid, "to-workspace " + std::to_string(window) + " 4294967295");
        wait_until("on every workspace", [&] { return desktop_.workspace(window) == 0xFFFFFFFFu; });
    }
    platform::AppWindowRect area(std::uint64_t window) { return desktop_.area(window); }

    // The command is not waited on; the program keeps remaking windows on its own.
    void keep_remaking_windows(std::uint32_t pid) { ask(pid, "remake"); }

  private:
    // Only an answer of "window <id>" or "ok" is accepted; any other answer throws and fails the
    // case.
    std::string ask(std::uint32_t pid, const std::string& command) {
        const auto answer = programs_.at(pid)->ask(command);
        if (!answer.starts_with("window ") && answer != "ok")
            throw std::runtime_error(command + " was answered " + answer);
        return answer;
    }

    // Once the window manager has taken the window and shows it.
    std::uint64_t shown(const std::string& answer) {
        // The id is read from after the first space, so "window 4194305" gives 4194305.
        const auto window = std::stoull(answer.substr(answer.find(' ') + 1));
        wait_until("shown", [&] { return desktop_.managed(window) && desktop_.viewable(window); });
        return window;
    }

    template <class Condition>
    void wait_until(const std::string& what, Condition condition) {
        // If the condition does not hold within `eventually`'s deadline, the case fails with what
        // was awaited.
        if (!testing::eventually(condition))
            throw std::runtime_error("the window manager never showed the window " + what);
    }

    X11Desktop desktop_;
    std::map<std::uint32_t, std::unique_ptr<X11Program>> programs_;
    std::shared_ptr<platform::AppWindows> windows_ = platform::x11::make_app_windows();
};

using Backends = ::testing::Types<FakeAppWindowsEnvironment>;
// The default run covers only the fake.
INSTANTIATE_TYPED_TEST_SUITE_P(AppWindows, AppWindowsContract, Backends);

using SessionBackends = ::testing::Types<SessionX11AppWindowsEnvironment>;
// The X11 backend gets its own instance name, so the session cases can be picked out when run
// under a window manager.
INSTANTIATE_TYPED_TEST_SUITE_P(SessionAppWindows, AppWindowsContract, SessionBackends);

}  // namespace kelvaris::contract
