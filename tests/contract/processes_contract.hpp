// What every platform::Processes must do. The environment gives:
//   platform::Processes& processes();
//   Child start_child();
//       a process of the case's own, asleep, and the name and executable a listing must show for it
//   Child start_hidden_child();
//       the same, but one whose executable the system does not name (another user's): no exe, and
//       the system's short name as its name
//   Child start_execing_child();
//       a process of the case's own that runs one program until `exec_child` has it run another
//   Child exec_child(std::uint32_t pid);
//       has that process run the other program (same id, same start, same short name) and, once it
//       does, gives the name and executable a listing must show for it now
//   std::uint32_t ended_pid();
//       the id of a process of the case's own that has ended and been collected
//   ChildState settled(std::uint32_t pid);
//       a child's state once it has settled after what was sent to it: asleep (running), stopped
//       or ended; waits with a deadline only a failure reaches
//   std::unique_ptr<platform::Processes> unlistable();
//       a backend whose list of processes cannot be read
// The environment acts on nothing but its own children, and ends them all when the case ends.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "contract/contract.hpp"
#include "platform/processes.hpp"

namespace kelvaris::contract {

struct Child {
    std::uint32_t pid = 0;
    std::string name;
    std::optional<std::string> exe;
};

enum class ChildState { running, stopped, ended, unsettled };

inline std::ostream& operator<<(std::ostream& out, ChildState state) {
    constexpr const char* kNames[] = {"running", "stopped", "ended", "unsettled"};
    return out << kNames[static_cast<int>(state)];
}

inline constexpr const char* kNoSuchProcess = "No such process";
inline constexpr const char* kNoLongerTheOne = "the process is no longer the one that was examined";

// The entry with this id in a listing, if there is one.
inline std::optional<platform::ProcessEntry> entry_of(const std::vector<platform::ProcessEntry>& entries,
                                                      std::uint32_t pid) {
    std::optional<platform::ProcessEntry> found;
    for (const auto& entry : entries) {
        if (entry.pid != pid) continue;
        EXPECT_FALSE(found) << "pid " << pid << " listed twice";
        found = entry;
    }
    return found;
}

template <class Environment>
class ProcessesContract : public ContractTest<Environment> {
  protected:
    platform::Processes& processes() { return this->env_.processes(); }

    std::vector<platform::ProcessEntry> listing() {
        auto entries = processes().list();
        EXPECT_TRUE(entries) << entries.error();
        return entries ? std::move(*entries) : std::vector<platform::ProcessEntry>{};
    }

    std::optional<std::uint64_t> start_of(std::uint32_t pid) {
        const std::uint32_t pids[] = {pid};
        return processes().start_times(pids).at(0);
    }

    // The three actions, each with the signal its failure texts name.
    struct Act {
        const char* signal;
        Expected<void, std::string> (platform::Processes::*call)(std::uint32_t, std::uint64_t);
    };
    static constexpr Act kActs[] = {{"SIGSTOP", &platform::Processes::suspend},
                                    {"SIGCONT", &platform::Processes::resume},
                                    {"SIGKILL", &platform::Processes::terminate}};

