/*
 * Tests Program, which builds Core from ProgramParts and gives the shell a Handlers set of hooks
 * for setup, window events, run events, second instances and commands. Each test creates a Program
 * over fake services in a temp folder and runs setup_app against the fake shell. It then feeds
 * hooks and checks which windows exist, are visible or are raised, what stderr receives, and what
 * Core records. Start-up threads such as the OS-check probe and the temp sweep are awaited with
 * eventually, and on_run_ended joins what is still waiting.
 */
#include "app/program.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <memory>

#include "app/command_table.hpp"
#include "app/identity.hpp"
#include "core/meta.hpp"
#include "protect/protect.hpp"
#include "support/app_fixtures.hpp"
#include "support/eventually.hpp"
#include "support/fake_session_events.hpp"

namespace kelvaris::app {
namespace {

using shell::Verdict;
using shell::WindowEvent;
using testing::FakeShell;

class ProgramTest : public testing::TempDirTest {
  protected:
    // Builds the program with the given command line and a working folder of /work, against which
    // relative lock paths are resolved. set_up_before marks setup as already finished.
    std::shared_ptr<Program> start(std::vector<std::string> args, bool set_up_before = false) {
        // The tray's refresher, and a watchdog of a pinged page, wait for the test to move the clock.
        fakes_.clock->hold_sleeps();
        ProgramParts parts = testing::fake_program_parts(fakes_, dir_.path(), set_up_before);
        parts.args = std::move(args);
        parts.cwd = "/work";
        auto program = Program::create(std::move(parts));
        // Copies the hooks, so tests can call them directly as the shell would.
        handlers_ = program->handlers();
        return program;
    }
    std::shared_ptr<FakeShell> shell() { return fakes_.shell; }
    bool main_visible() {
        const auto window = shell()->window(kMainLabel);
        return window && window->state.visible;
    }
    // Sends a close request for the labelled window and returns whether the shell may go ahead
    // with it.
    Verdict close(std::string label) {
        return handlers_.on_window_event(WindowEvent{WindowEvent::Kind::close_requested, std::move(label)});
    }

