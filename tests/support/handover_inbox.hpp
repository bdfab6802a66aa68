// Collects what a running instance receives, for the tests of the one-instance socket.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <utility>
#include <vector>

#include "shell/single_instance.hpp"

namespace kelvaris::testing {

// It must outlive the instance it listens for.
class HandoverInbox {
  public:
    std::function<void(shell::Handover, shell::Answer)> deliver() {
        return [this](shell::Handover handover, const shell::Answer&) {
            std::lock_guard lock(mutex_);
            received_.push_back(std::move(handover));
            arrived_.notify_all();
        };
    }
    // Everything received so far, once at least `count` hand-overs have arrived or `deadline` passed.
    std::vector<shell::Handover> wait_for(std::size_t count,
                                          std::chrono::seconds deadline = std::chrono::seconds{60}) {
        std::unique_lock lock(mutex_);
        arrived_.wait_for(lock, deadline, [&] { return received_.size() >= count; });
        return received_;
    }

  private:
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::vector<shell::Handover> received_;
};

}  // namespace kelvaris::testing