    static std::string failure(const char* signal, std::uint32_t pid, const char* why) {
        return std::string(signal) + "(" + std::to_string(pid) + "): " + why;
    }
    static std::string outcome(const Expected<void, std::string>& result) {
        return result ? "ok" : result.error();
    }
};

TYPED_TEST_SUITE_P(ProcessesContract);

TYPED_TEST_P(ProcessesContract, AStartedProcessIsListedWithItsExecutableNameAndStart) {
    const Child children[] = {this->env_.start_child(), this->env_.start_hidden_child()};
    const auto first = this->listing();
    for (const auto& child : children) {
        const auto entry = entry_of(first, child.pid);
        ASSERT_TRUE(entry) << "pid " << child.pid << " is not listed";
        EXPECT_EQ(entry->name, child.name);
        EXPECT_EQ(entry->exe, child.exe);
        EXPECT_EQ(std::optional(entry->start), this->start_of(child.pid));
        // The same start for the process's whole life, listing after listing.
        EXPECT_EQ(entry_of(this->listing(), child.pid), entry);
    }
}

TYPED_TEST_P(ProcessesContract, AProcessThatRunsAnotherProgramIsListedWithItByTheNextListing) {
    const auto before = this->env_.start_execing_child();
    const auto first = entry_of(this->listing(), before.pid);
    ASSERT_TRUE(first) << "pid " << before.pid << " is not listed";
    EXPECT_EQ(first->name, before.name);
    EXPECT_EQ(first->exe, before.exe);
    const auto after = this->env_.exec_child(before.pid);
    ASSERT_NE(after.exe, before.exe);
    const auto second = entry_of(this->listing(), before.pid);
    ASSERT_TRUE(second) << "pid " << before.pid << " is not listed after it ran another program";
    EXPECT_EQ(second->name, after.name);
    EXPECT_EQ(second->exe, after.exe);
    EXPECT_EQ(second->start, first->start);
}

TYPED_TEST_P(ProcessesContract, TheCallingProcessIsListedUnderItsOwnId) {
    const auto own = this->processes().own_pid();
    const auto entry = entry_of(this->listing(), own);
    ASSERT_TRUE(entry) << "own pid " << own << " is not listed";
    EXPECT_FALSE(entry->name.empty());
    EXPECT_EQ(std::optional(entry->start), this->start_of(own));
}

TYPED_TEST_P(ProcessesContract, StartTimesAnswerForEachIdAskedInItsOrder) {
    const auto one = this->env_.start_child();
    const auto two = this->env_.start_child();
    const auto gone = this->env_.ended_pid();
    const auto starts =
        this->processes().start_times(std::vector<std::uint32_t>{two.pid, gone, one.pid, 0, one.pid});
    const auto listed = this->listing();
    const auto start = [&](std::uint32_t pid) { return std::optional(entry_of(listed, pid).value().start); };
    const std::vector<std::optional<std::uint64_t>> expected = {start(two.pid), std::nullopt, start(one.pid),
                                                                std::nullopt, start(one.pid)};
    EXPECT_EQ(starts, expected);
    EXPECT_TRUE(this->processes().start_times({}).empty());
}

TYPED_TEST_P(ProcessesContract, SuspendStopsTheProcessAndResumeLetsItRunAgain) {
    const auto child = this->env_.start_child();
    const auto start = this->start_of(child.pid).value();
    // Twice each: a stopped process stays stopped, a running one runs on.
    for (int round = 0; round < 2; ++round) {
        EXPECT_EQ(this->outcome(this->processes().suspend(child.pid, start)), "ok");
        EXPECT_EQ(this->env_.settled(child.pid), ChildState::stopped);
    }
    // Stopped, it is still listed, with the same start.
    const auto entry = entry_of(this->listing(), child.pid);
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->start, start);
    for (int round = 0; round < 2; ++round) {
        EXPECT_EQ(this->outcome(this->processes().resume(child.pid, start)), "ok");
        EXPECT_EQ(this->env_.settled(child.pid), ChildState::running);
    }
    EXPECT_EQ(this->start_of(child.pid), start);
}

TYPED_TEST_P(ProcessesContract, TerminateEndsTheProcessSuspendedOrNot) {
    for (const bool suspended : {false, true}) {
        const auto child = this->env_.start_child();
        const auto start = this->start_of(child.pid).value();
        if (suspended) {
            ASSERT_EQ(this->outcome(this->processes().suspend(child.pid, start)), "ok");
            ASSERT_EQ(this->env_.settled(child.pid), ChildState::stopped);
        }
        EXPECT_EQ(this->outcome(this->processes().terminate(child.pid, start)), "ok") << suspended;
        EXPECT_EQ(this->env_.settled(child.pid), ChildState::ended) << suspended;
        // Ended is ended, whether or not its parent has collected it yet.
        EXPECT_FALSE(entry_of(this->listing(), child.pid)) << suspended;
        EXPECT_EQ(this->start_of(child.pid), std::nullopt) << suspended;
        EXPECT_EQ(this->outcome(this->processes().resume(child.pid, start)),
                  this->failure("SIGCONT", child.pid, kNoSuchProcess));
    }
}

