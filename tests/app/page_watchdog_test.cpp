/*
 * Tests the watchdog that checks the main page still answers. Each ping gets a number, and a
 * watchdog waits three seconds for an answer to it, reloading the page if none came. page_alive
 * answers from the page settle pings, or reload the page when they report it blank. The shared
 * PageWatch holds the last reload time, the number of pings sent and the highest number answered.
 * The fake clock either passes each wait at once on the test's thread, or holds every sleep until
 * the test advances it, so watchdogs on their own threads can be stepped.
 */
#include "app/page_watchdog.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <thread>

#include "app/command_table.hpp"
#include "app/main_window.hpp"
#include "commands/dispatcher.hpp"
#include "support/app_fixtures.hpp"
#include "support/eventually.hpp"
#include "support/fake_monitors.hpp"

namespace kelvaris::app {
namespace {

using commands::Json;
using std::chrono::milliseconds;
using testing::FakeShell;

using testing::eventually;

// Exact stderr lines for a reload after silence and after a blank answer.
constexpr const char* kNoAnswerLine = "the main page did not answer within 3000 ms: reloading it\n";
constexpr const char* kBlankLine = "the main page answered with nothing on screen: reloading it\n";

class PageWatchdogTest : public testing::CommandsOnFakeCoreTest {
  protected:
    // A main window must exist for pings and reloads to reach.
    PageWatchdogTest() {
        shell::WindowSpec spec;
        spec.label = std::string(kMainLabel);
        spec.url = "index.html";
        EXPECT_TRUE(fakes_.shell->create_window(spec));
    }

    // The number carried by each ping event emitted so far, in order.
    std::vector<std::uint64_t> pings() const {
        std::vector<std::uint64_t> sent;
        for (const auto& event : fakes_.shell->events()) {
            if (event.event == kPagePingEvent) sent.push_back(event.payload.get<std::uint64_t>());
        }
        return sent;
    }
    // Reloads are counted as the fake shell's recorded "reload main" calls.
    std::size_t reloads() const {
        const auto calls = fakes_.shell->calls();
        return static_cast<std::size_t>(std::count(calls.begin(), calls.end(), "reload main"));
    }
    // PageWatch is read and written as one value, with its fields in the order last reload time,
    // pings sent, last answered.
    core::PageWatch watch() const { return core_->page.page_watch.get(); }
    void set_watch(core::PageWatch watch) { core_->page.page_watch.set(watch); }
    // Invokes page_alive through the command handler as if it came from the named window, main by
    // default.
    shell::Resolver::Answer alive(Json args, std::string window = "main") {
        return testing::invoke(handler_, "page_alive", std::move(args), std::move(window));
    }
};

// The watchdog itself, run on the test's thread: its three seconds pass on the fake clock at once.
TEST_F(PageWatchdogTest, AnUnansweredPingReloadsThePageOnce) {
    // Ping 1 has been sent and nothing has answered it.
    set_watch({std::nullopt, 1, 0});
    ::testing::internal::CaptureStderr();
    page_watchdog(core_, 1);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), kNoAnswerLine);
    EXPECT_EQ(fakes_.clock->sleeps(), std::vector{milliseconds(3000)});
    EXPECT_EQ(reloads(), 1u);
    // After the reload, the ping counts as answered and the reload time is now, which also starts
    // the pause on pings.
    EXPECT_EQ(watch(), (core::PageWatch{fakes_.clock->now_ms(), 1, 1}));

    // Given up on: a late answer, or a second watchdog of the same ping, changes nothing more.
    auto late = alive({{"n", 1u}, {"blank", false}});
    ASSERT_TRUE(late) << late.error();
    page_watchdog(core_, 1);
    EXPECT_EQ(reloads(), 1u);
}

TEST_F(PageWatchdogTest, AnAnswerWithinTheWaitSettlesItsPingAndEarlierOnes) {
    struct Case {
        const char* what;
        std::uint64_t watched;   // the watchdog's ping
        std::uint64_t answered;  // the answer that arrives while it waits
    };
    const Case cases[] = {
        {"its own ping", 2, 2},
        {"a later ping", 1, 2},
    };
    for (const Case& c : cases) {
        set_watch({std::nullopt, 2, 0});
        // The hook runs during the watchdog's sleep, so the answer lands inside the wait.
        // Answering ping 2 settles a watchdog of ping 1, because the highest answer covers every
        // earlier number.
        fakes_.clock->on_sleep([&] { page_answered(*core_, c.answered, false); });
        page_watchdog(core_, c.watched);
        EXPECT_EQ(reloads(), 0u) << c.what;
        EXPECT_EQ(watch(), (core::PageWatch{std::nullopt, 2, 2})) << c.what;
    }
    // Clears the hook, which captures c by reference and would otherwise outlive the loop.
    fakes_.clock->on_sleep(nullptr);
}

