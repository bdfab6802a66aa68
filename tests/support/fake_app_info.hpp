// Application names and icons as a test sets them, by executable path.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "platform/app_info.hpp"

namespace kelvaris::testing {

// Answers name and icon lookups from maps that a test fills, keyed by the exact executable path
// string; every member takes one mutex, so the test and the code under test may call from
// different threads.
class FakeAppInfo final : public platform::AppInfo {
  public:
    // A later call for the same path replaces the earlier name.
    void set_name(const std::string& exe, std::string name) {
        std::lock_guard lock(mutex_);
        names_[exe] = std::move(name);
    }
    void set_icon(const std::string& exe, platform::RgbaImage icon) {
        std::lock_guard lock(mutex_);
        icons_[exe] = std::move(icon);
    }
    // Counts icon lookups only, those that found nothing included; name lookups are not counted.
    int icon_reads() const {
        std::lock_guard lock(mutex_);
        return icon_reads_;
    }

    std::optional<std::string> name(const std::string& exe) override {
        std::lock_guard lock(mutex_);
        const auto found = names_.find(exe);
        return found == names_.end() ? std::nullopt : std::optional(found->second);
    }
    // The count goes up before the search, so an unknown path still counts as a read.
    std::optional<platform::RgbaImage> icon(const std::string& exe) override {
        std::lock_guard lock(mutex_);
        ++icon_reads_;
        const auto found = icons_.find(exe);
        return found == icons_.end() ? std::nullopt : std::optional(found->second);
    }

  private:
    // Mutable so that the const icon_reads can lock it.
    mutable std::mutex mutex_;
    std::map<std::string, std::string> names_;
    std::map<std::string, platform::RgbaImage> icons_;
    int icon_reads_ = 0;
};

}  // namespace kelvaris::testing
