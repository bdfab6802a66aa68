// Monitors as the test sets them.
#pragma once

#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "shell/monitors.hpp"

namespace kelvaris::testing {

// Returns the monitor list and cursor position the test set, each under one mutex, so a test
// thread can change them while the code under test reads them.
class FakeMonitors final : public shell::Monitors {
  public:
    explicit FakeMonitors(std::vector<shell::Monitor> monitors = {}) : monitors_(std::move(monitors)) {}
    // Returns a copy, so a later set() leaves a list that was already returned unchanged.
    std::vector<shell::Monitor> monitors() override {
        std::lock_guard lock(mutex_);
        return monitors_;
    }
    // Empty until set_cursor gives a point, and empty again after set_cursor(std::nullopt).
    std::optional<shell::CursorPoint> cursor() override {
        std::lock_guard lock(mutex_);
        return cursor_;
    }
    void set_cursor(std::optional<shell::CursorPoint> at) {
        std::lock_guard lock(mutex_);
        cursor_ = at;
    }
    void set(std::vector<shell::Monitor> monitors) {
        std::lock_guard lock(mutex_);
        monitors_ = std::move(monitors);
    }

  private:
    std::mutex mutex_;
    std::vector<shell::Monitor> monitors_;
    std::optional<shell::CursorPoint> cursor_;
};

}  // namespace kelvaris::testing
