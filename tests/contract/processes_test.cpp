// The processes contract on the scripted table and on the /proc backend.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "contract/processes_contract.hpp"
#include "platform/linux/proc_processes.hpp"
#include "support/eventually.hpp"
#include "support/fake_processes.hpp"
#include "support/temp_dir.hpp"

extern char** environ;

namespace kelvaris::contract {

// The table holds the test's own process, as a machine's list does, and each child is added to it.
class FakeProcessesEnvironment {
  public:
    FakeProcessesEnvironment() {
        fake_.set_own_pid(kOwnPid);
        fake_.add(kOwnPid, "contract_tests", "/opt/tests/contract_tests", 50);
    }

    platform::Processes& processes() { return fake_; }
    Child start_child() { return add(kSleep); }
    Child start_hidden_child() { return add(std::nullopt); }
    Child start_execing_child() {
        const auto pid = next_pid_++;
        fake_.add(pid, "dash", kShell, kExecingStart);
        return {pid, "dash", kShell};
    }
    Child exec_child(std::uint32_t pid) {
        fake_.add(pid, "sh", kShellNamedCopy, kExecingStart);
        return {pid, "sh", kShellNamedCopy};
    }
    std::uint32_t ended_pid() {
        const auto pid = add(kSleep).pid;
        fake_.end(pid);
        return pid;
    }
    ChildState settled(std::uint32_t pid) const {
        if (fake_.suspended(pid)) return ChildState::stopped;
        return fake_.running(pid) ? ChildState::running : ChildState::ended;
    }
    std::unique_ptr<platform::Processes> unlistable() const {
        auto failing = std::make_unique<testing::FakeProcesses>();
        failing->fail_listing("cannot read /proc: Permission denied");
        return failing;
    }

  private:
    static constexpr std::uint32_t kOwnPid = 4242;
    static constexpr const char* kSleep = "/usr/bin/sleep";
    static constexpr const char* kShell = "/usr/bin/dash";
    static constexpr const char* kShellNamedCopy = "/tmp/case/sh";
    static constexpr std::uint64_t kExecingStart = 90;

    Child add(std::optional<std::string> exe) {
        const auto pid = next_pid_++;
        fake_.add(pid, "sleep", exe, next_start_++);
        return {pid, "sleep", exe};
    }

    testing::FakeProcesses fake_;
    std::uint32_t next_pid_ = 5000;
    std::uint64_t next_start_ = 100;
};

// Each child is a `sleep` started by the case and collected when the case ends. CI runs as root,
// which may read every executable link, so another user's process is played by a child whose
// link the backend is told it may not read. The child that runs another program is the shell
// waiting for a line on its input, which then runs a copy of `sleep` named "sh": the system's
// short name stays "sh" across it, and only the executable tells.
class ProcProcessesEnvironment {
  public:
    ProcProcessesEnvironment() {
        platform::ProcOptions options;
        options.exe_refused = [hidden = hidden_](std::uint32_t pid) {
            std::lock_guard lock(hidden->mutex);
            return hidden->pids.contains(pid);
        };
        processes_ = platform::make_proc_processes(std::move(options));
    }
    ~ProcProcessesEnvironment() {
        for (const auto& [pid, input] : inputs_) ::close(input);
        for (const pid_t child : children_) {
            ::kill(child, SIGKILL);
            ::waitpid(child, nullptr, 0);
        }
    }
    ProcProcessesEnvironment(const ProcProcessesEnvironment&) = delete;
    ProcProcessesEnvironment& operator=(const ProcProcessesEnvironment&) = delete;

