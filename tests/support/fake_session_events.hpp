// A fake of the sleep and session events. A test pushes events; the fake delivers them on a thread
// of its own ("kelvaris-wake"), one at a time, in the order pushed. Events pushed while it is not
// started are dropped, as a listener that is not listening hears nothing.
//
// It keeps a sleep inhibitor as the system's listener does: one from start while awake; Suspend
// hands it over as the event's SleepHold (a second Suspend hands over the same hold while a copy
// of it lives, else an empty one); Resume takes a new one when none is held; stop lets go of the
// one it holds. inhibitors() counts those held by the fake and by holds not yet released, and
// released_holds() the holds handed over whose last copy is gone.
#pragma once

#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "platform/session_events.hpp"

namespace kelvaris::testing {

class FakeSessionEvents final : public platform::SessionEvents {
  public:
    ~FakeSessionEvents() override { stop(); }

    Expected<void, std::string> start(platform::WakeCallback on_event,
                                      std::chrono::milliseconds timeout) override {
        std::unique_lock lock(mutex_);
        ++starts_;
        if (failure_) return unexpected(*failure_);
        if (silent_) {
            // As a listener that never reports back: the caller waits out its time.
            lock.unlock();
            std::this_thread::sleep_for(timeout);
            return unexpected("did not start within " + std::to_string(timeout.count()) + " ms");
        }
        if (thread_.joinable()) return unexpected(std::string("already started"));
        on_event_ = std::move(on_event);
        stopping_ = false;
        if (!inhibitor_) inhibitor_ = new_inhibitor();
        thread_ = std::thread([this] { deliver_all(); });
        return {};
    }

    void stop() override {
        std::thread thread;
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
            thread = std::move(thread_);
        }
        pushed_.notify_all();
        if (thread.joinable()) thread.join();
        std::lock_guard lock(mutex_);
        queue_.clear();
        on_event_ = nullptr;
        inhibitor_.reset();
    }

    // The next start fails with this text.
    void fail_start(std::string text) {
        std::lock_guard lock(mutex_);
        failure_ = std::move(text);
    }
    // The next start never hears back and gives up after its timeout.
    void never_report() {
        std::lock_guard lock(mutex_);
        silent_ = true;
    }

    void push(platform::WakeEvent event) {
        {
            std::lock_guard lock(mutex_);
            if (!thread_.joinable() || stopping_) return;
            queue_.push_back(event);
        }
        pushed_.notify_all();
    }

    int inhibitors() const {
        std::lock_guard lock(mutex_);
        return (inhibitor_ ? 1 : 0) + (handed_.expired() ? 0 : 1);
    }
    int released_holds() const { return counts_->released(); }
    int starts() const {
        std::lock_guard lock(mutex_);
        return starts_;
    }
    bool listening() const {
        std::lock_guard lock(mutex_);
        return thread_.joinable() && !stopping_;
    }

  private:
    // Outlives the fake: a hold may be dropped after it is gone.
    class Counts {
      public:
        void release() {
            std::lock_guard lock(mutex_);
            ++released_;
        }
        int released() const {
            std::lock_guard lock(mutex_);
            return released_;
        }

      private:
        mutable std::mutex mutex_;
        int released_ = 0;
    };

    // Counted as released only once it was handed over.
    struct Inhibitor {
        bool handed = false;
    };
    std::shared_ptr<Inhibitor> new_inhibitor() const {
        return std::shared_ptr<Inhibitor>(new Inhibitor, [counts = counts_](Inhibitor* inhibitor) {
            if (inhibitor->handed) counts->release();
            delete inhibitor;
        });
    }

    void deliver_all() {
        ::pthread_setname_np(::pthread_self(), "kelvaris-wake");
        std::unique_lock lock(mutex_);
        for (;;) {
            pushed_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
            if (stopping_) return;
            const platform::WakeEvent event = queue_.front();
            queue_.pop_front();
            platform::SleepHold hold;
            if (event == platform::WakeEvent::Suspend) {
                if (inhibitor_) {
                    inhibitor_->handed = true;
                    hold = std::exchange(inhibitor_, nullptr);
                } else {
                    hold = handed_.lock();
                }
                handed_ = hold;
            } else if (event == platform::WakeEvent::Resume && !inhibitor_) {
                inhibitor_ = new_inhibitor();
            }
            const platform::WakeCallback on_event = on_event_;
            lock.unlock();
            on_event(event, std::move(hold));
            lock.lock();
        }
    }

    mutable std::mutex mutex_;
    std::condition_variable pushed_;
    std::deque<platform::WakeEvent> queue_;
    platform::WakeCallback on_event_;
    std::thread thread_;
    bool stopping_ = false;
    std::optional<std::string> failure_;
    bool silent_ = false;
    int starts_ = 0;
    std::shared_ptr<Counts> counts_ = std::make_shared<Counts>();
    std::shared_ptr<Inhibitor> inhibitor_;  // held while awake
    std::weak_ptr<void> handed_;            // the hold the last Suspend handed over
};

}  // namespace kelvaris::testing
