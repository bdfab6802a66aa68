// Other programs' windows as a test places them, by pid, in the window manager's order.
#pragma once

#include <algorithm>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/app_windows.hpp"

namespace kelvaris::testing {

class FakeAppWindows final : public platform::AppWindows {
  public:
    using Placed = std::pair<std::uint32_t, platform::AppWindowRect>;  // pid, window

    // The visible windows of one process, in place of those it had; they come after every other
    // window, as windows shown later do. Hidden, owned and other-workspace ones are simply not
    // given.
    void set(std::uint32_t pid, std::vector<platform::AppWindowRect> windows) {
        std::lock_guard lock(mutex_);
        std::erase_if(windows_, [pid](const Placed& placed) { return placed.first == pid; });
        for (const auto& window : windows) windows_.emplace_back(pid, window);
    }

    // Every visible window of every process, in the window manager's order.
    void set_all(std::vector<Placed> windows) {
        std::lock_guard lock(mutex_);
        windows_ = std::move(windows);
    }

    std::vector<platform::AppWindowRect> windows_of(std::span<const std::uint32_t> pids) override {
        std::lock_guard lock(mutex_);
        std::vector<platform::AppWindowRect> found;
        for (const auto& [pid, window] : windows_) {
            if (std::find(pids.begin(), pids.end(), pid) != pids.end()) found.push_back(window);
        }
        return found;
    }

  private:
    std::mutex mutex_;
    std::vector<Placed> windows_;
};

}  // namespace kelvaris::testing