    testing::FakeServices fakes_;
    Handlers handlers_;
};

TEST_F(ProgramTest, StartingBuildsCoreInTheUsersFoldersAndShowsTheMainWindow) {
    auto program = start({"kelvaris"});
    ASSERT_TRUE(handlers_.setup_app(shell()));
    ASSERT_TRUE(program->core());
    // Data lives under data/ and local state under state/ of the temp folder, each in a folder
    // named for the app.
    EXPECT_EQ(program->core()->data_dir, dir_ / "data" / kAppIdentifier);
    EXPECT_EQ(program->core()->local_data_dir, dir_ / "state" / kAppIdentifier);
    EXPECT_TRUE(std::filesystem::is_directory(dir_ / "data" / kAppIdentifier));
    EXPECT_TRUE(main_visible());
    // The commands reach Core from the main window.
    EXPECT_EQ(testing::invoke(handlers_.invoke_handler, "e2e_log", {{"msg", "hello"}}).value(), nullptr);
}

TEST_F(ProgramTest, StartingProbesTheOsCheckOnAThreadOfItsOwn) {
    fakes_.os_verification->available = true;
    auto program = start({"kelvaris"});
    ASSERT_TRUE(handlers_.setup_app(shell()));
    const auto core = program->core();
    ASSERT_TRUE(core);
    // The probe runs on its own thread, so its result is polled; it must run exactly once.
    EXPECT_TRUE(testing::eventually([&] { return core->unlock.os_verifier.get().available; }));
    EXPECT_EQ(core->unlock.os_verifier.get(), (core::OsVerifier{true, "fake", "System password"}));
    EXPECT_EQ(fakes_.os_verification->probes, 1);
}

TEST_F(ProgramTest, TheMainWindowStaysHiddenOnlyAtLoginAfterSetupOrToLockPaths) {
    struct Case {
        const char* what;
        std::vector<std::string> args;
        bool set_up;
        bool visible;
    };
    // The window is created in every row. It stays hidden when setup is done and the start was at
    // login, or when the command line names paths to lock. A first run at login still shows it.
    const Case cases[] = {
        {"first run at login", {"kelvaris", "--autostart"}, false, true},
        {"set up, at login", {"kelvaris", "--autostart"}, true, false},
        {"set up, by hand", {"kelvaris"}, true, true},
        {"paths to lock", {"kelvaris", "--lock", "a.txt"}, false, false},
        {"set up, paths to lock", {"kelvaris", "--lock", "a.txt"}, true, false},
    };
    for (const auto& [what, args, set_up, visible] : cases) {
        // Fresh fakes and a removed data folder make each row a first start of its own.
        testing::FakeServices fresh;
        fakes_ = fresh;
        std::filesystem::remove_all(dir_ / "data");
        auto program = start(args, set_up);
        ::testing::internal::CaptureStderr();
        ASSERT_TRUE(handlers_.setup_app(shell())) << what;
        EXPECT_TRUE(shell()->window(kMainLabel)) << what;
        EXPECT_EQ(main_visible(), visible) << what;
        // Ends the run, so waits started at start-up are joined before the next row replaces the
        // fakes.
        handlers_.on_run_ended();
        ::testing::internal::GetCapturedStderr();
    }
}

TEST_F(ProgramTest, AStartThatCannotMakeTheMainWindowFails) {
    auto program = start({"kelvaris"});
    shell()->fail("create_window");
    EXPECT_FALSE(handlers_.setup_app(shell()));
}

TEST_F(ProgramTest, ClosingTheMainWindowHidesIt) {
    auto program = start({"kelvaris"});
    ASSERT_TRUE(handlers_.setup_app(shell()));
    program->core()->page.main_focused = true;
    // The close is prevented: the window is hidden instead, loses its focus flag, and not shown is
    // reported.
    EXPECT_EQ(close("main"), Verdict::prevent);
    EXPECT_FALSE(main_visible());
    EXPECT_FALSE(program->core()->page.main_focused);
    EXPECT_EQ(shell()->events().back(), (FakeShell::Emitted{std::nullopt, "main://shown", false}));

    // Lock windows close only by the program itself; others close.
    EXPECT_EQ(close("cover-1-0"), Verdict::prevent);
    EXPECT_EQ(close("applock-quit"), Verdict::prevent);
    EXPECT_EQ(close("update"), Verdict::proceed);
    // Only the dashed label forms are held open; plain cover and applock close like any other
    // window.
    EXPECT_EQ(close("cover"), Verdict::proceed);
    EXPECT_EQ(close("applock"), Verdict::proceed);

    // Once the program is stopping, everything closes.
    program->core()->jobs.stopping = true;
    EXPECT_EQ(close("main"), Verdict::proceed);
    EXPECT_EQ(close("cover-1-0"), Verdict::proceed);
}

TEST_F(ProgramTest, ALaterStartBringsTheWindowBackUnlessItNamesPathsToLock) {
    auto program = start({"kelvaris"});
    ASSERT_TRUE(handlers_.setup_app(shell()));
    hide_main_window(program->core());

    // Waits for the start-up temp sweep before the second instance arrives.
    ASSERT_TRUE(testing::eventually([&] { return program->core()->jobs.temp_sweep_done->load(); }));
    ::testing::internal::CaptureStderr();
    // The relative path is resolved against the second instance's folder, /elsewhere, not the
    // first program's /work.
    handlers_.on_second_instance(shell(), {"kelvaris", "--lock", "x"}, "/elsewhere");
    // Each path as the report refuses it, then the refusal of them all.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "--lock: /elsewhere/x: Finish setting up Kelvaris first.\n"
              "--lock: Finish setting up Kelvaris first.\n");
    // Naming paths to lock leaves the window hidden.
    EXPECT_FALSE(main_visible());

    handlers_.on_second_instance(shell(), {"kelvaris"}, "/elsewhere");
    EXPECT_TRUE(main_visible());

    // A main window that is gone is made again.
    ASSERT_TRUE(shell()->destroy(kMainLabel));
    // The destroyed event tells the program the window is gone, so the next show makes it again.
    handlers_.on_window_event(WindowEvent{WindowEvent::Kind::destroyed, "main"});
    handlers_.on_second_instance(shell(), {"kelvaris"}, "");
    EXPECT_TRUE(main_visible());
}

TEST_F(ProgramTest, PathsRefusedAsAWholeAreNamedToTheTerminalThatAskedOnceTheKeyringHasStarted) {
    // The relative a.txt resolves against /work, while the absolute path with a space is kept as
    // given.
    auto program = start({"kelvaris", "--lock", "a.txt", "--lock", "/data/b c"});
    ::testing::internal::CaptureStderr();
    ASSERT_TRUE(handlers_.setup_app(shell()));
    EXPECT_FALSE(main_visible());
    ASSERT_TRUE(testing::eventually([&] { return program->core()->jobs.temp_sweep_done->load(); }));
    // Joins the wait, which has handed the paths over by now or does so first.
    handlers_.on_run_ended();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "--lock: /work/a.txt: Finish setting up Kelvaris first.\n"
              "--lock: /data/b c: Finish setting up Kelvaris first.\n"
              "--lock: Finish setting up Kelvaris first.\n");
}

