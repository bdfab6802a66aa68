// Processes as a test scripts them: a table of entries, each running, suspended or ended, with
// every action recorded and failures injected per action and pid.
#pragma once

#include <algorithm>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/processes.hpp"

namespace kelvaris::testing {

class FakeProcesses final : public platform::Processes {
  public:
    enum class Action { suspend, resume, terminate };
    struct Sent {
        Action action;
        std::uint32_t pid;
        bool operator==(const Sent&) const = default;
    };

    // ---- the test's side
    void add(std::uint32_t pid, std::string name, std::optional<std::string> exe,
             std::uint64_t start = 1000) {
        std::lock_guard lock(mutex_);
        // Replaces any entry with this pid, and the process starts out running. `start` is the
        // start time that suspend, resume and terminate must pass back exactly.
        table_[pid] = Process{platform::ProcessEntry{pid, std::move(name), std::move(exe), start}, false};
    }
    // The process ends.
    void end(std::uint32_t pid) {
        std::lock_guard lock(mutex_);
        // Later actions on this pid fail with "No such process", and start_times gives nullopt for
        // it.
        table_.erase(pid);
    }
    // The process ends and its id goes to a new process, running, with another start.
    void restart_as(std::uint32_t pid, std::uint64_t new_start) {
        std::lock_guard lock(mutex_);
        // Does nothing for a pid that is not in the table. Actions that still pass the old start
        // fail with "the process is no longer the one that was examined".
        if (auto found = table_.find(pid); found != table_.end()) {
            found->second.entry.start = new_start;
            found->second.suspended = false;
        }
    }
    bool suspended(std::uint32_t pid) const {
        std::lock_guard lock(mutex_);
        const auto found = table_.find(pid);
        return found != table_.end() && found->second.suspended;
    }
    bool running(std::uint32_t pid) const {
        std::lock_guard lock(mutex_);
        // Also true for a suspended process, because suspending keeps the entry in the table.
        return table_.contains(pid);
    }
    // The next actions of this kind on this pid fail with the text (until `succeed`).
    void fail(Action action, std::uint32_t pid, std::string text = "Operation not permitted") {
        std::lock_guard lock(mutex_);
        // The failure stays until succeed(). act puts the signal and pid in front of the text:
        // fail(Action::suspend, 7) makes suspend give "SIGSTOP(7): Operation not permitted".
        failures_[{action, pid}] = std::move(text);
    }
    void succeed(Action action, std::uint32_t pid) {
        std::lock_guard lock(mutex_);
        failures_.erase({action, pid});
    }
    // Listings fail with this text until called with none.
    void fail_listing(std::optional<std::string> text) {
        std::lock_guard lock(mutex_);
        // Keeps list() failing until fail_listing is called with std::nullopt.
        listing_failure_ = std::move(text);
    }
    std::vector<Sent> sent() const {
        std::lock_guard lock(mutex_);
        return sent_;
    }
    void clear_sent() {
        std::lock_guard lock(mutex_);
        sent_.clear();
    }
    int listings() const {
        std::lock_guard lock(mutex_);
        return listings_;
    }
    void set_own_pid(std::uint32_t pid) {
        std::lock_guard lock(mutex_);
        own_pid_ = pid;
    }

    // ---- Processes
    Expected<std::vector<platform::ProcessEntry>, std::string> list() override {
        std::lock_guard lock(mutex_);
        // Counted before the failure check, so listings that fail are counted too.
        ++listings_;
        if (listing_failure_) return unexpected(*listing_failure_);
        std::vector<platform::ProcessEntry> entries;
        // The table is a map, so entries come out in ascending pid order.
        for (const auto& [pid, process] : table_) entries.push_back(process.entry);
        return entries;
    }
    std::vector<std::optional<std::uint64_t>> start_times(std::span<const std::uint32_t> pids) override {
        std::lock_guard lock(mutex_);
        std::vector<std::optional<std::uint64_t>> starts;
        for (const auto pid : pids) {
            const auto found = table_.find(pid);
            // Gives one result for each pid asked about, in the same order, with nullopt for a pid
            // that is not in the table.
            starts.push_back(found == table_.end() ? std::nullopt : std::optional(found->second.entry.start));
        }
        return starts;
    }
    Expected<void, std::string> suspend(std::uint32_t pid, std::uint64_t start) override {
        return act(Action::suspend, "SIGSTOP", pid, start);
    }
    Expected<void, std::string> resume(std::uint32_t pid, std::uint64_t start) override {
        return act(Action::resume, "SIGCONT", pid, start);
    }
    Expected<void, std::string> terminate(std::uint32_t pid, std::uint64_t start) override {
        return act(Action::terminate, "SIGKILL", pid, start);
    }
    // 4242 unless set_own_pid set another pid.
    std::uint32_t own_pid() override {
        std::lock_guard lock(mutex_);
        return own_pid_;
    }

  private:
    struct Process {
        platform::ProcessEntry entry;
        bool suspended = false;
    };

    // Does the work for suspend, resume and terminate. Each refusal returns an error and leaves
    // both the table and sent_ unchanged.
    Expected<void, std::string> act(Action action, const char* signal, std::uint32_t pid,
                                    std::uint64_t start) {
        std::lock_guard lock(mutex_);
        const auto text = [&](const std::string& why) {
            return std::string(signal) + "(" + std::to_string(pid) + "): " + why;
        };
        // The injected failure is checked first, so it takes precedence even when the pid has
        // ended or the start does not match.
        if (auto failing = failures_.find({action, pid}); failing != failures_.end())
            return unexpected(text(failing->second));
        const auto found = table_.find(pid);
        if (found == table_.end()) return unexpected(text("No such process"));
        // Stops an action aimed at a pid that restart_as gave to a new process.
        if (found->second.entry.start != start)
            return unexpected(text("the process is no longer the one that was examined"));
        // Only actions that succeed are recorded, and suspending a process that is already
        // suspended still succeeds and is recorded.
        sent_.push_back({action, pid});
        switch (action) {
            case Action::suspend:
                found->second.suspended = true;
                break;
            case Action::resume:
                found->second.suspended = false;
                break;
            case Action::terminate:
                // Removes the entry, so running() and suspended() are false from here on.
                table_.erase(found);
                break;
        }
        return {};
    }

    mutable std::mutex mutex_;
    std::map<std::uint32_t, Process> table_;
    // Keyed by action and pid, so a failure set for suspend leaves resume and terminate on the
    // same pid unaffected.
    std::map<std::pair<Action, std::uint32_t>, std::string> failures_;
    std::optional<std::string> listing_failure_;
    std::vector<Sent> sent_;
    int listings_ = 0;
    std::uint32_t own_pid_ = 4242;
};

}  // namespace kelvaris::testing
