/*
 * Tests of the program's tray and its global lock shortcut, run on fakes. TrayEventsTest::start
 * builds a Program from fake parts, keeps its handlers and routes the fake hotkey's presses to
 * on_lock_hotkey. Each test then calls setup_app before it chooses tray items, clicks the tray or
 * presses shortcuts. Results are read from the core (unlock, jobs, pause, challenges), from the
 * fake shell's windows, events and exit code, and from the fake tray's shown menu, icon and items.
 * The clock's sleeps are held before the program is created, and the refresher test advances the
 * clock to let a sleep end. The last two tests run tray_refresh_loop alone on its own fake shell
 * and clock.
 */
#include "app/tray_events.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "app/command_table.hpp"
#include "app/identity.hpp"
#include "app/program.hpp"
#include "core/meta.hpp"
#include "support/app_fixtures.hpp"
#include "support/fake_hotkey.hpp"
#include "support/fake_monitors.hpp"
#include "tray/tray.hpp"

namespace kelvaris::app {
namespace {

using namespace std::chrono_literals;
using testing::FakeShell;

// Hands each message box to the test as it is shown, with the thread it was shown on.
class AnsweringDialogs final : public shell::Dialogs {
  public:
    // Open and save dialogs answer that nothing was chosen; only message boxes matter to these
    // tests.
    Expected<std::vector<std::filesystem::path>, std::string> pick(const shell::OpenDialog&) override {
        return std::vector<std::filesystem::path>{};
    }
    Expected<std::optional<std::filesystem::path>, std::string> save_as(const shell::SaveDialog&) override {
        return std::optional<std::filesystem::path>{};
    }
    Expected<void, std::string> message(const shell::MessageBox& box) override {
        // A std::promise takes set_value once, so a second message box on the same object would
        // throw std::future_error; each test that uses this expects a single box.
        shown.set_value({box, std::this_thread::get_id()});
        return {};
    }
    // The test takes this promise's future before start, so it can wait for a box shown on another
    // thread.
    std::promise<std::pair<shell::MessageBox, std::thread::id>> shown;
};

// The program started on fakes, with its tray, its refresher on a held clock and Ctrl+Alt+L.
class TrayEventsTest : public testing::TempDirTest {
  protected:
    // start(true) gives a program that is already set up (the tray then shows the Protected menu),
    // and start() gives one that is not (the NotSetUp menu).
    std::shared_ptr<Program> start(bool set_up_before = false) {
        // Sleeps are held before Program::create, so any thread the program starts is already on a
        // held clock from its first sleep.
        fakes_.clock->hold_sleeps();
        ProgramParts parts = testing::fake_program_parts(fakes_, dir_.path(), set_up_before);
        // The program keeps the fake's dialogs unless a test set dialogs_ before calling start.
        if (dialogs_) parts.services.dialogs = dialogs_;
        parts.hotkey = hotkey_;
        parts.args = {"kelvaris"};
        auto program = Program::create(std::move(parts));
        // The lambda below reads handlers_ through this when a press arrives, so handlers_ must
        // hold the program's handlers before any press.
        handlers_ = program->handlers();
        // As the shell's builder does: presses of a registered shortcut reach the handler.
        hotkey_->set_handler(
            [this](const shell::Shortcut& pressed) { handlers_.on_lock_hotkey(shell(), pressed); });
        return program;
    }
    std::shared_ptr<FakeShell> shell() { return fakes_.shell; }
    testing::FakeTray& tray() { return *fakes_.tray; }
    // False also when no window with kMainLabel exists.
    bool main_visible() {
        const auto window = shell()->window(kMainLabel);
        return window && window->state.visible;
    }
    // An event matches only when each of its fields equals the expected one, so the target
    // (nullopt here) and the payload both count.
    bool emitted(const FakeShell::Emitted& event) {
        const auto events = shell()->events();
        return std::find(events.begin(), events.end(), event) != events.end();
    }

