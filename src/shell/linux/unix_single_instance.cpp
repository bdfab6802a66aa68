// The one-instance rule on a Unix socket. The instance that holds an exclusive lock on
// "instance.lock" is the running one and listens on "instance.sock" beside it; a later start
// that cannot take the lock connects, sends its hand-over and waits for "ok", then for the
// program's answer on the same connection. Both files live in a folder only the user can enter,
// and each end checks the other's user.
#include "shell/linux/unix_single_instance.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "shell/instance_message.hpp"

namespace kelvaris::shell {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kAck = "ok";

std::string errno_text(std::string_view what, int error) {
    return std::string(what) + ": " + std::strerror(error);
}

class Fd {
  public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Fd& operator=(Fd&& other) noexcept {
        if (this != &other) {
            reset();
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    ~Fd() { reset(); }
    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    void reset() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

  private:
    int fd_ = -1;
};

bool peer_is(int fd, uid_t user) {
    ucred peer{};
    socklen_t size = sizeof(peer);
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || size != sizeof(peer)) return false;
    return peer.uid == user;
}

// One exchange over a connected socket with one deadline for the whole of it, however the other
// end paces its bytes. A readable `wake` descriptor (the instance shutting down) ends it at once.
class Exchange {
  public:
    Exchange(int fd, Clock::time_point deadline, int wake = -1) : fd_(fd), wake_(wake), deadline_(deadline) {}

    bool send_all(std::string_view bytes) {
        while (!bytes.empty()) {
            if (!wait(POLLOUT)) return false;
            const auto sent = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            if (sent < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
            if (sent <= 0) return false;
            bytes.remove_prefix(static_cast<std::size_t>(sent));
        }
        return true;
    }

    bool receive_exact(char* out, std::size_t size) {
        while (size > 0) {
            if (!wait(POLLIN)) return false;
            const auto got = ::recv(fd_, out, size, MSG_DONTWAIT);
            if (got < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
            if (got <= 0) return false;
            out += got;
            size -= static_cast<std::size_t>(got);
        }
        return true;
    }

  private:
    // True when the socket is ready (or has an error the next call reports); false once the
    // deadline has passed or the wake descriptor is readable.
    bool wait(short events) {
        for (;;) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline_ - Clock::now()).count();
            if (left <= 0) return false;
            pollfd waiting[2] = {{fd_, events, 0}, {wake_, POLLIN, 0}};  // poll skips a wake of -1
            const int ready = ::poll(waiting, 2, static_cast<int>(std::min<long long>(left, INT_MAX)));
            if (ready < 0 && errno != EINTR) return false;
            if (ready <= 0) continue;
            if (waiting[1].revents != 0) return false;
            if (waiting[0].revents != 0) return true;
        }
    }

    const int fd_;
    const int wake_;
    const Clock::time_point deadline_;
};

std::optional<Handover> receive(Exchange& exchange) {
    char header[kHandoverHeaderSize];
    if (!exchange.receive_exact(header, sizeof(header))) return std::nullopt;
    // An announced length above the limit ends the exchange before any of the text is read.
    const auto length = handover_text_length(std::string_view(header, sizeof(header)));
    if (!length) return std::nullopt;
    std::string text(*length, '\0');
    if (!exchange.receive_exact(text.data(), text.size())) return std::nullopt;
    return parse_handover(text);
}

// A start's connection, kept open (and counted as waiting) until the program gives its answer
// or drops it.
class PendingAnswer {
  public:
    PendingAnswer(Fd fd, std::shared_ptr<std::atomic<std::size_t>> waiting)
        : fd_(std::move(fd)), waiting_(std::move(waiting)) {}
    PendingAnswer(const PendingAnswer&) = delete;
    PendingAnswer& operator=(const PendingAnswer&) = delete;
    ~PendingAnswer() { close(); }

    void give(std::string_view text) {
        std::lock_guard lock(mutex_);
        if (!fd_) return;
        const std::string frame = encode_answer(text);
        // Never waits: an empty socket buffer takes a whole answer; a start that went away
        // loses it.
        [[maybe_unused]] const auto sent =
            ::send(fd_.get(), frame.data(), frame.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        close();
    }

  private:
    void close() {
        if (!fd_) return;
        fd_.reset();
        --*waiting_;
    }

    std::mutex mutex_;
    Fd fd_;
    std::shared_ptr<std::atomic<std::size_t>> waiting_;
};

std::optional<sockaddr_un> socket_address(const fs::path& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string& text = path.native();
    if (text.size() >= sizeof(address.sun_path)) return std::nullopt;
    std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
    return address;
}

class UnixSingleInstance final : public SingleInstance {
  public:
    UnixSingleInstance(fs::path folder, UnixInstanceOptions options)
        : peer_user_(options.peer_user.value_or(::geteuid())),
          patience_(options.patience),
          exchange_deadline_(options.exchange_deadline),
          max_waiting_answers_(options.max_waiting_answers),
          folder_(std::move(folder)),
          lock_path_(folder_ / "instance.lock"),
          socket_path_(folder_ / "instance.sock") {}

