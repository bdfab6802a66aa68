// Test helpers around the file layer's disk hook: run code at a chosen step, or make a step
// fail with an errno value, and list what a folder holds.
#pragma once

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "krvault/io.hpp"

namespace krvault::testing {

// Installs a function as the disk hook for the lifetime of the object: either one that sees
// every event, before and after each step, or one that is asked before each step only, with
// the step and its path (empty for a step on an open file or folder).
class ScopedDiskHook {
  public:
    using EventFn = std::function<int(const DiskEvent& event)>;
    using Fn = std::function<int(DiskStep step, std::string_view path)>;

    explicit ScopedDiskHook(EventFn fn) {
        current() = std::move(fn);
        set_disk_hook(&trampoline);
    }
    explicit ScopedDiskHook(Fn fn)
        : ScopedDiskHook(EventFn([fn = std::move(fn)](const DiskEvent& event) {
              return event.after ? 0 : fn(event.step, text(event.path));
          })) {}
    ~ScopedDiskHook() {
        set_disk_hook(nullptr);
        current() = nullptr;
    }
    ScopedDiskHook(const ScopedDiskHook&) = delete;
    ScopedDiskHook& operator=(const ScopedDiskHook&) = delete;

    static std::string_view text(const char* path) {
        return path == nullptr ? std::string_view{} : std::string_view(path);
    }

  private:
    static EventFn& current() {
        static EventFn fn;
        return fn;
    }
    static int trampoline(const DiskEvent& event) {
        const EventFn& fn = current();
        return fn ? fn(event) : 0;
    }
};

// Fails a step with `error`: the matching calls from number `skip` + 1 on, `count` of them.
// A step matches when it is `step` and its path, or the existing name of a link or rename,
// contains `path_part` (any path when empty; steps on an open file have no path).
struct Injection {
    DiskStep step;
    std::string path_part;
    int error;
    int skip = 0;
    int count = 1;
};

class ScopedInjection {
  public:
    explicit ScopedInjection(std::vector<Injection> rules)
        : rules_(std::move(rules)),
          seen_(rules_.size(), 0),
          hook_(ScopedDiskHook::EventFn([this](const DiskEvent& event) {
              if (event.after) return 0;
              const std::string_view path = ScopedDiskHook::text(event.path);
              const std::string_view from = ScopedDiskHook::text(event.from);
              for (std::size_t i = 0; i < rules_.size(); ++i) {
                  const Injection& rule = rules_[i];
                  if (event.step != rule.step) continue;
                  if (!rule.path_part.empty() && path.find(rule.path_part) == std::string_view::npos &&
                      from.find(rule.path_part) == std::string_view::npos)
                      continue;
                  const int seen = seen_[i]++;
                  if (seen >= rule.skip && seen < rule.skip + rule.count) return rule.error;
              }
              return 0;
          })) {}
    explicit ScopedInjection(Injection rule) : ScopedInjection(std::vector<Injection>{std::move(rule)}) {}

    // How many steps the rule matched.
    int matches(std::size_t rule = 0) const { return seen_[rule]; }

  private:
    std::vector<Injection> rules_;
    std::vector<int> seen_;
    ScopedDiskHook hook_;
};

// The names in a folder, sorted.
inline std::vector<std::string> names_in(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace krvault::testing