    platform::Processes& processes() { return *processes_; }
    Child start_child() {
        const auto pid = spawn();
        return {pid, "sleep", std::filesystem::canonical(kSleep).string()};
    }
    Child start_hidden_child() {
        const auto pid = spawn();
        std::lock_guard lock(hidden_->mutex);
        hidden_->pids.insert(pid);
        return {pid, "sleep", std::nullopt};
    }
    Child start_execing_child() {
        const auto copy = dir_ / "sh";
        std::filesystem::copy_file(kSleep, copy);
        std::filesystem::permissions(copy, std::filesystem::perms::owner_all);
        int pipe[2];
        if (::pipe2(pipe, O_CLOEXEC) != 0) {
            ADD_FAILURE() << "cannot make a pipe";
            return {};
        }
        posix_spawn_file_actions_t actions;
        ::posix_spawn_file_actions_init(&actions);
        ::posix_spawn_file_actions_adddup2(&actions, pipe[0], 0);
        char shell[] = "/bin/sh";
        char command[] = "-c";
        char script[] = "read line; exec \"$0\" 100000";
        std::string copy_path = copy.string();
        char* argv[] = {shell, command, script, copy_path.data(), nullptr};
        pid_t pid = 0;
        const int spawned = ::posix_spawn(&pid, shell, &actions, nullptr, argv, environ);
        ::posix_spawn_file_actions_destroy(&actions);
        ::close(pipe[0]);
        if (spawned != 0) {
            ::close(pipe[1]);
            ADD_FAILURE() << "cannot start " << shell;
            return {};
        }
        children_.push_back(pid);
        inputs_.emplace(static_cast<std::uint32_t>(pid), pipe[1]);
        const auto exe = std::filesystem::canonical(shell);
        return {static_cast<std::uint32_t>(pid), exe.filename().string(), exe.string()};
    }
    Child exec_child(std::uint32_t pid) {
        const auto input = inputs_.extract(pid);
        if (input.empty()) {
            ADD_FAILURE() << "pid " << pid << " waits for no line";
            return {};
        }
        const bool sent = ::write(input.mapped(), "\n", 1) == 1;
        ::close(input.mapped());
        EXPECT_TRUE(sent) << "cannot write to pid " << pid;
        const auto exe = std::filesystem::canonical(dir_ / "sh").string();
        const auto link = "/proc/" + std::to_string(pid) + "/exe";
        EXPECT_TRUE(testing::eventually([&] {
            std::error_code error;
            return std::filesystem::read_symlink(link, error) == exe;
        })) << "pid "
            << pid << " did not run " << exe;
        return {pid, "sh", exe};
    }
    std::uint32_t ended_pid() {
        const auto pid = spawn();
        ::kill(static_cast<pid_t>(pid), SIGKILL);
        ::waitpid(static_cast<pid_t>(pid), nullptr, 0);
        std::erase(children_, static_cast<pid_t>(pid));
        return pid;
    }
    // A sleeping child is 'S'; a signal that stops, wakes or kills it moves it off 'S' before the
    // call that sent it returns, so waiting for 'S', 'T' or an end sees its effect. An ended child
    // stays a zombie ('Z') until the case ends, so its id is not given to another process.
    ChildState settled(std::uint32_t pid) const {
        ChildState state = ChildState::unsettled;
        testing::eventually([&] {
            state = state_of(pid);
            return state != ChildState::unsettled;
        });
        return state;
    }
    std::unique_ptr<platform::Processes> unlistable() const {
        platform::ProcOptions options;
        options.root = dir_ / "no-such-folder";
        return platform::make_proc_processes(std::move(options));
    }

  private:
    struct Hidden {
        std::mutex mutex;
        std::set<std::uint32_t> pids;
    };
    static constexpr const char* kSleep = "/usr/bin/sleep";

    std::uint32_t spawn() {
        char name[] = "sleep";
        char forever[] = "100000";
        char* argv[] = {name, forever, nullptr};
        pid_t pid = 0;
        if (::posix_spawn(&pid, kSleep, nullptr, nullptr, argv, environ) != 0) {
            ADD_FAILURE() << "cannot start " << kSleep;
            return 0;
        }
        children_.push_back(pid);
        const auto child = static_cast<std::uint32_t>(pid);
        EXPECT_EQ(settled(child), ChildState::running) << "the child did not fall asleep";
        return child;
    }

    static ChildState state_of(std::uint32_t pid) {
        const auto stat = testing::read_file("/proc/" + std::to_string(pid) + "/stat");
        const auto close = stat.rfind(')');
        if (close == std::string::npos || close + 2 >= stat.size()) return ChildState::ended;
        switch (stat[close + 2]) {
            case 'S':
                return ChildState::running;
            case 'T':
                return ChildState::stopped;
            case 'Z':
            case 'X':
                return ChildState::ended;
            default:
                return ChildState::unsettled;
        }
    }

    testing::TempDir dir_;
    std::shared_ptr<Hidden> hidden_ = std::make_shared<Hidden>();
    std::vector<pid_t> children_;
    // The write end of the input of each child that waits for a line.
    std::map<std::uint32_t, int> inputs_;
    std::unique_ptr<platform::Processes> processes_;
};

using Backends = ::testing::Types<FakeProcessesEnvironment, ProcProcessesEnvironment>;
INSTANTIATE_TYPED_TEST_SUITE_P(Processes, ProcessesContract, Backends);

}  // namespace kelvaris::contract