TEST_F(ProgramTest, ALaterStartHearsWhyItsPathsWereRefusedFoundFromItsOwnFolder) {
    auto program = start({"kelvaris"});
    ASSERT_TRUE(handlers_.setup_app(shell()));
    ASSERT_TRUE(testing::eventually([&] { return program->core()->jobs.temp_sweep_done->load(); }));
    hide_main_window(program->core());
    ::testing::internal::CaptureStderr();
    const std::string answer =
        handlers_.on_second_instance(shell(), {"kelvaris", "--lock", "x"}, "/elsewhere");
    ::testing::internal::GetCapturedStderr();
    // The reply to the second instance lists the refusal and each path that was not locked; with
    // no paths, the reply is empty.
    EXPECT_EQ(answer,
              "--lock: Finish setting up Kelvaris first.; not locked:\n"
              "  /elsewhere/x\n");
    EXPECT_FALSE(main_visible());
    EXPECT_EQ(handlers_.on_second_instance(shell(), {"kelvaris"}, "/elsewhere"), "");
    EXPECT_TRUE(main_visible());
}

TEST_F(ProgramTest, FocusOfTheMainWindowIsFollowed) {
    auto program = start({"kelvaris"});
    ASSERT_TRUE(handlers_.setup_app(shell()));
    handlers_.on_window_event(WindowEvent{WindowEvent::Kind::focus_changed, "main", 0, 0, 0, 0, true});
    // Pumping runs the work posted to the main thread before the result is checked.
    shell()->pump();
    EXPECT_TRUE(program->core()->page.main_focused);
    EXPECT_EQ(shell()->events().back(), (FakeShell::Emitted{std::nullopt, "main://shown", true}));
    handlers_.on_window_event(WindowEvent{WindowEvent::Kind::focus_changed, "main", 0, 0, 0, 0, false});
    shell()->pump();
    EXPECT_EQ(shell()->events().back(), (FakeShell::Emitted{std::nullopt, "main://shown", false}));
}

TEST_F(ProgramTest, TheProgramEndsOnlyWhenAskedTo) {
    auto program = start({"kelvaris"});
    ASSERT_TRUE(handlers_.setup_app(shell()));
    using Kind = shell::RunEvent::Kind;
    // An exit request without a code is prevented, and one with a code goes ahead. After the exit
    // event the program is stopping and lets every later request through.
    EXPECT_EQ(handlers_.on_run_event({Kind::exit_requested, std::nullopt}), Verdict::prevent);
    EXPECT_EQ(handlers_.on_run_event({Kind::exit_requested, 0}), Verdict::proceed);
    handlers_.on_run_event({Kind::exit, 0});
    EXPECT_TRUE(program->core()->jobs.stopping);
    EXPECT_EQ(handlers_.on_run_event({Kind::exit_requested, std::nullopt}), Verdict::proceed);
}

TEST_F(ProgramTest, TheSentinelOpensAtTheEndOfStartUpWhenWalkAwayWatches) {
    struct Case {
        const char* what;
        bool set_up;
        bool walk_away;
        bool sentinel;
    };
    // The sentinel opens only when setup is done and walkAway is on, yet sentinel_allowed is set
    // by the end of start-up in every row.
    const Case cases[] = {
        {"set up, walk-away on", true, true, true},
        {"set up, walk-away off", true, false, false},
        {"first run", false, true, false},
    };
    for (const Case& c : cases) {
        testing::FakeServices fresh;
        fakes_ = fresh;
        std::filesystem::remove_all(dir_ / "data");
        std::filesystem::create_directories(dir_ / "data" / kAppIdentifier);
        // Settings are written before start, so Core reads them when it is created.
        testing::write_file(dir_ / "data" / kAppIdentifier / "settings.json",
                            c.walk_away ? R"({"walkAway":true,"lockAtLogin":false})"
                                        : R"({"walkAway":false,"lockAtLogin":false})");
        auto program = start({"kelvaris"}, c.set_up);
        ASSERT_TRUE(handlers_.setup_app(shell())) << c.what;
        EXPECT_TRUE(program->core()->page.sentinel_allowed) << c.what;
        EXPECT_EQ(shell()->has_window("sentinel"), c.sentinel) << c.what;
    }
}