TEST_F(PageWatchdogTest, AWatchdogWhoseCoreWentEndsQuietly) {
    set_watch({std::nullopt, 1, 0});
    std::weak_ptr<core::Core> weak = core_;
    // Drops the dispatcher's hold on Core, so resetting core_ during the sleep leaves no owner.
    // The watchdog, holding only a weak pointer, then finds Core gone.
    dispatcher_->manage(nullptr);
    fakes_.clock->on_sleep([&] { core_.reset(); });
    page_watchdog(weak, 1);
    EXPECT_TRUE(weak.expired());
    EXPECT_EQ(reloads(), 0u);
}

TEST_F(PageWatchdogTest, APingNumbersItselfAndStartsAWatchdogThatWaitsThreeSeconds) {
    // From here, sleeps block until the clock is advanced, since each watchdog runs on its own
    // thread.
    fakes_.clock->hold_sleeps();
    ping_main_page(core_);
    ping_main_page(core_);
    EXPECT_EQ(pings(), (std::vector<std::uint64_t>{1, 2}));
    EXPECT_EQ(watch().pings_sent, 2u);
    // Waits until both watchdogs are asleep before moving the clock.
    ASSERT_TRUE(eventually([&] { return fakes_.clock->sleeps().size() == 2; }));
    EXPECT_EQ(fakes_.clock->sleeps(), (std::vector{milliseconds(3000), milliseconds(3000)}));

    // The page answers the second; when the time is up, the watchdogs find both settled, and
    // the page is not reloaded by them. A third ping nobody answers is.
    ASSERT_EQ(alive({{"n", 2u}, {"blank", false}}).value(), nullptr);
    // Wakes both watchdogs; ping 2 answered also covers ping 1, so neither reloads.
    fakes_.clock->advance(milliseconds(3000));
    ping_main_page(core_);
    ASSERT_TRUE(eventually([&] { return fakes_.clock->sleeps().size() == 3; }));
    ::testing::internal::CaptureStderr();
    fakes_.clock->advance(milliseconds(3000));
    ASSERT_TRUE(eventually([&] { return reloads() == 1; }));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), kNoAnswerLine);
    // Giving up on ping 3 also marks it answered.
    EXPECT_EQ(watch().last_answered, 3u);
}

TEST_F(PageWatchdogTest, PingsPauseForFifteenSecondsAfterAReload) {
    fakes_.clock->hold_sleeps();
    const std::uint64_t now = fakes_.clock->now_ms();
    struct Case {
        const char* what;
        std::optional<std::uint64_t> last_reload_at;
        bool sent;
    };
    // The pause is 15000 ms: 14999 ms after a reload is too soon, and 15000 is enough. A reload
    // time later than now, as after the clock was set back, also holds pings back.
    const Case cases[] = {
        {"never reloaded", std::nullopt, true},
        {"14999 ms ago", now - 14999, false},
        {"15000 ms ago", now - 15000, true},
        {"in the future: the clock went back", now + 60000, false},
    };
    for (const Case& c : cases) {
        // Each row starts with five pings sent and all five answered.
        set_watch({c.last_reload_at, 5, 5});
        const std::size_t before = pings().size();
        ping_main_page(core_);
        EXPECT_EQ(watch().pings_sent, c.sent ? 6u : 5u) << c.what;
        EXPECT_EQ(pings().size() - before, c.sent ? 1u : 0u) << c.what;
    }
}

TEST_F(PageWatchdogTest, TheAnswerCountsOnlyForAPingReallySentFromTheMainWindow) {
    struct Case {
        const char* what;
        Json args;
        const char* window;
        std::uint64_t last_answered;
        bool reloaded;
    };
    // With three pings sent and two answered, an answer counts only for numbers 1 to 3, and it
    // only ever raises last_answered. So 1 leaves it at 2, and 0 or 4 are ignored. A blank answer
    // for a ping that was sent reloads at once, even for an older ping, and stamps the reload
    // time.
    const Case cases[] = {
        {"ping 3 answered", {{"n", 3u}, {"blank", false}}, "main", 3, false},
        {"an older ping answered late", {{"n", 1u}, {"blank", false}}, "main", 2, false},
        {"ping 0", {{"n", 0u}, {"blank", true}}, "main", 2, false},
        {"a ping never sent", {{"n", 4u}, {"blank", true}}, "main", 2, false},
        {"blank", {{"n", 3u}, {"blank", true}}, "main", 3, true},
        {"blank, an older ping", {{"n", 1u}, {"blank", true}}, "main", 2, true},
    };
    for (const Case& c : cases) {
        set_watch({std::nullopt, 3, 2});
        const std::size_t before = reloads();
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(alive(c.args, c.window).value(), nullptr) << c.what;
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.reloaded ? kBlankLine : "") << c.what;
        EXPECT_EQ(watch().last_answered, c.last_answered) << c.what;
        EXPECT_EQ(reloads() - before, c.reloaded ? 1u : 0u) << c.what;
        EXPECT_EQ(watch().last_reload_at, c.reloaded ? std::optional(fakes_.clock->now_ms()) : std::nullopt)
            << c.what;
    }
}

