// Waiting in a test for something another thread does, with a deadline only a failure reaches.
#pragma once

#include <chrono>
#include <thread>

namespace kelvaris::testing {

// True once `condition` holds; false when it still does not after `deadline`.
template <class Condition>
bool eventually(Condition condition, std::chrono::seconds deadline = std::chrono::seconds{60}) {
    const auto until = std::chrono::steady_clock::now() + deadline;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

}  // namespace kelvaris::testing
