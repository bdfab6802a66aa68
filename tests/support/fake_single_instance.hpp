// The one-instance rule in memory: every FakeSingleInstance made on the same bus behaves like
// one start of the program on one computer. The first to acquire becomes the running
// instance; later ones hand their command line over to it.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "shell/single_instance.hpp"

namespace kelvaris::testing {

class FakeInstanceBus {
  public:
    // Hand-overs the running instance received, in order.
    std::vector<shell::Handover> received() const {
        std::lock_guard lock(mutex_);
        return received_;
    }
    // Makes every later acquire fail with this text.
    void fail(std::string text) {
        std::lock_guard lock(mutex_);
        failure_ = std::move(text);
    }

  private:
    friend class FakeSingleInstance;
    mutable std::mutex mutex_;
    bool taken_ = false;
    std::optional<std::string> failure_;
    std::function<void(shell::Handover)> deliver_;
    std::vector<shell::Handover> waiting_;
    std::vector<shell::Handover> received_;
};

class FakeSingleInstance final : public shell::SingleInstance {
  public:
    explicit FakeSingleInstance(std::shared_ptr<FakeInstanceBus> bus) : bus_(std::move(bus)) {}

    Expected<Role, std::string> acquire(const shell::Handover& mine) override {
        std::function<void(shell::Handover)> deliver;
        {
            std::lock_guard lock(bus_->mutex_);
            if (bus_->failure_) return unexpected(*bus_->failure_);
            if (!bus_->taken_) {
                bus_->taken_ = true;
                return Role::primary;
            }
            bus_->received_.push_back(mine);
            if (!bus_->deliver_) {
                bus_->waiting_.push_back(mine);
                return Role::handed_over;
            }
            deliver = bus_->deliver_;
        }
        deliver(mine);
        return Role::handed_over;
    }

    void listen(std::function<void(shell::Handover)> deliver) override {
        std::vector<shell::Handover> waiting;
        {
            std::lock_guard lock(bus_->mutex_);
            bus_->deliver_ = deliver;
            waiting = std::exchange(bus_->waiting_, {});
        }
        for (auto& handover : waiting) deliver(std::move(handover));
    }

  private:
    std::shared_ptr<FakeInstanceBus> bus_;
};

}  // namespace kelvaris::testing
