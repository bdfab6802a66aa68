// The open-files contract on the fake and on the /proc backend.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "contract/open_files_contract.hpp"
#include "platform/linux/proc_open_files.hpp"
#include "support/fake_open_files.hpp"
#include "support/temp_dir.hpp"

extern char** environ;

namespace kelvaris::contract {

class FakeOpenFilesEnvironment {
  public:
    platform::OpenFiles& open_files() { return fake_; }
    std::filesystem::path folder() const { return dir_.path(); }
    void hold(const std::filesystem::path& path) { fake_.hold(path); }
    void release(const std::filesystem::path& path) { fake_.release(path); }

  private:
    testing::TempDir dir_;
    testing::FakeOpenFiles fake_;
};

// Each hold is a `sleep` started with the path open on its descriptor 3; releasing ends and
// collects it, so its descriptors are gone once release returns.
class ProcOpenFilesEnvironment {
  public:
    ProcOpenFilesEnvironment() : backend_(platform::make_proc_open_files()) {}
    ProcOpenFilesEnvironment(const ProcOpenFilesEnvironment&) = delete;
    ProcOpenFilesEnvironment& operator=(const ProcOpenFilesEnvironment&) = delete;
    ~ProcOpenFilesEnvironment() {
        while (!holders_.empty()) release(holders_.begin()->first);
    }

    platform::OpenFiles& open_files() { return *backend_; }
    std::filesystem::path folder() const { return dir_.path(); }

    void hold(const std::filesystem::path& path) {
        posix_spawn_file_actions_t actions;
        ASSERT_EQ(posix_spawn_file_actions_init(&actions), 0);
        const int flags = std::filesystem::is_directory(path) ? O_RDONLY | O_DIRECTORY : O_RDONLY;
        ASSERT_EQ(posix_spawn_file_actions_addopen(&actions, 3, path.c_str(), flags, 0), 0);
        const char* argv[] = {"sleep", "600", nullptr};
        pid_t pid = 0;
        // The file actions are done before posix_spawnp returns: the child holds the path now.
        const int spawned = posix_spawnp(&pid, "sleep", &actions, nullptr, const_cast<char**>(argv), environ);
        posix_spawn_file_actions_destroy(&actions);
        ASSERT_EQ(spawned, 0);
        holders_[path] = pid;
    }

    void release(const std::filesystem::path& path) {
        const auto found = holders_.find(path);
        if (found == holders_.end()) return;
        ::kill(found->second, SIGKILL);
        int status = 0;
        ::waitpid(found->second, &status, 0);
        holders_.erase(found);
    }

  private:
    testing::TempDir dir_;
    std::unique_ptr<platform::OpenFiles> backend_;
    std::map<std::filesystem::path, pid_t> holders_;
};

using OpenFilesBackends = ::testing::Types<FakeOpenFilesEnvironment, ProcOpenFilesEnvironment>;
INSTANTIATE_TYPED_TEST_SUITE_P(OpenFiles, OpenFilesContract, OpenFilesBackends);

}  // namespace kelvaris::contract
