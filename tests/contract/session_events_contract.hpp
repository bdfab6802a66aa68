// What every platform::SessionEvents must do. The environment gives:
//   std::shared_ptr<platform::SessionEvents> events();
//       a listener of this environment's system, not started
//   std::shared_ptr<platform::SessionEvents> events_without_bus();
//       one whose start fails at once: the system it listens to is not there
//   std::shared_ptr<platform::SessionEvents> events_unanswered();
//       one whose start never hears back from that system
//   void tell(Report report, bool value);
//       the system reports (see Report); returns once the report is on its way to every listener
//   void forge(Forgery forgery);
//       a report that must change nothing (see Forgery)
//   int inhibitors();
//       the sleep inhibitors that this environment's listeners hold now
// Each case starts with the session unlocked and active, no screen saver active, and no
// inhibitor held. Reports through one channel (the login manager; the screen savers) arrive in
// the order told; a case never relies on the order between the two.
#pragma once

#include <gtest/gtest.h>
#include <pthread.h>

#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "contract/contract.hpp"
#include "platform/session_events.hpp"
#include "support/eventually.hpp"
#include "support/wake_event_names.hpp"

namespace kelvaris::contract {

using platform::SleepHold;
using platform::WakeEvent;

enum class Report {
    sleep,              // the system is about to sleep (true) or has woken (false)
    session_lock,       // the login manager locks (true) or unlocks (false) the session
    locked_hint,        // the session's locked hint is set or cleared
    active,             // the session becomes the active one (true) or another one does (false)
    freedesktop_saver,  // the screen saver under its freedesktop name becomes active or not
    gnome_saver,        // the same under its GNOME name
};

// Reports that are not what they claim to be: sent by a connection that does not own the name
// they speak for, or with a body that is not the report's.
enum class Forgery {
    sleep_from_another_sender,
    sleep_as_text,
    sleep_with_two_values,
    sleep_without_value,
    session_lock_from_another_sender,
    session_lock_with_a_value,
    locked_hint_from_another_sender,
    locked_hint_as_text,
    gnome_saver_from_another_sender,
    gnome_saver_as_text,
    freedesktop_saver_from_another_sender,
};

// What a listener heard, and on which thread.
class Heard {
  public:
    platform::WakeCallback callback() {
        return [this](WakeEvent event, SleepHold hold) {
            char name[32] = {};
            ::pthread_getname_np(::pthread_self(), name, sizeof name);
            std::lock_guard lock(mutex_);
            events_.push_back(event);
            holds_.push_back(std::move(hold));
            threads_.emplace_back(name);
        };
    }
    // True once `count` events came (a deadline only a failure reaches).
    bool reached(std::size_t count) const {
        return testing::eventually([&] { return size() >= count; });
    }
    std::size_t size() const {
        std::lock_guard lock(mutex_);
        return events_.size();
    }
    std::vector<WakeEvent> events() const {
        std::lock_guard lock(mutex_);
        return events_;
    }
    std::vector<std::string> threads() const {
        std::lock_guard lock(mutex_);
        return threads_;
    }
    // The hold that came with the event at `index`; the listener's record lets go of it.
    SleepHold take_hold(std::size_t index) {
        std::lock_guard lock(mutex_);
        return index < holds_.size() ? std::exchange(holds_[index], nullptr) : nullptr;
    }

  private:
    mutable std::mutex mutex_;
    std::vector<WakeEvent> events_;
    std::vector<SleepHold> holds_;
    std::vector<std::string> threads_;
};

// A started listener with what it hears; stopped before what it heard goes.
struct Listening {
    std::shared_ptr<platform::SessionEvents> events;
    Heard heard;
    ~Listening() {
        if (events) events->stop();
    }
};

// A step of a case: a report, and the event it must give, if any.
struct ReportStep {
    Report report;
    bool value;
    std::optional<WakeEvent> gives;
};

template <class Environment>
class SessionEventsContract : public ContractTest<Environment> {
  protected:
    // A generous bound: a loaded machine may take its time, and only a failure waits it out.
    static constexpr std::chrono::milliseconds kStartBound{60000};

    std::unique_ptr<Listening> listen() {
        auto listening = std::make_unique<Listening>();
        listening->events = this->env_.events();
        auto started = listening->events->start(listening->heard.callback(), kStartBound);
        EXPECT_TRUE(started) << (started ? "" : started.error());
        return listening;
    }

