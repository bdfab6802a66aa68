// The idle-time contract on the fake, and on the X11 screen-saver extension with input played
// through XTEST (the Session cases run under session_contract.sh, on a virtual display).
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include "contract/idle_contract.hpp"
#include "platform/linux/x11_idle.hpp"
#include "support/fake_services.hpp"

namespace kelvaris::contract {

class FakeIdleEnvironment {
  public:
    platform::Idle& idle() { return *idle_; }
    void let_time_pass() { idle_->set(idle_->idle_seconds().value_or(0) + 1); }
    void touch() { idle_->set(0); }
    std::shared_ptr<platform::Idle> idle_without_display() {
        auto idle = std::make_shared<testing::FakeIdle>();
        idle->set(std::nullopt);
        return idle;
    }

  private:
    std::shared_ptr<testing::FakeIdle> idle_ = std::make_shared<testing::FakeIdle>();
};

class SessionX11IdleEnvironment {
  public:
    SessionX11IdleEnvironment() {
        if (!std::getenv("DISPLAY"))
            throw std::runtime_error("no display: run these cases through session_contract.sh");
    }

    platform::Idle& idle() { return *idle_; }
    void let_time_pass() { std::this_thread::sleep_for(std::chrono::milliseconds(100)); }
    // xdotool moves the pointer through XTEST, as a mouse would, and waits for the server to take
    // it. Each move, in every case, goes somewhere other than the last, so that it is a move.
    void touch() {
        static int moves = 0;
        const std::string command = "xdotool mousemove " + std::to_string(10 + ++moves % 2 * 20) + " 10";
        if (std::system(command.c_str()) != 0) throw std::runtime_error(command + " failed");
    }
    // A display number no server holds: neither its lock nor its socket is there.
    std::shared_ptr<platform::Idle> idle_without_display() {
        for (int number = 4000;; ++number) {
            const std::string n = std::to_string(number);
            if (::access(("/tmp/.X" + n + "-lock").c_str(), F_OK) != 0 &&
                ::access(("/tmp/.X11-unix/X" + n).c_str(), F_OK) != 0)
                return platform::x11::make_idle(":" + n);
        }
    }

  private:
    std::shared_ptr<platform::Idle> idle_ = platform::x11::make_idle();
};

using Backends = ::testing::Types<FakeIdleEnvironment>;
INSTANTIATE_TYPED_TEST_SUITE_P(Idle, IdleContract, Backends);

using SessionBackends = ::testing::Types<SessionX11IdleEnvironment>;
INSTANTIATE_TYPED_TEST_SUITE_P(SessionIdle, IdleContract, SessionBackends);

}  // namespace kelvaris::contract
