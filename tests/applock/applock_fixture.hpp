// Core on fakes, set up and unlocked, with helpers to give it protected applications and
// running processes, for the tests of app lock.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include "core/challenges.hpp"
#include "core/meta.hpp"
#include "support/app_fixtures.hpp"

namespace kelvaris::testing {

// Protected executables the tests run.
inline constexpr const char* kChat = "/opt/chat/chat";
inline constexpr const char* kMail = "/opt/mail/mail";
inline constexpr const char* kNotes = "/opt/notes/notes";

class AppLockTest : public CommandsOnFakeCoreTest {
  protected:
    // The core is marked set up and unlocked. Two 1024×768 monitors stand side by side, so locking
    // puts up one cover window on each.
    AppLockTest() {
        core_->setup.setup_meta.set(core::Meta{1, 1, std::nullopt, 0});
        core_->unlock.unlocked = true;
        fakes_.monitors->set(
            {shell::Monitor{0, 0, 1024, 768, 1.0, true}, shell::Monitor{1024, 0, 1024, 768, 1.0, false}});
    }

    static core::AppRule rule(std::string id, std::string name, std::string path, bool enabled = true) {
        return core::AppRule{std::move(id), std::move(name), std::move(path), enabled};
    }
    void set_rules(std::vector<core::AppRule> rules) {
        core_->setup.settings.write([&](core::Settings& settings) { settings.apps = std::move(rules); });
    }
    // A process of the executable, named after its file.
    void run(std::uint32_t pid, const std::string& exe, std::uint64_t start = 1000) {
        // The process name is the text after the last '/', so "/opt/chat/chat" gives "chat". The
        // default start of 1000 is the start written in suspended.json records.
        fakes_.processes->add(pid, exe.substr(exe.rfind('/') + 1), exe, start);
    }

    // Only app challenges count here; wake, pause and quit challenges are left out.
    std::vector<core::Challenge> app_challenges() const {
        std::vector<core::Challenge> found;
        for (const auto& [id, challenge] : core_->unlock.challenges.get()) {
            if (challenge.kind.type == core::ChallengeKind::Type::app) found.push_back(challenge);
        }
        return found;
    }
    std::vector<std::string> windows() const {
        // Sorted, so comparisons do not depend on the order in which windows were opened.
        auto labels = fakes_.shell->window_labels();
        std::sort(labels.begin(), labels.end());
        return labels;
    }
    std::string suspended_file() const { return read_file(core_->local_data_dir / "suspended.json"); }
    core::AppLockData state() const {
        // Builds a copy inside state.with that holds just these four fields, for the test to
        // compare.
        return core_->applock.state.with([](const core::AppLockData& data) {
            core::AppLockData copy;
            copy.frozen_apps = data.frozen_apps;
            copy.allowed = data.allowed;
            copy.closed_pids = data.closed_pids;
            copy.warnings = data.warnings;
            return copy;
        });
    }
    int events_named(std::string_view name) const {
        int count = 0;
        // Counts events whose name matches exactly.
        for (const auto& event : fakes_.shell->events()) count += event.event == name ? 1 : 0;
        return count;
    }
};

}  // namespace kelvaris::testing
