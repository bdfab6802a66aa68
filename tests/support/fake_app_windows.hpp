// Other programs' windows as a test places them, by pid.
#pragma once

#include <map>
#include <mutex>
#include <vector>

#include "platform/app_windows.hpp"

namespace kelvaris::testing {

class FakeAppWindows final : public platform::AppWindows {
  public:
    // The visible windows of one process; hidden, owned and other-workspace ones are simply
    // not given.
    void set(std::uint32_t pid, std::vector<platform::AppWindowRect> windows) {
        std::lock_guard lock(mutex_);
        windows_[pid] = std::move(windows);
    }

    std::vector<platform::AppWindowRect> windows_of(std::span<const std::uint32_t> pids) override {
        std::lock_guard lock(mutex_);
        std::vector<platform::AppWindowRect> found;
        for (const auto pid : pids) {
            if (auto it = windows_.find(pid); it != windows_.end())
                found.insert(found.end(), it->second.begin(), it->second.end());
        }
        return found;
    }

  private:
    std::mutex mutex_;
    std::map<std::uint32_t, std::vector<platform::AppWindowRect>> windows_;
};

}  // namespace kelvaris::testing
