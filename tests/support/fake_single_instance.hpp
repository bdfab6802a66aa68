// The one-instance rule in memory: every FakeSingleInstance made on the same bus behaves like
// one start of the program on one computer. The first to acquire becomes the running
// instance; later ones hand their command line over to it. When the running instance is
// destroyed, the next start runs in its place.
#pragma once

#include <deque>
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
    // Hand-overs the running instances received, in order.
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

    // Hands what waits to the listener, one at a time and in order. The thread that finds
    // nobody delivering does it, so a start during a delivery only queues its hand-over.
    void deliver_waiting(std::unique_lock<std::mutex>& lock) {
        if (delivering_) return;
        delivering_ = true;
        while (deliver_ && !waiting_.empty()) {
            auto deliver = deliver_;
            auto next = std::move(waiting_.front());
            waiting_.pop_front();
            lock.unlock();
            deliver(std::move(next));
            lock.lock();
        }
        delivering_ = false;
    }

    mutable std::mutex mutex_;
    bool taken_ = false;
    bool delivering_ = false;
    std::optional<std::string> failure_;
    std::function<void(shell::Handover)> deliver_;
    std::deque<shell::Handover> waiting_;
    std::vector<shell::Handover> received_;
};

class FakeSingleInstance final : public shell::SingleInstance {
  public:
    explicit FakeSingleInstance(std::shared_ptr<FakeInstanceBus> bus) : bus_(std::move(bus)) {}

    // The running instance ends: what it had not delivered is lost with it, as with a process.
    ~FakeSingleInstance() override {
        if (!primary_) return;
        std::lock_guard lock(bus_->mutex_);
        bus_->taken_ = false;
        bus_->deliver_ = nullptr;
        bus_->waiting_.clear();
    }

    Expected<Role, std::string> acquire(const shell::Handover& mine) override {
        std::unique_lock lock(bus_->mutex_);
        if (bus_->failure_) return unexpected(*bus_->failure_);
        if (!bus_->taken_) {
            bus_->taken_ = true;
            primary_ = true;
            return Role::primary;
        }
        bus_->received_.push_back(mine);
        bus_->waiting_.push_back(mine);
        bus_->deliver_waiting(lock);
        return Role::handed_over;
    }

    void listen(std::function<void(shell::Handover)> deliver) override {
        std::unique_lock lock(bus_->mutex_);
        bus_->deliver_ = std::move(deliver);
        bus_->deliver_waiting(lock);
    }

  private:
    std::shared_ptr<FakeInstanceBus> bus_;
    bool primary_ = false;
};

}  // namespace kelvaris::testing