    ~UnixSingleInstance() override {
        if (thread_.joinable()) {
            const char stop = 1;
            [[maybe_unused]] const auto ignored = ::write(wake_write_.get(), &stop, 1);
            thread_.join();
        }
        // Removed while the lock is still held, so a newer instance's socket is never touched.
        if (listen_fd_) ::unlink(socket_path_.c_str());
    }

    Expected<Role, std::string> acquire(const Handover& mine) override {
        if (auto ready = prepare_folder(); !ready) return unexpected(ready.error());
        lock_fd_ = Fd(::open(lock_path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
        if (!lock_fd_) return unexpected(errno_text("cannot open " + lock_path_.string(), errno));

        const auto give_up_at = Clock::now() + patience_;
        for (;;) {
            if (::flock(lock_fd_.get(), LOCK_EX | LOCK_NB) == 0) {
                if (auto listening = become_primary(); !listening) return unexpected(listening.error());
                return Role::primary;
            }
            if (errno != EWOULDBLOCK && errno != EINTR) {
                return unexpected(errno_text("cannot lock " + lock_path_.string(), errno));
            }
            std::string error;
            switch (hand_over(mine, give_up_at, error)) {
                case Attempt::delivered:
                    return Role::handed_over;
                case Attempt::failed:
                    return unexpected(std::move(error));
                case Attempt::nobody_listening:
                    break;
            }
            // The running instance holds the lock but is not listening yet, or is just ending.
            if (Clock::now() >= give_up_at) {
                return unexpected(std::string("the running instance of the program does not answer"));
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }

    std::string await_answer(std::chrono::milliseconds patience) override {
        if (!handed_) return {};
        const Fd connection = std::move(handed_);
        Exchange exchange(connection.get(), Clock::now() + patience);
        char header[kHandoverHeaderSize];
        if (!exchange.receive_exact(header, sizeof(header))) return {};
        const auto length = answer_text_length(std::string_view(header, sizeof(header)));
        if (!length) return {};
        std::string text(*length, '\0');
        if (!exchange.receive_exact(text.data(), text.size())) return {};
        return text;
    }

    void listen(std::function<void(Handover, Answer)> deliver) override {
        {
            std::lock_guard lock(mutex_);
            deliver_ = std::move(deliver);
        }
        drain();
    }

  private:
    enum class Attempt { delivered, nobody_listening, failed };

    Expected<void, std::string> prepare_folder() {
        if (::mkdir(folder_.c_str(), 0700) != 0 && errno != EEXIST) {
            return unexpected(errno_text("cannot create " + folder_.string(), errno));
        }
        struct stat info {};
        if (::lstat(folder_.c_str(), &info) != 0)
            return unexpected(errno_text("cannot read " + folder_.string(), errno));
        if (!S_ISDIR(info.st_mode) || info.st_uid != ::geteuid() || (info.st_mode & 077) != 0) {
            return unexpected("the folder " + folder_.string() + " is not a folder private to this user");
        }
        return {};
    }

    Expected<void, std::string> become_primary() {
        const auto address = socket_address(socket_path_);
        if (!address) return unexpected("the socket path " + socket_path_.string() + " is too long");
        // A socket left by an instance that ended without removing it.
        if (::unlink(socket_path_.c_str()) != 0 && errno != ENOENT) {
            return unexpected(errno_text("cannot remove " + socket_path_.string(), errno));
        }
        Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        if (!fd) return unexpected(errno_text("cannot make a socket", errno));
        if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof(*address)) != 0) {
            return unexpected(errno_text("cannot bind " + socket_path_.string(), errno));
        }
        listen_fd_ = std::move(fd);
        ::chmod(socket_path_.c_str(), 0600);
        if (::listen(listen_fd_.get(), 16) != 0) return unexpected(errno_text("cannot listen", errno));
        int wake[2];
        if (::pipe2(wake, O_CLOEXEC) != 0) return unexpected(errno_text("cannot make a pipe", errno));
        wake_read_ = Fd(wake[0]);
        wake_write_ = Fd(wake[1]);
        try {
            thread_ = std::thread([this] { serve(); });
        } catch (const std::system_error& error) {
            return unexpected(std::string("cannot start the instance listener: ") + error.what());
        }
        return {};
    }

    // Waits for the answer until `give_up_at`: the running instance may first finish with
    // another start, which it gives at most its exchange deadline.
    Attempt hand_over(const Handover& mine, Clock::time_point give_up_at, std::string& error) {
        const auto frame = encode_handover(mine);
        if (!frame) {
            error = "the command line is too long to hand over to the running instance";
            return Attempt::failed;
        }
        const auto address = socket_address(socket_path_);
        if (!address) {
            error = "the socket path " + socket_path_.string() + " is too long";
            return Attempt::failed;
        }
        Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        if (!fd) {
            error = errno_text("cannot make a socket", errno);
            return Attempt::failed;
        }
        if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof(*address)) != 0) {
            if (errno == ENOENT || errno == ECONNREFUSED || errno == EINTR) return Attempt::nobody_listening;
            error = errno_text("cannot reach the running instance", errno);
            return Attempt::failed;
        }
        if (!peer_is(fd.get(), peer_user_)) {
            error = "the instance socket belongs to another user";
            return Attempt::failed;
        }
        Exchange exchange(fd.get(), give_up_at);
        char ack[kAck.size()];
        if (!exchange.send_all(*frame) || !exchange.receive_exact(ack, sizeof(ack)) ||
            std::string_view(ack, sizeof(ack)) != kAck) {
            // An instance that is ending closes without answering; try again.
            return Attempt::nobody_listening;
        }
        handed_ = std::move(fd);  // the program's answer comes on it
        return Attempt::delivered;
    }

