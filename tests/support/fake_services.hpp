// Small fakes of the shell's and the system's services: each records its calls, answers what
// the test arranged, and fails when told to.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/autostart.hpp"
#include "platform/context_menu.hpp"
#include "platform/idle.hpp"
#include "platform/os_verifier.hpp"
#include "platform/session_locker.hpp"
#include "shell/dialogs.hpp"
#include "shell/opener.hpp"

namespace kelvaris::testing {

// A failure a fake gives when the test set one.
class Failing {
  public:
    void fail(std::string text = "fake failure") {
        std::lock_guard lock(mutex_);
        failure_ = std::move(text);
    }
    void succeed() {
        std::lock_guard lock(mutex_);
        failure_.reset();
    }

  protected:
    std::optional<std::string> failure() const {
        std::lock_guard lock(mutex_);
        return failure_;
    }
    mutable std::mutex mutex_;

  private:
    std::optional<std::string> failure_;
};

class FakeOsVerifier final : public platform::OsVerifier, public Failing {
  public:
    std::string label() override { return "System password"; }
    std::string kind() override { return "fake"; }
    bool probe() override {
        std::lock_guard lock(mutex_);
        ++probes;
        return available;
    }
    Expected<bool, std::string> verify(std::string_view window_label, std::string_view message) override {
        {
            std::lock_guard lock(mutex_);
            prompts.push_back({std::string(window_label), std::string(message)});
        }
        if (auto failed = failure()) return unexpected(*failed);
        std::unique_lock lock(mutex_);
        ++open_;
        released_.wait(lock, [this] { return !held_; });
        --open_;
        if (!available) return unexpected(std::string("the system check is not available"));
        return verified;
    }

    // From hold_prompts() to release_prompts() every prompt stays open, as a user who has not
    // answered yet; open_prompts() counts those waiting.
    void hold_prompts() {
        std::lock_guard lock(mutex_);
        held_ = true;
    }
    void release_prompts() {
        {
            std::lock_guard lock(mutex_);
            held_ = false;
        }
        released_.notify_all();
    }
    int open_prompts() const {
        std::lock_guard lock(mutex_);
        return open_;
    }

    bool available = false;
    bool verified = true;
    int probes = 0;
    std::vector<std::pair<std::string, std::string>> prompts;  // window label, message

  private:
    std::condition_variable released_;
    bool held_ = false;
    int open_ = 0;
};

class FakeDialogs final : public shell::Dialogs, public Failing {
  public:
    Expected<std::vector<std::filesystem::path>, std::string> pick(const shell::OpenDialog& dialog) override {
        if (auto failed = failure()) return unexpected(*failed);
        std::lock_guard lock(mutex_);
        opened.push_back(dialog);
        started_in.push_back(dialog.start_dir.value_or(home));
        if (picks.empty()) return std::vector<std::filesystem::path>{};
        auto answer = std::move(picks.front());
        picks.pop_front();
        return answer;
    }
    Expected<std::optional<std::filesystem::path>, std::string> save_as(
        const shell::SaveDialog& dialog) override {
        if (auto failed = failure()) return unexpected(*failed);
        std::lock_guard lock(mutex_);
        saved.push_back(dialog);
        started_in.push_back(dialog.start_dir.value_or(home));
        if (save_answers.empty()) return std::optional<std::filesystem::path>{};
        auto answer = std::move(save_answers.front());
        save_answers.pop_front();
        return answer;
    }
    Expected<void, std::string> message(const shell::MessageBox& box) override {
        if (auto failed = failure()) return unexpected(*failed);
        std::lock_guard lock(mutex_);
        messages.push_back(box);
        return {};
    }
    // The boxes shown so far, for a test while another thread may still show one.
    std::vector<shell::MessageBox> shown_messages() const {
        std::lock_guard lock(mutex_);
        return messages;
    }

    // Answers in order; with none left the user cancels.
    std::deque<std::vector<std::filesystem::path>> picks;
    std::deque<std::optional<std::filesystem::path>> save_answers;
    std::vector<shell::OpenDialog> opened;
    std::vector<shell::SaveDialog> saved;
    std::vector<shell::MessageBox> messages;
    // The user's home folder, where a file dialog without a folder of its own starts, and the
    // folder each file dialog started in. A choice reaches no list of recent files: the fake
    // keeps none.
    std::filesystem::path home = "/home/user";
    std::vector<std::filesystem::path> started_in;
};

class FakeOpener final : public shell::Opener, public Failing {
  public:
    Expected<void, std::string> open(std::string_view target) override {
        if (auto failed = failure()) return unexpected(*failed);
        std::lock_guard lock(mutex_);
        opened.emplace_back(target);
        return {};
    }
    std::vector<std::string> opened;
};

class FakeAutostart final : public platform::Autostart, public Failing {
  public:
    Expected<void, std::string> enable() override { return set(true); }
    Expected<void, std::string> disable() override { return set(false); }
    Expected<bool, std::string> is_enabled() override {
        if (auto failed = failure()) return unexpected(*failed);
        std::lock_guard lock(mutex_);
        return enabled;
    }
    bool enabled = false;
    int switches = 0;

  private:
    Expected<void, std::string> set(bool on) {
        if (auto failed = failure()) return unexpected(*failed);
        std::lock_guard lock(mutex_);
        enabled = on;
        ++switches;
        return {};
    }
};

class FakeContextMenu final : public platform::ContextMenu, public Failing {
  public:
    // The key tree keeps only the executable it calls; one a command line cannot carry is
    // refused, as every backend refuses it.
    Expected<void, std::string> install(const std::filesystem::path& executable) override {
        if (auto failed = failure()) return unexpected(*failed);
        const std::string& text = executable.native();
        const bool carried = executable.is_absolute() && std::none_of(text.begin(), text.end(), [](char c) {
                                 return static_cast<unsigned char>(c) < 0x20 || c == 0x7f;
                             });
        if (!carried) return unexpected("the program's path cannot go into a command: " + text);
        std::lock_guard lock(mutex_);
        ++installs;
        installed_for = executable;
        return {};
    }
    Expected<void, std::string> remove() override {
        if (auto failed = failure()) return unexpected(*failed);
        std::lock_guard lock(mutex_);
        ++removals;
        installed_for.reset();
        return {};
    }
    std::optional<std::filesystem::path> installed_for;
    int installs = 0;
    int removals = 0;
};

// The desktop's screen locker: counts the requests; fails when told to, as when no locker runs.
class FakeSessionLocker final : public platform::SessionLocker, public Failing {
  public:
    Expected<void, std::string> lock() override {
        if (auto failed = failure()) return unexpected(*failed);
        std::lock_guard lock(mutex_);
        ++locks_;
        return {};
    }
    int locks() const {
        std::lock_guard lock(mutex_);
        return locks_;
    }

  private:
    int locks_ = 0;
};

// The user's idle time as the test sets it; none: the system does not tell.
class FakeIdle final : public platform::Idle {
  public:
    std::optional<std::uint64_t> idle_seconds() override {
        std::lock_guard lock(mutex_);
        return seconds_;
    }
    void set(std::optional<std::uint64_t> seconds) {
        std::lock_guard lock(mutex_);
        seconds_ = seconds;
    }

  private:
    mutable std::mutex mutex_;
    std::optional<std::uint64_t> seconds_ = 0;
};

}  // namespace kelvaris::testing