    // Tells each step and waits for each event it must give; then what was heard must be exactly
    // those events: an event that came where none was due shows up in its place.
    void run(const char* what, const std::vector<ReportStep>& steps) {
        SCOPED_TRACE(what);
        const auto listening = listen();
        std::vector<WakeEvent> expected;
        for (const ReportStep& step : steps) {
            this->env_.tell(step.report, step.value);
            if (!step.gives) continue;
            expected.push_back(*step.gives);
            if (!listening->heard.reached(expected.size())) break;
        }
        EXPECT_EQ(listening->heard.events(), expected);
    }
};

TYPED_TEST_SUITE_P(SessionEventsContract);

TYPED_TEST_P(SessionEventsContract, SleepAndWakeAreSuspendAndResumeOnTheListenersOwnThread) {
    const auto listening = this->listen();
    this->env_.tell(Report::sleep, true);
    this->env_.tell(Report::sleep, false);
    ASSERT_TRUE(listening->heard.reached(2));
    EXPECT_EQ(listening->heard.events(), (std::vector<WakeEvent>{WakeEvent::Suspend, WakeEvent::Resume}));
    EXPECT_EQ(listening->heard.threads(), (std::vector<std::string>{"kelvaris-wake", "kelvaris-wake"}));
    EXPECT_NE(listening->heard.take_hold(0), nullptr) << "the system's sleep waits for the Suspend's hold";
    EXPECT_EQ(listening->heard.take_hold(1), nullptr) << "only Suspend holds anything";
}

TYPED_TEST_P(SessionEventsContract, TheInhibitorIsHeldWhileAwakeAndGoesWithTheLastCopyOfTheHold) {
    auto& env = this->env_;
    const auto listening = this->listen();
    ASSERT_TRUE(testing::eventually([&] { return env.inhibitors() == 1; })) << "held once listening";

    env.tell(Report::sleep, true);
    ASSERT_TRUE(listening->heard.reached(1));
    SleepHold hold = listening->heard.take_hold(0);
    ASSERT_NE(hold, nullptr);
    SleepHold copy = hold;
    hold.reset();
    EXPECT_EQ(env.inhibitors(), 1) << "a copy of the hold still holds the system's sleep";
    // The last copy may go on any thread: here, the case's own.
    copy.reset();
    EXPECT_TRUE(testing::eventually([&] { return env.inhibitors() == 0; }));

    env.tell(Report::sleep, false);
    ASSERT_TRUE(listening->heard.reached(2));
    EXPECT_TRUE(testing::eventually([&] { return env.inhibitors() == 1; })) << "a new one once awake";
}

TYPED_TEST_P(SessionEventsContract, SleepingOrWakingTwiceNeverHoldsTwoInhibitors) {
    auto& env = this->env_;
    const auto listening = this->listen();
    ASSERT_TRUE(testing::eventually([&] { return env.inhibitors() == 1; }));

    env.tell(Report::sleep, true);
    env.tell(Report::sleep, true);
    ASSERT_TRUE(listening->heard.reached(2));
    EXPECT_EQ(env.inhibitors(), 1);
    EXPECT_NE(listening->heard.take_hold(1), nullptr) << "the second Suspend holds the sleep too";
    listening->heard.take_hold(0);
    EXPECT_TRUE(testing::eventually([&] { return env.inhibitors() == 0; }));

    env.tell(Report::sleep, false);
    env.tell(Report::sleep, false);
    ASSERT_TRUE(listening->heard.reached(4));
    EXPECT_EQ(listening->heard.events(), (std::vector<WakeEvent>{WakeEvent::Suspend, WakeEvent::Suspend,
                                                                 WakeEvent::Resume, WakeEvent::Resume}));
    // Each Resume came after the listener took what it takes on waking.
    EXPECT_EQ(env.inhibitors(), 1);
}

TYPED_TEST_P(SessionEventsContract, TheSessionsReportsMakeOneLockedState) {
    using enum Report;
    constexpr auto kLock = WakeEvent::SessionLock;
    constexpr auto kUnlock = WakeEvent::SessionUnlock;
    this->run("the login manager's Lock and Unlock",
              {{session_lock, true, kLock}, {session_lock, false, kUnlock}});
    this->run("the locked hint", {{locked_hint, true, kLock}, {locked_hint, false, kUnlock}});
    this->run("another session becomes the active one", {{active, false, kLock}, {active, true, kUnlock}});
    this->run("the freedesktop screen saver",
              {{freedesktop_saver, true, kLock}, {freedesktop_saver, false, kUnlock}});
    this->run("the GNOME screen saver", {{gnome_saver, true, kLock}, {gnome_saver, false, kUnlock}});
    this->run("repeats and a second reason change nothing", {{session_lock, true, kLock},
                                                             {session_lock, true, std::nullopt},
                                                             {locked_hint, true, std::nullopt},
                                                             {session_lock, false, std::nullopt},
                                                             {active, false, std::nullopt},
                                                             {locked_hint, false, std::nullopt},
                                                             {active, true, kUnlock}});
    // The Suspend is there to know the session's Lock was heard before the screen saver goes.
    this->run("the screen saver while the session is locked: one lock, one unlock",
              {{gnome_saver, true, kLock},
               {session_lock, true, std::nullopt},
               {sleep, true, WakeEvent::Suspend},
               {gnome_saver, false, std::nullopt},
               {session_lock, false, kUnlock}});
    this->run("both screen savers", {{freedesktop_saver, true, kLock},
                                     {gnome_saver, true, std::nullopt},
                                     {freedesktop_saver, false, std::nullopt},
                                     {gnome_saver, false, kUnlock}});
}

TYPED_TEST_P(SessionEventsContract, TheLockedStateAtStartIsNoEvent) {
    struct Case {
        const char* what;
        Report report;
        bool locking;  // the value that locks
    };
    const Case cases[] = {
        {"the locked hint is set", Report::locked_hint, true},
        {"another session is the active one", Report::active, false},
    };
    for (const auto& [what, report, locking] : cases) {
        this->env_.tell(report, locking);
        this->run(what, {{report, !locking, WakeEvent::SessionUnlock}});
    }
}

TYPED_TEST_P(SessionEventsContract, ForgedReportsChangeNothing) {
    using enum Report;
    constexpr auto kLock = WakeEvent::SessionLock;
    constexpr auto kUnlock = WakeEvent::SessionUnlock;
    // After each forgery, true reports through the same channel; had the forgery counted, what
    // was heard would differ.
    const std::vector<ReportStep> after_sleep = {{session_lock, true, kLock}, {session_lock, false, kUnlock}};
    const std::vector<ReportStep> after_session = {{sleep, true, WakeEvent::Suspend},
                                                   {sleep, false, WakeEvent::Resume}};
    const std::vector<ReportStep> after_gnome = {{freedesktop_saver, true, kLock},
                                                 {freedesktop_saver, false, kUnlock}};
    const std::vector<ReportStep> after_freedesktop = {{gnome_saver, true, kLock},
                                                       {gnome_saver, false, kUnlock}};
    struct Case {
        const char* what;
        Forgery forgery;
        const std::vector<ReportStep>& then;
    };
    const Case cases[] = {
        {"sleep from another sender", Forgery::sleep_from_another_sender, after_sleep},
        {"sleep as text", Forgery::sleep_as_text, after_sleep},
        {"sleep with two values", Forgery::sleep_with_two_values, after_sleep},
        {"sleep without a value", Forgery::sleep_without_value, after_sleep},
        {"the session's Lock from another sender", Forgery::session_lock_from_another_sender, after_session},
        {"the session's Lock with a value", Forgery::session_lock_with_a_value, after_session},
        {"the locked hint from another sender", Forgery::locked_hint_from_another_sender, after_session},
        {"the locked hint as text", Forgery::locked_hint_as_text, after_session},
        {"the GNOME screen saver from another sender", Forgery::gnome_saver_from_another_sender, after_gnome},
        {"the GNOME screen saver as text", Forgery::gnome_saver_as_text, after_gnome},
        {"the freedesktop screen saver from another sender", Forgery::freedesktop_saver_from_another_sender,
         after_freedesktop},
    };
    for (const auto& [what, forgery, then] : cases) {
        SCOPED_TRACE(what);
        const auto listening = this->listen();
        this->env_.forge(forgery);
        std::vector<WakeEvent> expected;
        for (const ReportStep& step : then) {
            this->env_.tell(step.report, step.value);
            expected.push_back(*step.gives);
            if (!listening->heard.reached(expected.size())) break;
        }
        EXPECT_EQ(listening->heard.events(), expected);
    }
}

TYPED_TEST_P(SessionEventsContract, StopEndsTheCallbacksAndLetsTheInhibitorGo) {
    auto& env = this->env_;
    const auto first = this->listen();
    ASSERT_TRUE(testing::eventually([&] { return env.inhibitors() == 1; }));
    first->events->stop();
    EXPECT_TRUE(testing::eventually([&] { return env.inhibitors() == 0; }));
    first->events->stop();

    // A listener still listening hears the sleep; the stopped one must not.
    const auto second = this->listen();
    env.tell(Report::sleep, true);
    env.tell(Report::session_lock, true);
    ASSERT_TRUE(second->heard.reached(2));
    EXPECT_EQ(first->heard.size(), 0u);
}

TYPED_TEST_P(SessionEventsContract, AStartThatCannotListenSaysWhyAndHearsNothing) {
    {
        Listening failed;
        failed.events = this->env_.events_without_bus();
        auto started = failed.events->start(failed.heard.callback(), this->kStartBound);
        ASSERT_FALSE(started);
        EXPECT_FALSE(started.error().empty());
        EXPECT_EQ(failed.heard.size(), 0u);
        failed.events->stop();
    }
    {
        Listening unanswered;
        unanswered.events = this->env_.events_unanswered();
        auto started = unanswered.events->start(unanswered.heard.callback(), std::chrono::milliseconds(300));
        ASSERT_FALSE(started);
        EXPECT_EQ(started.error(), "did not start within 300 ms");
    }
    this->env_.events()->stop();  // never started
}

REGISTER_TYPED_TEST_SUITE_P(SessionEventsContract, SleepAndWakeAreSuspendAndResumeOnTheListenersOwnThread,
                            TheInhibitorIsHeldWhileAwakeAndGoesWithTheLastCopyOfTheHold,
                            SleepingOrWakingTwiceNeverHoldsTwoInhibitors,
                            TheSessionsReportsMakeOneLockedState, TheLockedStateAtStartIsNoEvent,
                            ForgedReportsChangeNothing, StopEndsTheCallbacksAndLetsTheInhibitorGo,
                            AStartThatCannotListenSaysWhyAndHearsNothing);

}  // namespace kelvaris::contract
