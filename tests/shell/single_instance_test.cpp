/*
 * Tests the Unix single-instance mechanism. The first start acquires the primary role in a private
 * per-user folder and listens on its socket. Later starts connect and hand over their arguments
 * and working folder as a frame of a length header followed by text, and can then await an answer.
 * Real instances run against a temporary folder. Hand-built sockets play slow or older peers, and
 * options shorten or stretch deadlines, name the expected peer user or cap waiting answers.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/sockios.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "shell/instance_message.hpp"
#include "shell/linux/unix_single_instance.hpp"
#include "support/handover_inbox.hpp"
#include "support/temp_dir.hpp"

namespace kelvaris::shell {
namespace {

using namespace std::chrono_literals;
using Role = SingleInstance::Role;

using Inbox = testing::HandoverInbox;

// A start of the same user that announces the longest hand-over and then sends it one byte at a
// time, for as long as the running instance keeps its connection.
class SlowClient {
  public:
    // Each step runs only if the ones before it succeeded, so `connected_` ends false on any
    // failure. The trickler thread still starts, but its loop exits at once when not connected.
    explicit SlowClient(const std::filesystem::path& socket) {
        fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, socket.c_str(), sizeof(address.sun_path) - 1);
        connected_ = ::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
        std::string header(kHandoverHeaderSize, '\0');
        for (std::size_t i = 0; i < header.size(); ++i)
            header[i] = static_cast<char>((kMaxHandoverText >> (8 * i)) & 0xff);
        // The comparison with 4 takes the header to be four bytes. MSG_NOSIGNAL makes a peer that
        // has closed return an error instead of raising SIGPIPE.
        connected_ = connected_ && ::send(fd_, header.data(), header.size(), MSG_NOSIGNAL) == 4;
        // Started last, so the thread sees `fd_` and `connected_` already set.
        trickler_ = std::thread([this] { trickle(); });
    }
    // Joining before closing keeps the thread from sending on a closed or reused descriptor.
    ~SlowClient() { stop(); }

    bool connected() const { return connected_; }

    // Waits until the running instance has read all that was sent, which it does only while it
    // serves this client.
    bool wait_until_read() {
        // SIOCOUTQ reports bytes this socket has sent that the peer has not yet consumed; zero
        // means the instance has read everything so far. The wait gives up after 30 seconds.
        const auto until = std::chrono::steady_clock::now() + 30s;
        while (std::chrono::steady_clock::now() < until) {
            int unread = -1;
            if (::ioctl(fd_, SIOCOUTQ, &unread) == 0 && unread == 0) return true;
            std::this_thread::sleep_for(5ms);
        }
        return false;
    }

    // Waits until the running instance has closed the connection.
    bool wait_until_dropped() {
        std::unique_lock lock(mutex_);
        // The predicate form returns `dropped_` as it stands when the 30 seconds run out.
        return changed_.wait_for(lock, 30s, [&] { return dropped_; });
    }

    // Setting the flag under the lock and then notifying wakes the trickler's timed wait at once.
    // A second call finds the thread already joined and `fd_` at -1, so it does nothing.
    void stop() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        changed_.notify_all();
        if (trickler_.joinable()) trickler_.join();
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

  private:
    // The mutex is held while sending and released only inside the timed wait. A failed send means
    // the instance closed the connection, so it is recorded and waiters are woken.
    void trickle() {
        std::unique_lock lock(mutex_);
        while (!stopping_ && connected_) {
            if (::send(fd_, "x", 1, MSG_NOSIGNAL) != 1) {
                dropped_ = true;
                changed_.notify_all();
                return;
            }
            // The pace of a slow client; nothing waits for it.
            changed_.wait_for(lock, 10ms, [&] { return stopping_; });
        }
    }

    // Set only by the constructor and by `stop`.
    int fd_ = -1;
    bool connected_ = false;
    std::mutex mutex_;
    std::condition_variable changed_;
    // Set by `stop`; ends the trickle loop.
    bool stopping_ = false;
    // Set by the trickler when a send fails; read by `wait_until_dropped`.
    bool dropped_ = false;
    std::thread trickler_;
};

// SetUp creates only the parent `run`, so each test's `acquire` must create the instance folder
// itself (or meet one the test made).
class UnixSingleInstanceTest : public testing::TempDirTest {
  protected:
    std::filesystem::path folder() const { return dir_ / "run" / "org.example.test"; }
    void SetUp() override { std::filesystem::create_directory(dir_ / "run"); }
};

// The second and third starts run one after the other, so the inbox receives them in that order.
// An empty working folder is handed over unchanged.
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

// The hand-over is accepted while no listener is set and is delivered once `listen` is called.
TEST_F(UnixSingleInstanceTest, HandOversBeforeListeningWaitForTheListener) {
    auto running = make_unix_single_instance(folder());
    ASSERT_EQ(running->acquire({{"kelvaris"}, ""}).value(), Role::primary);
    EXPECT_EQ(make_unix_single_instance(folder())->acquire({{"kelvaris", "x"}, "/"}).value(),
              Role::handed_over);
    Inbox inbox;
    running->listen(inbox.deliver());
    EXPECT_EQ(inbox.wait_for(1), (std::vector<Handover>{{{"kelvaris", "x"}, "/"}}));
}

// Only permission bits are compared, so file type and set-id bits do not affect the check.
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

// The folder is made readable and enterable by others before any instance runs, so `acquire` must
// reject it rather than tighten it.
TEST_F(UnixSingleInstanceTest, AFolderOthersCanEnterIsRefused) {
    std::filesystem::create_directory(folder());
    ::chmod(folder().c_str(), 0755);
    const auto role = make_unix_single_instance(folder())->acquire({{"kelvaris"}, ""});
    ASSERT_FALSE(role);
    EXPECT_NE(role.error().find("not a folder private to this user"), std::string::npos) << role.error();
}

// The link's target is itself mode 0700, so the refusal has to come from the link and not from the
// target's permissions.
TEST_F(UnixSingleInstanceTest, ALinkInPlaceOfTheFolderIsRefused) {
    std::filesystem::create_directory(dir_ / "elsewhere");
    ::chmod((dir_ / "elsewhere").c_str(), 0700);
    std::filesystem::create_directory_symlink(dir_ / "elsewhere", folder());
    EXPECT_FALSE(make_unix_single_instance(folder())->acquire({{"kelvaris"}, ""}));
}

// The first instance is destroyed at the end of the block. A plain file is then placed where the
// socket belongs, and the second start must still become primary.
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
    // One above this process's effective user id, so the connecting start never matches.
    other_user.peer_user = ::geteuid() + 1;
    auto running = make_unix_single_instance(folder(), other_user);
    ASSERT_EQ(running->acquire({{"kelvaris"}, ""}).value(), Role::primary);
    Inbox inbox;
    running->listen(inbox.deliver());

    UnixInstanceOptions impatient;
    impatient.patience = 300ms;
    // With a 300 ms patience the start gives up rather than waiting on an instance that drops it.
    // `wait_for(0)` then shows nothing was delivered.
    const auto role = make_unix_single_instance(folder(), impatient)->acquire({{"kelvaris", "x"}, ""});
    ASSERT_FALSE(role);
    EXPECT_EQ(role.error(), "the running instance of the program does not answer");
    EXPECT_TRUE(inbox.wait_for(0).empty());
}

// Here the roles are reversed: the later start expects another user, while the socket belongs to
// this one.
TEST_F(UnixSingleInstanceTest, ALaterStartHandsNothingToAnotherUsersInstance) {
    auto running = make_unix_single_instance(folder());
    ASSERT_EQ(running->acquire({{"kelvaris"}, ""}).value(), Role::primary);
    UnixInstanceOptions other_user;
    other_user.peer_user = ::geteuid() + 1;
    const auto role = make_unix_single_instance(folder(), other_user)->acquire({{"kelvaris"}, ""});
    ASSERT_FALSE(role);
    EXPECT_EQ(role.error(), "the instance socket belongs to another user");
}

// The slow client announces the largest text and never finishes it. `wait_until_read` makes sure
// the instance is already serving it before the later start connects. The later start succeeding
// shows that each exchange is bounded by the 200 ms deadline and does not block the starts behind
// it.
TEST_F(UnixSingleInstanceTest, AStartThatTricklesItsBytesHoldsUpNoOtherStart) {
    UnixInstanceOptions quick;
    quick.exchange_deadline = 200ms;
    auto running = make_unix_single_instance(folder(), quick);
    ASSERT_EQ(running->acquire({{"kelvaris"}, ""}).value(), Role::primary);
    Inbox inbox;
    running->listen(inbox.deliver());

    SlowClient slow(folder() / "instance.sock");
    ASSERT_TRUE(slow.connected());
    ASSERT_TRUE(slow.wait_until_read());
    // The slow start is dropped at its deadline, however steadily it sends, and the next start
    // is served.
    const auto later = make_unix_single_instance(folder())->acquire({{"kelvaris", "later"}, "/"});
    ASSERT_TRUE(later) << later.error();
    EXPECT_EQ(*later, Role::handed_over);
    EXPECT_TRUE(slow.wait_until_dropped());
    EXPECT_EQ(inbox.wait_for(1), (std::vector<Handover>{{{"kelvaris", "later"}, "/"}}));
}

TEST_F(UnixSingleInstanceTest, EndingTheInstanceEndsAnExchangeAtOnce) {
    // A deadline no test waits out: only shutting down can end the slow start's exchange.
    UnixInstanceOptions patient;
    patient.exchange_deadline = std::chrono::hours(1);
    auto running = make_unix_single_instance(folder(), patient);
    ASSERT_EQ(running->acquire({{"kelvaris"}, ""}).value(), Role::primary);
    SlowClient slow(folder() / "instance.sock");
    ASSERT_TRUE(slow.connected());
    ASSERT_TRUE(slow.wait_until_read());

    // Destroying the instance runs on another thread so a hang shows up as a timeout and not as a
    // stuck test. `slow.stop()` comes before `ended.wait()`, so closing the client's socket lets a
    // blocked destruction finish and the test can still end.
    auto ended = std::async(std::launch::async, [&] { running.reset(); });
    const bool ended_at_once = ended.wait_for(30s) == std::future_status::ready;
    const bool dropped = ended_at_once && slow.wait_until_dropped();
    slow.stop();
    ended.wait();
    EXPECT_TRUE(ended_at_once) << "the instance waited for the slow start";
    EXPECT_TRUE(dropped);
}

// One argument already at the full text limit, with the program name added, cannot fit, so the
// later start reports the error itself.
TEST_F(UnixSingleInstanceTest, ACommandLineTooLongToHandOverIsAnError) {
    auto running = make_unix_single_instance(folder());
    ASSERT_EQ(running->acquire({{"kelvaris"}, ""}).value(), Role::primary);
    const auto role =
        make_unix_single_instance(folder())->acquire({{"kelvaris", std::string(kMaxHandoverText, 'a')}, ""});
    ASSERT_FALSE(role);
    EXPECT_EQ(role.error(), "the command line is too long to hand over to the running instance");
}

// Keeps the answers it is given, unanswered, until the test answers them.
class HeldAnswers {
  public:
    // The returned callback keeps only the Answer and drops the Handover. Answers are stored in
    // delivery order, so index n belongs to the n-th start delivered.
    std::function<void(Handover, Answer)> deliver() {
        return [this](Handover, Answer answer) {
            std::lock_guard lock(mutex_);
            answers_.push_back(std::move(answer));
            arrived_.notify_all();
        };
    }
    // The answer of the n-th delivery (from 0), once it has arrived.
    Answer wait_for(std::size_t n) {
        std::unique_lock lock(mutex_);
        arrived_.wait_for(lock, 30s, [&] { return answers_.size() > n; });
        // On timeout a do-nothing Answer is returned, so the caller can still call it.
        return answers_.size() > n ? answers_[n] : Answer([](std::string) {});
    }

  private:
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::vector<Answer> answers_;
};

// A start or an instance of the kind that knew no answers: it says "ok" and closes.
int raw_connection(const std::filesystem::path& socket) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socket.c_str(), sizeof(address.sun_path) - 1);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Loops over partial reads until exactly `size` bytes have arrived. Returns false on end of stream
// or error, with some bytes possibly already consumed.
bool receive_exact(int fd, char* out, std::size_t size) {
    while (size > 0) {
        const auto got = ::recv(fd, out, size, 0);
        if (got <= 0) return false;
        out += got;
        size -= static_cast<std::size_t>(got);
    }
    return true;
}

// The older instance is played by hand: it holds the lock file, binds the socket, serves one
// client and replies with a bare "ok".
TEST_F(UnixSingleInstanceTest, AnInstanceFromBeforeAnswersTellsALaterStartNothing) {
    // The instance of an older build: it holds the lock, takes the hand-over, says "ok", closes.
    std::filesystem::create_directory(folder());
    ::chmod(folder().c_str(), 0700);
    const int lock = ::open((folder() / "instance.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    // While this exclusive flock is held, the later start cannot become primary and must hand
    // over.
    ASSERT_EQ(::flock(lock, LOCK_EX), 0);
    const int listening = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, (folder() / "instance.sock").c_str(), sizeof(address.sun_path) - 1);
    ASSERT_EQ(::bind(listening, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
    ASSERT_EQ(::listen(listening, 4), 0);
    std::thread older([listening] {
        const int client = ::accept4(listening, nullptr, nullptr, SOCK_CLOEXEC);
        char header[kHandoverHeaderSize];
        if (receive_exact(client, header, sizeof(header))) {
            // A header that yields no length reads zero bytes of text.
            std::string text(handover_text_length(std::string_view(header, sizeof(header))).value_or(0),
                             '\0');
            if (receive_exact(client, text.data(), text.size())) ::send(client, "ok", 2, MSG_NOSIGNAL);
        }
        ::close(client);
    });

    auto later = make_unix_single_instance(folder());
    EXPECT_EQ(later->acquire({{"kelvaris", "--lock", "a"}, "/"}).value(), Role::handed_over);
    // After "ok" the older instance closes without an answer, so `await_answer` returns empty well
    // before its minute.
    EXPECT_EQ(later->await_answer(std::chrono::minutes(1)), "");
    older.join();
    ::close(listening);
    ::close(lock);
}

TEST_F(UnixSingleInstanceTest, AStartFromBeforeAnswersDoesNotDisturbTheInstance) {
    auto running = make_unix_single_instance(folder());
    ASSERT_EQ(running->acquire({{"kelvaris"}, ""}).value(), Role::primary);
    HeldAnswers held;
    running->listen(held.deliver());

    // The start of an older build reads "ok" and goes away before its answer comes.
    const int older = raw_connection(folder() / "instance.sock");
    ASSERT_GE(older, 0);
    // The frame is the one a current start would send, written raw so the test controls when the
    // connection closes.
    const auto frame = encode_handover({{"kelvaris", "--lock", "a"}, "/"}).value();
    ASSERT_EQ(::send(older, frame.data(), frame.size(), MSG_NOSIGNAL), static_cast<ssize_t>(frame.size()));
    char ack[2];
    ASSERT_TRUE(receive_exact(older, ack, sizeof(ack)));
    ::close(older);
    // Answering a start that has gone costs nothing (no SIGPIPE ends this process).
    held.wait_for(0)("--lock: not locked");

    auto later = make_unix_single_instance(folder());
    ASSERT_EQ(later->acquire({{"kelvaris"}, "/"}).value(), Role::handed_over);
    held.wait_for(1)("welcome");
    EXPECT_EQ(later->await_answer(std::chrono::minutes(1)), "welcome");
}

// With room for one waiting answer, the first start's connection is kept and the second's is not.
// The second hand-over is still delivered, as index 1, which is why the third start's answer is at
// index 2.
TEST_F(UnixSingleInstanceTest, StartsBeyondTheWaitingAnswersHearNothing) {
    UnixInstanceOptions one;
    one.max_waiting_answers = 1;
    auto running = make_unix_single_instance(folder(), one);
    ASSERT_EQ(running->acquire({{"kelvaris"}, ""}).value(), Role::primary);
    HeldAnswers held;
    running->listen(held.deliver());

    auto first = make_unix_single_instance(folder());
    ASSERT_EQ(first->acquire({{"kelvaris", "1"}, "/"}).value(), Role::handed_over);
    auto second = make_unix_single_instance(folder());
    ASSERT_EQ(second->acquire({{"kelvaris", "2"}, "/"}).value(), Role::handed_over);
    // The second start's connection was not kept: it hears nothing, at once.
    EXPECT_EQ(second->await_answer(std::chrono::minutes(1)), "");
    held.wait_for(0)("one");
    EXPECT_EQ(first->await_answer(std::chrono::minutes(1)), "one");

    // Once the first answer is given, there is room again.
    auto third = make_unix_single_instance(folder());
    ASSERT_EQ(third->acquire({{"kelvaris", "3"}, "/"}).value(), Role::handed_over);
    held.wait_for(2)("three");
    EXPECT_EQ(third->await_answer(std::chrono::minutes(1)), "three");
}

TEST_F(UnixSingleInstanceTest, AStartWaitsForAnAnswerNoLongerThanItsPatience) {
    auto running = make_unix_single_instance(folder());
    ASSERT_EQ(running->acquire({{"kelvaris"}, ""}).value(), Role::primary);
    HeldAnswers held;
    running->listen(held.deliver());
    auto later = make_unix_single_instance(folder());
    ASSERT_EQ(later->acquire({{"kelvaris"}, "/"}).value(), Role::handed_over);
    // This Answer is never called, so the 50 ms patience runs out and the result is empty.
    const Answer unanswered = held.wait_for(0);
    EXPECT_EQ(later->await_answer(50ms), "");
}

TEST(InstanceFolder, LivesInTheRuntimeFolder) {
    // The original value is saved and restored at the end, so other tests see the environment
    // unchanged. Only EXPECT checks come before the restore, so it always runs.
    const char* saved = std::getenv("XDG_RUNTIME_DIR");
    const std::string restore = saved ? saved : "";
    ::setenv("XDG_RUNTIME_DIR", "/run/user/1000", 1);
    EXPECT_EQ(instance_folder("org.example.app"), "/run/user/1000/org.example.app");
    // A relative value is not a runtime folder.
    ::setenv("XDG_RUNTIME_DIR", "relative", 1);
    // When the variable is relative, the folder name gains a dash and the effective user id.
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
