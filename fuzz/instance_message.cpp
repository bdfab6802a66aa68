// The one-instance socket's message. Its reader has no entry of its own yet (it sits inside
// shell/unix_single_instance.cpp), so this target reaches it the one way there is: a primary
// instance listens in the scratch folder, and each input goes to it over its socket.
//
// Input: one byte. Even: the rest is sent as it is (a frame is the text's length as 4 bytes,
// least significant first, then the JSON text {"args": [...], "cwd": "..."}) and the sending
// side is closed. Odd: the rest describes a hand-over (u8 count, then per argument u8 n and n
// bytes; the rest is the working folder), which a second instance hands over.
//
// Holds: a message the instance acknowledges is delivered; a hand-over is acknowledged and
// delivers exactly what was sent (text that is not UTF-8 arrives with replacement
// characters, so then only the argument count is compared).
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/utf8.hpp"
#include "shell/single_instance.hpp"
#include "support.hpp"

namespace {

namespace shell = kelvaris::shell;
using kelvaris::fuzz::expect;

// A delivery takes one hop to the listener's thread; a loaded machine may delay it.
constexpr std::chrono::seconds kDeliveryDeadline{60};

class Listener {
  public:
    Listener() : folder_(kelvaris::fuzz::scratch_dir() / "instance") {
        instance_ = shell::make_unix_single_instance(folder_);
        const auto role = instance_->acquire(shell::Handover{{"kelvaris"}, "/"});
        expect(role && *role == shell::SingleInstance::Role::primary, "the first instance is the primary");
        instance_->listen([this](shell::Handover handover) {
            std::lock_guard lock(mutex_);
            delivered_.push_back(std::move(handover));
            arrived_.notify_all();
        });
    }

    const std::filesystem::path& folder() const { return folder_; }

    std::optional<shell::Handover> next_delivery() {
        std::unique_lock lock(mutex_);
        if (!arrived_.wait_for(lock, kDeliveryDeadline, [this] { return !delivered_.empty(); }))
            return std::nullopt;
        shell::Handover handover = std::move(delivered_.front());
        delivered_.pop_front();
        return handover;
    }

  private:
    std::filesystem::path folder_;
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::deque<shell::Handover> delivered_;
    std::unique_ptr<shell::SingleInstance> instance_;  // last: its thread stops before the rest goes
};

Listener& listener() {
    static Listener instance;
    return instance;
}

// Sends the bytes, closes the sending side and returns whatever comes back.
std::string exchange(const std::filesystem::path& socket_path, std::span<const std::uint8_t> bytes) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    expect(fd >= 0, "a socket is made");
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string& path = socket_path.native();
    expect(path.size() < sizeof(address.sun_path), "the socket path fits");
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    expect(::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0,
           "the instance accepts a connection");
    // The instance may stop reading early and close; what it has not read then fails to send.
    while (!bytes.empty()) {
        const auto sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent <= 0) break;
        bytes = bytes.subspan(static_cast<std::size_t>(sent));
    }
    ::shutdown(fd, SHUT_WR);
    std::string answer;
    char buffer[16];
    for (;;) {
        const auto got = ::recv(fd, buffer, sizeof(buffer), 0);
        if (got <= 0) break;
        answer.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(fd);
    return answer;
}

void send_raw(std::span<const std::uint8_t> bytes) {
    Listener& to = listener();
    if (exchange(to.folder() / "instance.sock", bytes) == "ok") {
        expect(to.next_delivery().has_value(), "an acknowledged message is delivered");
    }
}

void hand_over(kelvaris::fuzz::Input& input) {
    Listener& to = listener();
    shell::Handover mine;
    const std::size_t count = input.u8();
    for (std::size_t i = 0; i < count; ++i) mine.args.emplace_back(input.text(input.u8()));
    mine.cwd = std::string(kelvaris::fuzz::as_text(input.rest()));

    const auto second = shell::make_unix_single_instance(to.folder());
    const auto role = second->acquire(mine);
    expect(role && *role == shell::SingleInstance::Role::handed_over, "a second instance hands over");
    const auto got = to.next_delivery();
    expect(got.has_value(), "a hand-over is delivered");

    bool all_utf8 = kelvaris::utf8::is_valid(mine.cwd);
    for (const auto& arg : mine.args) all_utf8 = all_utf8 && kelvaris::utf8::is_valid(arg);
    if (all_utf8) {
        expect(*got == mine, "a hand-over delivers what was sent");
    } else {
        expect(got->args.size() == mine.args.size(), "a hand-over delivers every argument");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    kelvaris::fuzz::Input input(data, size);
    if (input.u8() % 2 == 0) {
        send_raw(input.rest());
    } else {
        hand_over(input);
    }
    return 0;
}