    testing::FakeServices fakes_;
    std::shared_ptr<shell::Dialogs> dialogs_;  // none: the fake's
    std::shared_ptr<testing::FakeHotkey> hotkey_ = std::make_shared<testing::FakeHotkey>();
    Handlers handlers_;
};

// start() is not set up, so the tray shows the NotSetUp menu and status. Exactly one shortcut,
// kLockShortcut, is registered.
TEST_F(TrayEventsTest, StartingShowsTheTrayAndGrabsCtrlAltL) {
    auto program = start();
    ASSERT_TRUE(handlers_.setup_app(shell()));
    const auto shown = tray().shown();
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->id, "kelvaris-tray");
    EXPECT_EQ(shown->tooltip, "Kelvaris — Not set up yet");
    EXPECT_EQ(shown->icon, "kelvaris-active");
    EXPECT_EQ(shown->menu, tray::tray_menu(tray::NotSetUp{}));
    EXPECT_EQ(hotkey_->registered(), std::vector<shell::Shortcut>{kLockShortcut});
}

TEST_F(TrayEventsTest, AStartWhoseTrayCannotBeShownFails) {
    auto program = start();
    // The tray's create step fails before setup_app runs, and the whole start fails with the
    // tray's own error text.
    tray().fail("create");
    EXPECT_EQ(handlers_.setup_app(shell()).error(), "fake tray: create failed");
}

TEST_F(TrayEventsTest, AShortcutThatCannotBeGrabbedIsReportedAndTheStartGoesOn) {
    struct Case {
        const char* what;
        void (*arrange)(testing::FakeHotkey&);
        std::string reported;
    };
    // Each case arranges the hotkey fake before start and expects one exact line on stderr, with
    // its trailing newline.
    const Case cases[] = {
        {"taken", [](testing::FakeHotkey& h) { h.take(kLockShortcut); },
         "panic hotkey: Ctrl+Alt+L is taken by another program\n"},
        {"Wayland", [](testing::FakeHotkey& h) { h.without_x11(); },
         "panic hotkey: global shortcuts need an X11 session\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Fresh fakes, a fresh hotkey and no data directory make each case start as a first run,
        // with nothing left over from the case before it.
        fakes_ = testing::FakeServices{};
        hotkey_ = std::make_shared<testing::FakeHotkey>();
        std::filesystem::remove_all(dir_ / "data");
        c.arrange(*hotkey_);
        auto program = start();
        ::testing::internal::CaptureStderr();
        ASSERT_TRUE(handlers_.setup_app(shell()));
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.reported);
        EXPECT_TRUE(tray().shown());
        EXPECT_TRUE(main_visible());
        // The tray's "Lock now" is the way to lock then.
        EXPECT_TRUE(hotkey_->registered().empty());
    }
}

TEST_F(TrayEventsTest, CtrlAltLLocksOnThePressNotOnTheRelease) {
    auto program = start(true);
    ASSERT_TRUE(handlers_.setup_app(shell()));
    auto core = program->core();
    // The session is unlocked by hand so that a lock shows up as a change.
    core->unlock.unlocked = true;

    EXPECT_FALSE(hotkey_->release(kLockShortcut));
    EXPECT_TRUE(core->unlock.unlocked);
    EXPECT_FALSE(hotkey_->press({shell::Shortcut::control, u'L'}));
    EXPECT_TRUE(core->unlock.unlocked);

    EXPECT_TRUE(hotkey_->press(kLockShortcut));
    EXPECT_FALSE(core->unlock.unlocked);
    EXPECT_TRUE(emitted({std::nullopt, "session://changed", false}));
}

TEST_F(TrayEventsTest, BeforeSetupLockingDoesNothingAndQuitEndsAtOnce) {
    auto program = start();
    ASSERT_TRUE(handlers_.setup_app(shell()));
    auto core = program->core();
    core->unlock.unlocked = true;  // cannot be before setup; shows that nothing is ended
    // Lock is greyed before setup, so choosing it returns false. The shortcut press is accepted
    // but ends nothing.
    EXPECT_FALSE(tray().choose(tray::kLockItem)) << "greyed";
    EXPECT_TRUE(hotkey_->press(kLockShortcut));
    EXPECT_TRUE(core->unlock.unlocked);

    // With nothing set up, Quit stops the jobs and exits with 0 directly, and no challenge window
    // is opened.
    EXPECT_TRUE(tray().choose(tray::kQuitItem));
    EXPECT_TRUE(core->jobs.stopping);
    EXPECT_EQ(shell()->exit_code(), 0);
}

TEST_F(TrayEventsTest, AfterSetupPauseAndQuitAskForTheCheckInWindowsOfTheirOwn) {
    auto program = start(true);
    ASSERT_TRUE(handlers_.setup_app(shell()));
    auto core = program->core();
    EXPECT_EQ(tray().shown()->menu, tray::tray_menu(tray::Protected{0}));
    EXPECT_TRUE(tray().choose(tray::kPauseItem));
    EXPECT_TRUE(tray().choose(tray::kQuitItem));
    EXPECT_TRUE(shell()->has_window("applock-pause"));
    EXPECT_TRUE(shell()->has_window("applock-quit"));
    // Collects the kinds of all pending challenges, whatever their ids.
    std::set<core::ChallengeKind::Type> pending;
    for (const auto& [id, challenge] : core->unlock.challenges.get()) pending.insert(challenge.kind.type);
    // The lock screen at start (lockAtLogin) has its own.
    EXPECT_EQ(pending, (std::set{core::ChallengeKind::Type::wake, core::ChallengeKind::Type::pause,
                                 core::ChallengeKind::Type::quit}));
    // Nothing happens before the check: no pause, no quitting.
    EXPECT_FALSE(core->protection.pause.get().paused_until);
    EXPECT_FALSE(core->jobs.stopping);
    EXPECT_FALSE(shell()->exit_code());
    // Asking again reuses the challenge and its window.
    EXPECT_TRUE(tray().choose(tray::kQuitItem));
    // Three means wake, pause and quit; a second quit challenge would make it four.
    EXPECT_EQ(core->unlock.challenges.get().size(), 3u);

    // After setup the Lock item is enabled and locks the unlocked session.
    core->unlock.unlocked = true;
    EXPECT_TRUE(tray().choose(tray::kLockItem));
    EXPECT_FALSE(core->unlock.unlocked);
}

TEST_F(TrayEventsTest, ResumingEndsThePauseAndTellsThePage) {
    auto program = start(true);
    ASSERT_TRUE(handlers_.setup_app(shell()));
    auto core = program->core();
    // Paused until now plus 600000 ms (ten minutes). refresh_tray is then called by hand, because
    // setting the pause alone does not update the tray.
    core->protection.pause.set(core::PauseState{fakes_.clock->now_ms() + 10 * 60'000});
    tray::refresh_tray(*core);
    ASSERT_EQ(tray().item(tray::kPauseItem)->text, "Resume protection");
    ASSERT_EQ(tray().shown()->icon, "kelvaris-paused");

    EXPECT_TRUE(tray().choose(tray::kPauseItem));
    EXPECT_FALSE(core->protection.pause.get().paused_until);
    EXPECT_TRUE(emitted({std::nullopt, "pause://changed", nullptr}));
    EXPECT_EQ(tray().shown()->menu, tray::tray_menu(tray::Protected{0}));
    EXPECT_EQ(tray().shown()->icon, "kelvaris-active");
}

TEST_F(TrayEventsTest, OpenAndAMiddleClickBringTheMainWindowBack) {
    auto program = start();
    ASSERT_TRUE(handlers_.setup_app(shell()));
    for (const auto& how : {"open", "click"}) {
        SCOPED_TRACE(how);
        // The window is hidden before each way is tried, so each way has to show it from hidden.
        hide_main_window(program->core());
        ASSERT_FALSE(main_visible());
        EXPECT_TRUE(std::string(how) == "open" ? tray().choose(tray::kOpenItem) : tray().click());
        EXPECT_TRUE(main_visible());
    }
}

TEST_F(TrayEventsTest, CheckingForUpdatesSaysThisBuildCannot) {
    auto dialogs = std::make_shared<AnsweringDialogs>();
    // The future is taken before start, so it already exists when the box is shown.
    auto shown = dialogs->shown.get_future();
    dialogs_ = dialogs;
    auto program = start();
    ASSERT_TRUE(handlers_.setup_app(shell()));
    EXPECT_TRUE(tray().choose(tray::kUpdateItem));
    // A 20-second bound keeps the test from hanging if no box is ever shown.
    ASSERT_EQ(shown.wait_for(20s), std::future_status::ready);
    const auto [box, thread] = shown.get();
    EXPECT_EQ(box.title, "Check for updates");
    EXPECT_EQ(box.text, "This build of Kelvaris cannot check for updates.");
    // Off the main thread, as the box waits for the user.
    EXPECT_NE(thread, std::this_thread::get_id());
}

TEST_F(TrayEventsTest, TheRefresherBringsChangesWithin20Seconds) {
    auto program = start(true);
    ASSERT_TRUE(handlers_.setup_app(shell()));
    auto core = program->core();
    // A change that nothing refreshed the tray for.
    core->protection.pause.set(core::PauseState{fakes_.clock->now_ms() + 5 * 60'000});
    EXPECT_EQ(tray().item(tray::kStatusItem)->text, "Protected");

    // Once the refresher sleeps its 20 seconds (other threads sleep on the clock too), they pass.
    const auto until = std::chrono::steady_clock::now() + 20s;
    // The refresher is known to be asleep once the clock has recorded a 20000 ms sleep.
    const auto refresher_sleeps = [&] {
        const auto sleeps = fakes_.clock->sleeps();
        return std::find(sleeps.begin(), sleeps.end(), std::chrono::milliseconds(20s)) != sleeps.end();
    };
    while (!refresher_sleeps() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(5ms);
    fakes_.clock->advance(20s);
    while (tray().item(tray::kStatusItem)->text == "Protected" && std::chrono::steady_clock::now() < until) {
        // Work posted by the refresher runs only when the shell is pumped, so this thread pumps
        // until the status text changes.
        shell()->pump();
        std::this_thread::sleep_for(5ms);
    }
    // The pause had 300000 ms left, and after the 20 s advance 280000 ms (4 min 40 s) remain,
    // which the status shows as 5 min.
    EXPECT_EQ(tray().item(tray::kStatusItem)->text, "Paused · 5 min left");
    EXPECT_EQ(tray().shown()->icon, "kelvaris-paused");
}

TEST(TrayRefreshLoop, PostsEvery20SecondsUntilPostingFails) {
    FakeShell shell;
    testing::FakeClock clock;
    int sleeps = 0;
    // The loop is ended at the third sleep, so the two posts that follow the first two sleeps
    // succeed and the post after the third one fails.
    clock.on_sleep([&] {
        if (++sleeps == 3) shell.end_loop();
    });
    int refreshes = 0;
    // A default stop token never stops, so only a failed post can end this loop.
    tray_refresh_loop(shell, clock, {}, [&] { ++refreshes; });
    EXPECT_EQ(clock.sleeps(), (std::vector<std::chrono::milliseconds>{20s, 20s, 20s}));
    // Refreshes run only when posted work is pumped: two posts, two refreshes.
    EXPECT_EQ(shell.pump(), 2u);
    EXPECT_EQ(refreshes, 2);
}

TEST(TrayRefreshLoop, EndsWhenStopped) {
    FakeShell shell;
    testing::FakeClock clock;
    // Sleeps are held, so the loop waits on the clock until it is advanced.
    clock.hold_sleeps();
    std::stop_source stop;
    std::thread loop([&] { tray_refresh_loop(shell, clock, stop.get_token(), [] {}); });
    clock.advance(20s);
    stop.request_stop();
    loop.join();
    // The loop may post once after the advance, before it sees the stop, so the count is at most
    // 1.
    EXPECT_LE(shell.pump(), 1u);
}

}  // namespace
}  // namespace kelvaris::app