TEST_F(ProgramTest, ASentinelClosedWhileWantedComesBack) {
    std::filesystem::create_directories(dir_ / "data" / kAppIdentifier);
    testing::write_file(dir_ / "data" / kAppIdentifier / "settings.json",
                        R"({"walkAway":true,"lockAtLogin":false})");
    auto program = start({"kelvaris"}, true);
    ASSERT_TRUE(handlers_.setup_app(shell()));
    // Removes the window from the fake shell, then delivers the destroyed event that the program
    // reacts to.
    const auto destroy_sentinel = [&] {
        ASSERT_TRUE(shell()->destroy("sentinel"));
        handlers_.on_window_event(WindowEvent{WindowEvent::Kind::destroyed, "sentinel"});
    };
    // The sentinel is still wanted, so it is made again.
    destroy_sentinel();
    EXPECT_TRUE(shell()->has_window("sentinel"));

    program->core()->setup.settings.write([](core::Settings& settings) { settings.walk_away = false; });
    // With walk_away off, the sentinel stays closed.
    destroy_sentinel();
    EXPECT_FALSE(shell()->has_window("sentinel"));

    // Wanted again, but the program is ending: closed for good.
    program->core()->setup.settings.write([](core::Settings& settings) { settings.walk_away = true; });
    // Reopens the sentinel directly, so the next destroy happens while it is wanted.
    protect::sync_sentinel_window(*program->core(), true);
    ASSERT_TRUE(shell()->has_window("sentinel"));
    program->core()->jobs.stopping = true;
    destroy_sentinel();
    EXPECT_FALSE(shell()->has_window("sentinel"));
}

TEST_F(ProgramTest, LockWindowsThatLoseTheFocusStayOnTop) {
    auto program = start({"kelvaris"});
    ASSERT_TRUE(handlers_.setup_app(shell()));
    struct Case {
        const char* label;
        bool focused;
        bool os_prompt_open;
        bool raised;
    };
    // Only lock windows that lose the focus are raised with always-on-top. This does not happen
    // while they are focused or while the system's prompt is open, and never for update or
    // sentinel.
    const Case cases[] = {
        {"cover-1-0", false, false, true},
        {"applock-quit", false, false, true},
        {"cover-1-0", true, false, false},
        {"cover-1-0", false, true, false},  // the system's own password prompt is in front
        {"update", false, false, false},
        {"sentinel", false, false, false},
    };
    for (const Case& c : cases) {
        program->core()->unlock.os_prompt_open = c.os_prompt_open;
        const auto before = shell()->calls().size();
        handlers_.on_window_event(
            WindowEvent{WindowEvent::Kind::focus_changed, c.label, 0, 0, 0, 0, c.focused});
        const auto calls = shell()->calls();
        // Compares only the calls this event made.
        const std::vector<std::string> made(calls.begin() + static_cast<std::ptrdiff_t>(before), calls.end());
        EXPECT_EQ(made, c.raised ? std::vector<std::string>{"set_always_on_top " + std::string(c.label)}
                                 : std::vector<std::string>{})
            << c.label << ' ' << c.focused << ' ' << c.os_prompt_open;
    }
}

TEST_F(ProgramTest, FocusAfterMoreThanFiveMinutesAwayPingsTheMainPage) {
    auto program = start({"kelvaris"});
    ASSERT_TRUE(handlers_.setup_app(shell()));
    const auto pings = [&] {
        std::size_t sent = 0;
        // A bool adds as 0 or 1, counting the ping events.
        for (const auto& event : shell()->events()) sent += event.event == "page://ping";
        return sent;
    };
    const auto focus = [&](bool focused) {
        handlers_.on_window_event(WindowEvent{WindowEvent::Kind::focus_changed, "main", 0, 0, 0, 0, focused});
    };
    // Exactly 300000 ms away is not enough to ping, but this focus still stamps the activity time.
    fakes_.clock->set_now_ms(program->core()->protection.last_main_activity_at + 300000);
    focus(true);
    EXPECT_EQ(pings(), 0u);
    focus(false);
    fakes_.clock->set_now_ms(fakes_.clock->now_ms() + 300001);
    focus(false);  // losing the focus is no activity
    EXPECT_EQ(pings(), 0u);
    focus(true);
    // Regaining the focus 300001 ms after the last stamp pings once and stamps the time again.
    EXPECT_EQ(pings(), 1u);
    EXPECT_EQ(program->core()->protection.last_main_activity_at, fakes_.clock->now_ms());
}

