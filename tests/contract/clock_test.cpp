// The clock contract on the fake clock and on the system's clocks.
#include <chrono>
#include <memory>
#include <stop_token>
#include <thread>

#include "contract/clock_contract.hpp"
#include "platform/linux/system_clock.hpp"
#include "support/fake_clock.hpp"

namespace kelvaris::contract {

class FakeClockEnvironment {
  public:
    std::shared_ptr<platform::Clock> clock() const { return clock_; }
    void let_time_pass(std::chrono::milliseconds by) { clock_->advance(by); }
    void stop_during_next_sleep(std::stop_source stop) {
        clock_->on_sleep([clock = clock_.get(), stop]() mutable {
            stop.request_stop();
            clock->on_sleep({});
        });
    }

  private:
    std::shared_ptr<testing::FakeClock> clock_ = std::make_shared<testing::FakeClock>();
};

class SystemClockEnvironment {
  public:
    std::shared_ptr<platform::Clock> clock() const { return platform::system_clock(); }
    void let_time_pass(std::chrono::milliseconds by) { std::this_thread::sleep_for(by); }
    // Nothing outside shows when a sleep has begun: a stop a moment later lands during it on
    // any but a very loaded machine, and one that lands before it must end it all the same.
    void stop_during_next_sleep(std::stop_source stop) {
        stopper_ = std::jthread([stop]() mutable {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            stop.request_stop();
        });
    }

  private:
    std::jthread stopper_;
};

using Backends = ::testing::Types<FakeClockEnvironment, SystemClockEnvironment>;
INSTANTIATE_TYPED_TEST_SUITE_P(Clock, ClockContract, Backends);

}  // namespace kelvaris::contract