TEST_F(PageWatchdogTest, ABadAnswerIsRefusedAndAnotherWindowsIsNotHeard) {
    set_watch({std::nullopt, 3, 2});
    struct Case {
        Json args;
        std::string window;
        std::string error;
    };
    // Windows other than main are refused by name. n must be a whole number within unsigned 64
    // bits, blank must be a boolean, and both keys must be present.
    const Case cases[] = {
        {{{"n", 1u}, {"blank", false}},
         "cover-1-0",
         "command page_alive is not allowed from window cover-1-0"},
        {{{"n", 1u}, {"blank", false}}, "sentinel", "command page_alive is not allowed from window sentinel"},
        {{{"n", -1}, {"blank", false}},
         "main",
         "invalid args `n` for command `page_alive`: expected a whole number from 0 to 18446744073709551615"},
        {{{"n", 1u}, {"blank", "yes"}},
         "main",
         "invalid args `blank` for command `page_alive`: expected true or false"},
        {{{"n", 1u}}, "main", "command page_alive missing required key blank"},
    };
    for (const Case& c : cases) {
        auto answer = alive(c.args, c.window);
        ASSERT_FALSE(answer) << c.error;
        EXPECT_EQ(answer.error(), c.error);
    }
    EXPECT_EQ(watch(), (core::PageWatch{std::nullopt, 3, 2}));
    EXPECT_EQ(reloads(), 0u);
}

TEST_F(PageWatchdogTest, ABlankAnswerPausesThePings) {
    fakes_.clock->hold_sleeps();
    ping_main_page(core_);
    ::testing::internal::CaptureStderr();
    // The blank answer reloads and stamps the reload time, and the clock stands still, so the next
    // ping falls inside the pause.
    ASSERT_TRUE(alive({{"n", 1u}, {"blank", true}}));
    ::testing::internal::GetCapturedStderr();
    ping_main_page(core_);
    EXPECT_EQ(pings(), std::vector<std::uint64_t>{1});
}

TEST_F(PageWatchdogTest, FocusAfterMoreThanFiveMinutesAwayPingsThePage) {
    fakes_.clock->hold_sleeps();
    struct Case {
        const char* what;
        std::int64_t away_ms;
        bool pinged;
    };
    // Only strictly more than 300000 ms since the last activity pings the page; a clock set back
    // by 1000000 ms does not. Each focus stamps the activity time to now.
    const Case cases[] = {
        {"300000 ms", 300000, false},
        {"300001 ms", 300001, true},
        {"a clock that went back", -1000000, false},
        {"right away", 0, false},
    };
    for (const Case& c : cases) {
        const std::uint64_t before = fakes_.clock->now_ms();
        core_->protection.last_main_activity_at = before;
        const std::size_t pinged_before = pings().size();
        // Casting -1000000 to unsigned wraps, so the addition moves the fake clock back.
        fakes_.clock->set_now_ms(before + static_cast<std::uint64_t>(c.away_ms));
        main_window_focused(core_);
        EXPECT_EQ(pings().size() - pinged_before, c.pinged ? 1u : 0u) << c.what;
        EXPECT_EQ(core_->protection.last_main_activity_at, fakes_.clock->now_ms()) << c.what;
    }
}

TEST_F(PageWatchdogTest, ShowingTheMainWindowPingsItsPageOnlyWhenItWasHidden) {
    fakes_.clock->hold_sleeps();
    MainWindow main_window(std::make_shared<testing::FakeMonitors>());
    auto state = *fakes_.shell->window_state(kMainLabel);
    state.visible = true;
    fakes_.shell->set_state(kMainLabel, state);
    // The window is already visible, so this show pings nothing.
    show_main_window(core_, main_window);
    EXPECT_TRUE(pings().empty()) << "already on screen";

    hide_main_window(core_);
    // Shown after being hidden, the page gets ping 1.
    show_main_window(core_, main_window);
    EXPECT_EQ(pings(), std::vector<std::uint64_t>{1});

    // Made anew: a fresh page needs no ping.
    ASSERT_TRUE(fakes_.shell->destroy(kMainLabel));
    show_main_window(core_, main_window);
    EXPECT_EQ(pings(), std::vector<std::uint64_t>{1});
}

}  // namespace
}  // namespace kelvaris::app
