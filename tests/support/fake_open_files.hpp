// A stand-in for what other programs hold open: the paths a test says are held.
#pragma once

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <set>

#include "platform/open_files.hpp"

namespace kelvaris::testing {

class FakeOpenFiles final : public platform::OpenFiles {
  public:
    // The paths are kept in a set, so holding one path twice and then releasing it once leaves it
    // not held.
    void hold(const std::filesystem::path& path) {
        std::lock_guard lock(mutex_);
        held_.insert(path);
    }
    void release(const std::filesystem::path& path) {
        std::lock_guard lock(mutex_);
        held_.erase(path);
    }

    // True when some held path starts with every component of folder, compared element by element;
    // the folder itself counts. With folder /a/b, the held path /a/b/c gives true, while /a/bc
    // (the component "bc" is not "b") and /a (it ends before the folder does) give false.
    bool held_open_below(const std::filesystem::path& folder) override {
        std::lock_guard lock(mutex_);
        for (const std::filesystem::path& path : held_) {
            auto [end, at] = std::mismatch(folder.begin(), folder.end(), path.begin(), path.end());
            if (end == folder.end()) return true;
        }
        return false;
    }

  private:
    std::mutex mutex_;
    std::set<std::filesystem::path> held_;
};

}  // namespace kelvaris::testing