TYPED_TEST_P(ProcessesContract, AStaleStartIsRefusedAndTheProcessLeftAlone) {
    const auto child = this->env_.start_child();
    const auto start = this->start_of(child.pid).value();
    const auto check_refused = [&] {
        for (const std::uint64_t stale : {start + 1, start - 1}) {
            for (const auto& act : this->kActs) {
                EXPECT_EQ(this->outcome((this->processes().*act.call)(child.pid, stale)),
                          this->failure(act.signal, child.pid, kNoLongerTheOne))
                    << act.signal << " with start " << stale;
            }
        }
    };
    // Running, it neither stops nor ends; stopped, it neither runs nor ends.
    check_refused();
    EXPECT_EQ(this->env_.settled(child.pid), ChildState::running);
    ASSERT_EQ(this->outcome(this->processes().suspend(child.pid, start)), "ok");
    ASSERT_EQ(this->env_.settled(child.pid), ChildState::stopped);
    check_refused();
    EXPECT_EQ(this->env_.settled(child.pid), ChildState::stopped);
    EXPECT_EQ(this->start_of(child.pid), start);
}

TYPED_TEST_P(ProcessesContract, AnIdWithoutAProcessIsRefused) {
    // An ended child's id, no process's (0 would name the caller's process group to kill()), and
    // ids beyond any the system gives.
    const std::uint32_t absent[] = {this->env_.ended_pid(), 0, 0x7fffffff, 0x80000000, 0xffffffff};
    const auto listed = this->listing();
    for (const auto pid : absent) {
        EXPECT_FALSE(entry_of(listed, pid)) << pid;
        EXPECT_EQ(this->start_of(pid), std::nullopt) << pid;
        for (const auto& act : this->kActs) {
            EXPECT_EQ(this->outcome((this->processes().*act.call)(pid, 1)),
                      this->failure(act.signal, pid, kNoSuchProcess));
        }
    }
}

TYPED_TEST_P(ProcessesContract, AListThatCannotBeReadFailsRatherThanComingBackEmpty) {
    const auto unlistable = this->env_.unlistable();
    const auto entries = unlistable->list();
    ASSERT_FALSE(entries) << entries->size() << " entries";
    EXPECT_FALSE(entries.error().empty());
}

TYPED_TEST_P(ProcessesContract, AnyThreadMayCall) {
    const auto child = this->env_.start_child();
    const auto start = this->start_of(child.pid).value();
    std::vector<std::jthread> threads;
    for (int i = 0; i < 4; ++i) {
        threads.emplace_back([&] {
            for (int round = 0; round < 10; ++round) {
                const auto entries = this->processes().list();
                ASSERT_TRUE(entries) << entries.error();
                const auto entry = entry_of(*entries, child.pid);
                ASSERT_TRUE(entry);
                EXPECT_EQ(entry->start, start);
                EXPECT_EQ(this->start_of(child.pid), start);
            }
        });
    }
    for (int round = 0; round < 10; ++round) {
        EXPECT_EQ(this->outcome(this->processes().suspend(child.pid, start)), "ok");
        EXPECT_EQ(this->outcome(this->processes().resume(child.pid, start)), "ok");
    }
    threads.clear();
    EXPECT_EQ(this->env_.settled(child.pid), ChildState::running);
}

REGISTER_TYPED_TEST_SUITE_P(ProcessesContract, AStartedProcessIsListedWithItsExecutableNameAndStart,
                            AProcessThatRunsAnotherProgramIsListedWithItByTheNextListing,
                            TheCallingProcessIsListedUnderItsOwnId, StartTimesAnswerForEachIdAskedInItsOrder,
                            SuspendStopsTheProcessAndResumeLetsItRunAgain,
                            TerminateEndsTheProcessSuspendedOrNot, AStaleStartIsRefusedAndTheProcessLeftAlone,
                            AnIdWithoutAProcessIsRefused, AListThatCannotBeReadFailsRatherThanComingBackEmpty,
                            AnyThreadMayCall);

}  // namespace kelvaris::contract
