#include <pthread.h>

#include <chrono>
#include <system_error>

#include "protect/protect.hpp"
#include "protect/ticker.hpp"

namespace kelvaris::protect {
namespace {

constexpr auto kWakeStartLimit = std::chrono::seconds(10);

}  // namespace

Expected<void, std::string> start_wake_listener(const std::shared_ptr<core::Core>& core,
                                                platform::SessionEvents& events) {
    auto forward = [weak = core->weak_from_this()](platform::WakeEvent event, platform::SleepHold hold) {
        const auto alive = weak.lock();
        if (!alive || !alive->services.shell) return;
        // The hold goes with the closure: a sleep waits until the event was handled, or until the
        // main thread turned the closure away.
        (void)alive->services.shell->post([weak, event, hold = std::move(hold)] {
            if (const auto current = weak.lock()) handle_wake_event(*current, event);
        });
    };
    return events.start(std::move(forward), kWakeStartLimit);
}

std::jthread start_ticker(const std::shared_ptr<core::Core>& core) {
    try {
        return std::jthread([core](std::stop_token stop) {
            ::pthread_setname_np(::pthread_self(), "kelvaris-ticker");
            run_ticker(*core, std::move(stop));
        });
    } catch (const std::system_error&) {
        return {};
    }
}

}  // namespace kelvaris::protect
