#include "shell/single_instance.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <vector>

#include "support/temp_dir.hpp"

namespace kelvaris::shell {
namespace {

using namespace std::chrono_literals;
using Role = SingleInstance::Role;

// Collects what the running instance receives.
class Inbox {
  public:
    std::function<void(Handover)> deliver() {
        return [this](Handover handover) {
            std::lock_guard lock(mutex_);
            received_.push_back(std::move(handover));
            arrived_.notify_all();
        };
    }
    std::vector<Handover> wait_for(std::size_t count) {
        std::unique_lock lock(mutex_);
        arrived_.wait_for(lock, 10s, [&] { return received_.size() >= count; });
        return received_;
    }

  private:
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::vector<Handover> received_;
};

class UnixSingleInstanceTest : public testing::TempDirTest {
  protected:
    std::filesystem::path folder() const { return dir_ / "run" / "org.example.test"; }
    void SetUp() override { std::filesystem::create_directory(dir_ / "run"); }
};

TEST_F(UnixSingleInstanceTest, ALaterStartHandsItsCommandLineToTheRunningInstance) {
    auto running = make_unix_single_instance(folder());
    ASSERT_EQ(running->acquire({{"kelvaris"}, "/home/u"}).value(), Role::primary);
    Inbox inbox;
    running->listen(inbox.deliver());

    const Handover later{{"kelvaris", "--lock", "notes.txt", std::string("bad\xff")}, "/home/u/Work"};
    EXPECT_EQ(make_unix_single_instance(folder())->acquire(later).value(), Role::handed_over);
    EXPECT_EQ(make_unix_single_instance(folder())->acquire({{"kelvaris"}, ""}).value(), Role::handed_over);

    const auto received = inbox.wait_for(2);
    ASSERT_EQ(received.size(), 2u);
    // Bytes that are not UTF-8 arrive as replacement characters; the start is not refused.
    EXPECT_EQ(received[0],
              (Handover{{"kelvaris", "--lock", "notes.txt", "bad\xEF\xBF\xBD"}, "/home/u/Work"}));
    EXPECT_EQ(received[1], (Handover{{"kelvaris"}, ""}));
}

TEST_F(UnixSingleInstanceTest, HandOversBeforeListeningWaitForTheListener) {
    auto running = make_unix_single_instance(folder());
    ASSERT_EQ(running->acquire({{"kelvaris"}, ""}).value(), Role::primary);
    EXPECT_EQ(make_unix_single_instance(folder())->acquire({{"kelvaris", "x"}, "/"}).value(),
              Role::handed_over);
    Inbox inbox;
    running->listen(inbox.deliver());
    EXPECT_EQ(inbox.wait_for(1), (std::vector<Handover>{{{"kelvaris", "x"}, "/"}}));
}

TEST_F(UnixSingleInstanceTest, TheFolderAndSocketArePrivate) {
    auto running = make_unix_single_instance(folder());
    ASSERT_TRUE(running->acquire({{"kelvaris"}, ""}));
    struct stat info {};
    ASSERT_EQ(::stat(folder().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    ASSERT_EQ(::stat((folder() / "instance.sock").c_str(), &info), 0);
    EXPECT_TRUE(S_ISSOCK(info.st_mode));
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(UnixSingleInstanceTest, AFolderOthersCanEnterIsRefused) {
    std::filesystem::create_directory(folder());
    ::chmod(folder().c_str(), 0755);
    const auto role = make_unix_single_instance(folder())->acquire({{"kelvaris"}, ""});
    ASSERT_FALSE(role);
    EXPECT_NE(role.error().find("not a folder private to this user"), std::string::npos) << role.error();
}

TEST_F(UnixSingleInstanceTest, ALinkInPlaceOfTheFolderIsRefused) {
    std::filesystem::create_directory(dir_ / "elsewhere");
    ::chmod((dir_ / "elsewhere").c_str(), 0700);
    std::filesystem::create_directory_symlink(dir_ / "elsewhere", folder());
    EXPECT_FALSE(make_unix_single_instance(folder())->acquire({{"kelvaris"}, ""}));
}

TEST_F(UnixSingleInstanceTest, AnInstanceThatEndedLeavesTheWayFree) {
    {
        auto first = make_unix_single_instance(folder());
        ASSERT_EQ(first->acquire({{"kelvaris"}, ""}).value(), Role::primary);
    }
    // A socket file left behind by an instance that did not end cleanly is no obstacle.
    ::close(::open((folder() / "instance.sock").c_str(), O_CREAT | O_WRONLY, 0600));
    auto second = make_unix_single_instance(folder());
    EXPECT_EQ(second->acquire({{"kelvaris"}, ""}).value(), Role::primary);
}

TEST_F(UnixSingleInstanceTest, TheRunningInstanceTakesNothingFromAnotherUser) {
    // The running instance expects a user other than the one that connects.
    UnixInstanceOptions other_user;
    other_user.peer_user = ::geteuid() + 1;
    auto running = make_unix_single_instance(folder(), other_user);
    ASSERT_EQ(running->acquire({{"kelvaris"}, ""}).value(), Role::primary);
    Inbox inbox;
    running->listen(inbox.deliver());

    UnixInstanceOptions impatient;
    impatient.patience = 300ms;
    const auto role = make_unix_single_instance(folder(), impatient)->acquire({{"kelvaris", "x"}, ""});
    ASSERT_FALSE(role);
    EXPECT_EQ(role.error(), "the running instance of the program does not answer");
    EXPECT_TRUE(inbox.wait_for(0).empty());
}

TEST_F(UnixSingleInstanceTest, ALaterStartHandsNothingToAnotherUsersInstance) {
    auto running = make_unix_single_instance(folder());
    ASSERT_EQ(running->acquire({{"kelvaris"}, ""}).value(), Role::primary);
    UnixInstanceOptions other_user;
    other_user.peer_user = ::geteuid() + 1;
    const auto role = make_unix_single_instance(folder(), other_user)->acquire({{"kelvaris"}, ""});
    ASSERT_FALSE(role);
    EXPECT_EQ(role.error(), "the instance socket belongs to another user");
}

TEST(InstanceFolder, LivesInTheRuntimeFolder) {
    const char* saved = std::getenv("XDG_RUNTIME_DIR");
    const std::string restore = saved ? saved : "";
    ::setenv("XDG_RUNTIME_DIR", "/run/user/1000", 1);
    EXPECT_EQ(instance_folder("org.example.app"), "/run/user/1000/org.example.app");
    // A relative value is not a runtime folder.
    ::setenv("XDG_RUNTIME_DIR", "relative", 1);
    EXPECT_EQ(instance_folder("org.example.app").filename(),
              "org.example.app-" + std::to_string(::geteuid()));
    if (saved) {
        ::setenv("XDG_RUNTIME_DIR", restore.c_str(), 1);
    } else {
        ::unsetenv("XDG_RUNTIME_DIR");
    }
}

}  // namespace
}  // namespace kelvaris::shell
