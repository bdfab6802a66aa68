// The one-instance rule in memory: every FakeSingleInstance made on the same bus behaves like
// one start of the program on one computer. The first to acquire becomes the running
// instance; later ones hand their command line over to it and may wait for its answer. When the
// running instance is destroyed, the next start runs in its place.
#pragma once

#include <chrono>
#include <condition_variable>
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

// Where one later start hears the running instance's answer.
class FakeAnswerSlot {
  public:
    void give(std::string text) {
        std::lock_guard lock(mutex_);
        if (closed_) return;
        text_ = std::string(shell::answer_text(text));
        closed_ = true;
        changed_.notify_all();
    }
    void drop() {
        std::lock_guard lock(mutex_);
        closed_ = true;
        changed_.notify_all();
    }
    std::string wait(std::chrono::milliseconds patience) {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, patience, [&] { return closed_; });
        return text_;
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool closed_ = false;
    std::string text_;
};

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

    // The answer a start waits on: its slot closes when the answer is given or when the last
    // copy of it goes, as a connection closes with the process that held it.
    static shell::Answer answer_into(const std::shared_ptr<FakeAnswerSlot>& slot) {
        struct Closer {
            explicit Closer(std::shared_ptr<FakeAnswerSlot> to) : slot(std::move(to)) {}
            Closer(const Closer&) = delete;
            Closer& operator=(const Closer&) = delete;
            ~Closer() { slot->drop(); }
            std::shared_ptr<FakeAnswerSlot> slot;
        };
        auto closer = std::make_shared<Closer>(slot);
        return [closer](std::string text) { closer->slot->give(std::move(text)); };
    }

    // Hands what waits to the listener, one at a time and in order. The thread that finds
    // nobody delivering does it, so a start during a delivery only queues its hand-over.
    void deliver_waiting(std::unique_lock<std::mutex>& lock) {
        if (delivering_) return;
        delivering_ = true;
        while (deliver_ && !waiting_.empty()) {
            auto deliver = deliver_;
            auto [next, answer] = std::move(waiting_.front());
            waiting_.pop_front();
            lock.unlock();
            deliver(std::move(next), std::move(answer));
            lock.lock();
        }
        delivering_ = false;
    }

    mutable std::mutex mutex_;
    bool taken_ = false;
    bool delivering_ = false;
    std::optional<std::string> failure_;
    std::function<void(shell::Handover, shell::Answer)> deliver_;
    std::deque<std::pair<shell::Handover, shell::Answer>> waiting_;
    std::vector<shell::Handover> received_;
};

class FakeSingleInstance final : public shell::SingleInstance {
  public:
    explicit FakeSingleInstance(std::shared_ptr<FakeInstanceBus> bus) : bus_(std::move(bus)) {}

    // The running instance ends: what it had not delivered is lost with it, as with a process.
    ~FakeSingleInstance() override {
        if (!primary_) return;
        std::deque<std::pair<shell::Handover, shell::Answer>> lost;
        {
            std::lock_guard lock(bus_->mutex_);
            bus_->taken_ = false;
            bus_->deliver_ = nullptr;
            lost.swap(bus_->waiting_);
        }
        // Dropped outside the bus's lock: their starts hear that nothing will come.
    }

    Expected<Role, std::string> acquire(const shell::Handover& mine) override {
        std::unique_lock lock(bus_->mutex_);
        if (bus_->failure_) return unexpected(*bus_->failure_);
        if (!bus_->taken_) {
            bus_->taken_ = true;
            primary_ = true;
            return Role::primary;
        }
        answer_ = std::make_shared<FakeAnswerSlot>();
        bus_->received_.push_back(mine);
        bus_->waiting_.emplace_back(mine, FakeInstanceBus::answer_into(answer_));
        bus_->deliver_waiting(lock);
        return Role::handed_over;
    }

    std::string await_answer(std::chrono::milliseconds patience) override {
        if (!answer_) return {};
        return std::exchange(answer_, nullptr)->wait(patience);
    }

    void listen(std::function<void(shell::Handover, shell::Answer)> deliver) override {
        std::unique_lock lock(bus_->mutex_);
        bus_->deliver_ = std::move(deliver);
        bus_->deliver_waiting(lock);
    }

  private:
    std::shared_ptr<FakeInstanceBus> bus_;
    bool primary_ = false;
    std::shared_ptr<FakeAnswerSlot> answer_;
};

}  // namespace kelvaris::testing