TEST_F(ProgramTest, TheExitRunsTheCleanUpWhetherOrNotTheProgramWasStopping) {
    // Cleanup runs on exit whether or not stopping was already set, and both rows end stopping
    // with cleanup done.
    for (const bool stopping : {false, true}) {
        testing::FakeServices fresh;
        fakes_ = fresh;
        auto program = start({"kelvaris"});
        ASSERT_TRUE(handlers_.setup_app(shell()));
        program->core()->jobs.stopping = stopping;
        using Kind = shell::RunEvent::Kind;
        EXPECT_EQ(handlers_.on_run_event({Kind::exit, 0}), Verdict::proceed);
        EXPECT_TRUE(program->core()->jobs.stopping) << stopping;
        EXPECT_TRUE(program->core()->jobs.cleanup_done) << stopping;
    }
}

TEST_F(ProgramTest, CoreIsDestroyedWhenTheRunEndsThoughTheShellKeepsTheHooks) {
    auto program = start({"kelvaris"});
    testing::FakeBuilder builder;
    builder.shell = shell();
    using Kind = shell::RunEvent::Kind;
    // The fake builder replays an exit request with code 0 and then the exit, so run returns once
    // its loop ends.
    builder.run_events = {{Kind::exit_requested, 0}, {Kind::exit, 0}};

    // The shell's hooks reach the dispatcher and the program, and Core's services reach the
    // shell; watched from outside, without keeping Core alive.
    std::weak_ptr<core::Core> watched;
    std::shared_ptr<std::atomic<bool>> sweep_done;
    Handlers handlers = handlers_;
    // Wraps setup to record a weak pointer to Core and its sweep flag, without keeping Core alive.
    handlers.setup_app = [&, setup = handlers_.setup_app](const std::shared_ptr<shell::Shell>& app) {
        auto set_up = setup(app);
        if (auto core = program->core()) {
            EXPECT_EQ(core->services.shell, shell());
            watched = core;
            sweep_done = core->jobs.temp_sweep_done;
        }
        return set_up;
    };
    ASSERT_EQ(run(builder, std::move(handlers)), 0);
    ASSERT_TRUE(sweep_done);

    // Destroyed, so its start-up threads were joined, while the hooks are still held.
    EXPECT_TRUE(watched.expired());
    EXPECT_TRUE(sweep_done->load());
    EXPECT_FALSE(program->core());
    // A command arriving now finds no Core.
    EXPECT_EQ(testing::invoke(builder.invoke_handler, "e2e_log", {{"msg", "late"}}).error(),
              "state not managed for command e2e_log");
    EXPECT_EQ(builder.window_event_handler(WindowEvent{WindowEvent::Kind::close_requested, "main"}),
              Verdict::proceed);
}

TEST_F(ProgramTest, TheLockScreenComesUpAtStartWhenTheSettingsAskForIt) {
    struct Case {
        const char* what;
        bool set_up;
        const char* settings;
        std::vector<std::string> args;
        bool covers;
    };
    // The cover opens at start only when setup is done and lockAtLogin is on, whether started at
    // login or by hand; a first run never locks. The monitor list is set to a single 1280 by 800
    // monitor.
    const Case cases[] = {
        {"set up, lock at login", true, R"({"lockAtLogin":true})", {"kelvaris"}, true},
        {"at login", true, R"({"lockAtLogin":true})", {"kelvaris", "--autostart"}, true},
        {"set up, no lock at login", true, R"({"lockAtLogin":false})", {"kelvaris"}, false},
        {"first run", false, R"({"lockAtLogin":true})", {"kelvaris", "--autostart"}, false},
    };
    for (const Case& c : cases) {
        testing::FakeServices fresh;
        fakes_ = fresh;
        std::filesystem::remove_all(dir_ / "data");
        std::filesystem::create_directories(dir_ / "data" / kAppIdentifier);
        testing::write_file(dir_ / "data" / kAppIdentifier / "settings.json", c.settings);
        fakes_.monitors->set({{0, 0, 1280, 800, 1.0, true}});
        auto program = start(c.args, c.set_up);
        ASSERT_TRUE(handlers_.setup_app(shell())) << c.what;
        EXPECT_EQ(shell()->has_window("cover-1-0"), c.covers) << c.what;
        // The cover must be mapped, not only created.
        EXPECT_EQ(shell()->mapped("cover-1-0"), c.covers) << c.what;
    }
}

