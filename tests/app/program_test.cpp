#include "app/program.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <memory>

#include "app/command_table.hpp"
#include "app/identity.hpp"
#include "core/meta.hpp"
#include "support/fake_core.hpp"
#include "support/fake_monitors.hpp"

namespace kelvaris::app {
namespace {

using shell::Verdict;
using shell::WindowEvent;
using testing::FakeShell;

class ProgramTest : public testing::TempDirTest {
  protected:
    std::shared_ptr<Program> start(std::vector<std::string> args, bool set_up_before = false) {
        if (set_up_before) {
            EXPECT_TRUE(core::save_meta(dir_ / "data" / kAppIdentifier, core::Meta{1, 1, std::nullopt, 0}));
        }
        ProgramParts parts;
        parts.services = fakes_.services();
        parts.services.shell = nullptr;
        parts.monitors = std::make_shared<testing::FakeMonitors>();
        parts.dispatcher = std::make_shared<commands::Dispatcher>(fakes_.runtime, app::command_table());
        const std::string home = dir_.path().string();
        parts.environment = [home](std::string_view name) -> std::optional<std::string> {
            if (name == "HOME") return home;
            if (name == "XDG_DATA_HOME") return home + "/data";
            if (name == "XDG_STATE_HOME") return home + "/state";
            return std::nullopt;
        };
        parts.args = std::move(args);
        parts.cwd = "/work";
        auto program = Program::create(std::move(parts));
        handlers_ = program->handlers();
        return program;
    }
    std::shared_ptr<FakeShell> shell() { return fakes_.shell; }
    bool main_visible() {
        const auto window = shell()->window(kMainLabel);
        return window && window->state.visible;
    }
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
    EXPECT_EQ(program->core()->data_dir, dir_ / "data" / kAppIdentifier);
    EXPECT_EQ(program->core()->local_data_dir, dir_ / "state" / kAppIdentifier);
    EXPECT_TRUE(std::filesystem::is_directory(dir_ / "data" / kAppIdentifier));
    EXPECT_TRUE(main_visible());
    // The commands reach Core from the main window.
    EXPECT_EQ(testing::invoke(handlers_.invoke_handler, "e2e_log", {{"msg", "hello"}}).value(), nullptr);
}

TEST_F(ProgramTest, TheMainWindowStaysHiddenOnlyAtLoginAfterSetupOrToLockPaths) {
    struct Case {
        const char* what;
        std::vector<std::string> args;
        bool set_up;
        bool visible;
    };
    const Case cases[] = {
        {"first run at login", {"kelvaris", "--autostart"}, false, true},
        {"set up, at login", {"kelvaris", "--autostart"}, true, false},
        {"set up, by hand", {"kelvaris"}, true, true},
        {"paths to lock", {"kelvaris", "--lock", "a.txt"}, false, false},
    };
    for (const auto& [what, args, set_up, visible] : cases) {
        testing::FakeServices fresh;
        fakes_ = fresh;
        std::filesystem::remove_all(dir_ / "data");
        auto program = start(args, set_up);
        ::testing::internal::CaptureStderr();
        ASSERT_TRUE(handlers_.setup_app(shell())) << what;
        ::testing::internal::GetCapturedStderr();
        EXPECT_TRUE(shell()->window(kMainLabel)) << what;
        EXPECT_EQ(main_visible(), visible) << what;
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
    EXPECT_EQ(close("main"), Verdict::prevent);
    EXPECT_FALSE(main_visible());
    EXPECT_FALSE(program->core()->page.main_focused);
    EXPECT_EQ(shell()->events().back(), (FakeShell::Emitted{std::nullopt, "main://shown", false}));

    // Lock windows close only by the program itself; others close.
    EXPECT_EQ(close("cover-1-0"), Verdict::prevent);
    EXPECT_EQ(close("applock-quit"), Verdict::prevent);
    EXPECT_EQ(close("update"), Verdict::proceed);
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

    ::testing::internal::CaptureStderr();
    handlers_.on_second_instance(shell(), {"kelvaris", "--lock", "x"}, "/elsewhere");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "--lock: locking files and folders is not part of this build yet\n");
    EXPECT_FALSE(main_visible());

    handlers_.on_second_instance(shell(), {"kelvaris"}, "/elsewhere");
    EXPECT_TRUE(main_visible());

    // A main window that is gone is made again.
    ASSERT_TRUE(shell()->destroy(kMainLabel));
    handlers_.on_window_event(WindowEvent{WindowEvent::Kind::destroyed, "main"});
    handlers_.on_second_instance(shell(), {"kelvaris"}, "");
    EXPECT_TRUE(main_visible());
}

TEST_F(ProgramTest, FocusOfTheMainWindowIsFollowed) {
    auto program = start({"kelvaris"});
    ASSERT_TRUE(handlers_.setup_app(shell()));
    handlers_.on_window_event(WindowEvent{WindowEvent::Kind::focus_changed, "main", 0, 0, 0, 0, true});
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
    EXPECT_EQ(handlers_.on_run_event({Kind::exit_requested, std::nullopt}), Verdict::prevent);
    EXPECT_EQ(handlers_.on_run_event({Kind::exit_requested, 0}), Verdict::proceed);
    handlers_.on_run_event({Kind::exit, 0});
    EXPECT_TRUE(program->core()->jobs.stopping);
    EXPECT_EQ(handlers_.on_run_event({Kind::exit_requested, std::nullopt}), Verdict::proceed);
}

TEST_F(ProgramTest, CoreIsDestroyedWhenTheRunEndsThoughTheShellKeepsTheHooks) {
    auto program = start({"kelvaris"});
    testing::FakeBuilder builder;
    builder.shell = shell();
    using Kind = shell::RunEvent::Kind;
    builder.run_events = {{Kind::exit_requested, 0}, {Kind::exit, 0}};

    // The shell's hooks reach the dispatcher and the program, and Core's services reach the
    // shell; watched from outside, without keeping Core alive.
    std::weak_ptr<core::Core> watched;
    std::shared_ptr<std::atomic<bool>> sweep_done;
    Handlers handlers = handlers_;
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

}  // namespace
}  // namespace kelvaris::app