    void serve() {
        ::pthread_setname_np(::pthread_self(), "kelvaris-single");
        for (;;) {
            pollfd waiting[2] = {{listen_fd_.get(), POLLIN, 0}, {wake_read_.get(), POLLIN, 0}};
            if (::poll(waiting, 2, -1) < 0) {
                if (errno == EINTR) continue;
                return;
            }
            if (waiting[1].revents != 0) return;
            if ((waiting[0].revents & POLLIN) == 0) continue;
            Fd client(::accept4(listen_fd_.get(), nullptr, nullptr, SOCK_CLOEXEC));
            if (!client) continue;
            // Only the same user may hand anything to this instance.
            if (!peer_is(client.get(), peer_user_)) continue;
            // One deadline for the whole exchange, so a client that trickles its bytes cannot hold
            // the socket from other starts; shutting down ends the exchange at once.
            Exchange exchange(client.get(), Clock::now() + exchange_deadline_, wake_read_.get());
            auto handover = receive(exchange);
            if (!handover || !exchange.send_all(kAck)) continue;
            Answer answer = [](std::string) {};
            // The connection stays open for the answer, unless too many already wait for one.
            if (++*waiting_answers_ <= max_waiting_answers_) {
                auto pending = std::make_shared<PendingAnswer>(std::move(client), waiting_answers_);
                answer = [pending](std::string text) { pending->give(text); };
            } else {
                --*waiting_answers_;
                client.reset();
            }
            {
                std::lock_guard lock(mutex_);
                waiting_.emplace_back(std::move(*handover), std::move(answer));
            }
            drain();
        }
    }

    // Hands the waiting hand-overs over one at a time, in the order they came: only one thread
    // delivers at a time, and it goes on until none is left, so one that arrives meanwhile waits
    // for those before it instead of overtaking them.
    void drain() {
        std::unique_lock lock(mutex_);
        if (draining_ || !deliver_) return;
        draining_ = true;
        while (!waiting_.empty()) {
            auto [next, answer] = std::move(waiting_.front());
            waiting_.pop_front();
            const auto deliver = deliver_;
            lock.unlock();
            deliver(std::move(next), std::move(answer));
            lock.lock();
        }
        draining_ = false;
    }

    const uid_t peer_user_;
    const std::chrono::milliseconds patience_;
    const std::chrono::milliseconds exchange_deadline_;
    const std::size_t max_waiting_answers_;
    const fs::path folder_;
    const fs::path lock_path_;
    const fs::path socket_path_;
    Fd lock_fd_;
    Fd handed_;  // a later start's connection to the running instance, until its answer
    Fd listen_fd_;
    Fd wake_read_;
    Fd wake_write_;
    std::thread thread_;
    std::mutex mutex_;
    std::function<void(Handover, Answer)> deliver_;
    std::deque<std::pair<Handover, Answer>> waiting_;  // received, not yet delivered
    bool draining_ = false;
    // Answers given to nobody yet, each holding its start's connection; shared with them, as
    // they may outlive the instance.
    std::shared_ptr<std::atomic<std::size_t>> waiting_answers_ =
        std::make_shared<std::atomic<std::size_t>>(0);
};

}  // namespace

std::unique_ptr<SingleInstance> make_unix_single_instance(fs::path folder, UnixInstanceOptions options) {
    return std::make_unique<UnixSingleInstance>(std::move(folder), options);
}

fs::path instance_folder(std::string_view app_id) {
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && runtime[0] == '/') {
        return fs::path(runtime) / app_id;
    }
    std::error_code ignored;
    auto temporary = fs::temp_directory_path(ignored);
    if (temporary.empty()) temporary = "/tmp";
    return temporary / (std::string(app_id) + "-" + std::to_string(::geteuid()));
}

}  // namespace kelvaris::shell