TEST_F(ProgramTest, MinimisingTheMainWindowLocksTheSafe) {
    auto program = start({"kelvaris"}, true);
    ASSERT_TRUE(handlers_.setup_app(shell()));
    auto& safe = program->core()->safe;
    // Opens a session in the safe, so its clearing can be seen.
    safe.inner.with([](core::SafeInner& inner) { inner.session.emplace(); });
    // Minimising reaches the program as a resize event carrying minimized.
    WindowEvent minimised{WindowEvent::Kind::resized, std::string(kMainLabel)};
    minimised.minimized = true;
    handlers_.on_window_event(minimised);
    EXPECT_FALSE(safe.inner.with([](const core::SafeInner& inner) { return inner.session.has_value(); }));
}

TEST_F(ProgramTest, SessionEventsAreHandledOnTheMainThreadAndASleepWaitsForIt) {
    auto events = std::make_shared<testing::FakeSessionEvents>();
    fakes_.clock->hold_sleeps();
    ProgramParts parts = testing::fake_program_parts(fakes_, dir_.path(), true);
    parts.args = {"kelvaris"};
    parts.session_events = events;
    fakes_.monitors->set({{0, 0, 1280, 800, 1.0, true}});
    std::filesystem::create_directories(dir_ / "data" / kAppIdentifier);
    testing::write_file(dir_ / "data" / kAppIdentifier / "settings.json", R"({"lockAtLogin":false})");
    auto program = Program::create(std::move(parts));
    handlers_ = program->handlers();
    ASSERT_TRUE(handlers_.setup_app(shell()));
    ASSERT_TRUE(events->listening());
    auto core = program->core();
    // Marks the program unlocked, so the relocking on suspend can be seen.
    core->unlock.unlocked = true;

    events->push(platform::WakeEvent::Suspend);
    // Posted to the main thread: the sleep is held until it was handled there.
    ASSERT_TRUE(testing::eventually([&] {
        shell()->pump();
        return core->protection.session_flags.get().machine_away;
    }));
    // Handling the suspend also clears the unlocked flag.
    EXPECT_FALSE(core->unlock.unlocked);
    // The listener's hold on the sleep is released once, after the main thread handled the event.
    EXPECT_TRUE(testing::eventually([&] { return events->released_holds() == 1; }));

    // Resume brings up the lock cover once the main thread handles it.
    events->push(platform::WakeEvent::Resume);
    ASSERT_TRUE(testing::eventually([&] {
        shell()->pump();
        return shell()->has_window("cover-1-0");
    }));

    // The exit and then the end of the run stop the listener.
    handlers_.on_run_event({shell::RunEvent::Kind::exit, 0});
    handlers_.on_run_ended();
    EXPECT_FALSE(events->listening());
}

TEST_F(ProgramTest, AWakeListenerThatDoesNotStartIsReportedAndTheProgramGoesOn) {
    auto events = std::make_shared<testing::FakeSessionEvents>();
    // The fake listener fails to start with this message.
    events->fail_start("no system bus");
    ProgramParts parts = testing::fake_program_parts(fakes_, dir_.path(), true);
    parts.args = {"kelvaris"};
    parts.session_events = events;
    auto program = Program::create(std::move(parts));
    handlers_ = program->handlers();
    ::testing::internal::CaptureStderr();
    ASSERT_TRUE(handlers_.setup_app(shell()));
    const std::string said = ::testing::internal::GetCapturedStderr();
    // The failure is written to stderr with a wake listener prefix, and setup still succeeds.
    EXPECT_NE(said.find("wake listener: no system bus"), std::string::npos) << said;
}

}  // namespace
}  // namespace kelvaris::app
