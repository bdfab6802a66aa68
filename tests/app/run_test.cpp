/*
 * Checks run, which takes a builder and a set of handlers, registers plugins, hooks and the safe
 * scheme on the builder in a fixed order, makes the context on a separate thread, builds, calls
 * setup_app and then runs, returning the run's exit code. The builder logs each step and keeps
 * what was registered, so the tests call the registered scheme, invoke handler, window handler and
 * shortcut callback afterwards to see how each behaves. A failed context or a failed setup ends
 * the start with exit code 101 and a message on stderr.
 */
#include "app/run.hpp"

#include <gtest/gtest.h>

#include <future>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/command_table.hpp"
#include "base/codec.hpp"
#include "commands/dispatcher.hpp"
#include "support/fake_core.hpp"
#include "support/fake_shell.hpp"

namespace kelvaris::app {
namespace {

using testing::FakeBuilder;

TEST(Run, RegistersEverythingInItsOrderThenBuildsAndRuns) {
    FakeBuilder builder;
    // A non-zero exit code shows that run passes the builder's own run result through unchanged.
    builder.run_exit_code = 7;
    Handlers handlers;
    handlers.setup_app = [&](const std::shared_ptr<shell::Shell>& app) {
        builder.log.push_back("setup_app");
        // setup_app must receive the very shell the builder holds; the log order below places it
        // after build and before run.
        EXPECT_EQ(app, builder.shell);
        return Expected<void, std::string>();
    };

    EXPECT_EQ(run(builder, std::move(handlers)), 7);
    EXPECT_EQ(builder.log,
              (std::vector<std::string>{
                  "invoke_key", "plugin:single-instance", "plugin:opener", "plugin:updater", "plugin:process",
                  "plugin:dialog", "plugin:autostart", "plugin:global-shortcut", "setup_hook", "scheme:safe",
                  "window_event_handler", "invoke_handler", "make_context", "build", "setup_app", "run"}));
    // Index 5 is the sixth plugin registered, the autostart one, per the log order above.
    EXPECT_EQ(std::get<shell::AutostartPlugin>(builder.plugins[5]).launch_args,
              std::vector<std::string>{"--autostart"});
    EXPECT_EQ(builder.built_context->product_name, "Kelvaris");
    // The context is made on a thread of its own with an 8 MiB stack.
    EXPECT_NE(builder.context_thread, std::this_thread::get_id());
    EXPECT_GE(builder.context_stack_size, std::size_t{0x800000});
}

TEST(Run, TheInvokeKeyIsTwentyZ85CharactersNewAtEveryStart) {
    // Fifty separate starts must give fifty distinct keys; the set drops duplicates, so its final
    // size proves that no key repeated.
    std::set<std::string> keys;
    for (int start = 0; start < 50; ++start) {
        FakeBuilder builder;
        ASSERT_EQ(run(builder, {}), 0);
        const std::string& key = builder.invoke_key;
        ASSERT_EQ(key.size(), 20u);
        // Z85 packs 4 bytes into each 5 characters, so 20 characters decode to 20 / 5 × 4 = 16
        // bytes.
        const auto bytes = codec::z85_decode(key);
        ASSERT_TRUE(bytes);
        EXPECT_EQ(bytes->size(), 16u);
        keys.insert(key);
    }
    EXPECT_EQ(keys.size(), 50u);
}

TEST(Run, AFailedContextEndsTheStartWithItsMessage) {
    FakeBuilder builder;
    builder.context_error = "the embedded front end is damaged";
    ::testing::internal::CaptureStderr();
    // 101 is the exit code for a failed start; this message is printed bare, with no prefix.
    EXPECT_EQ(run(builder, {}), 101);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "the embedded front end is damaged\n");
    // Nothing is logged after make_context, so build and run never happen.
    EXPECT_EQ(builder.log.back(), "make_context");
}

TEST(Run, AFailedSetupHookEndsTheStartWithoutRunning) {
    FakeBuilder builder;
    Handlers handlers;
    handlers.setup_app = [](const std::shared_ptr<shell::Shell>&) {
        return Expected<void, std::string>(unexpected(std::string("no data folder")));
    };
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(run(builder, std::move(handlers)), 101);
    // Unlike a context failure, a setup failure's message is prefixed with the build step.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "error while building Kelvaris: no data folder\n");
    // This setup_app writes nothing to the log, so a last entry of build shows that run was never
    // reached.
    EXPECT_EQ(builder.log.back(), "build");
}

TEST(Run, EachSafeRequestIsServedOnAThreadOfItsOwn) {
    FakeBuilder builder;
    Handlers handlers;
    auto served_on = std::make_shared<std::promise<std::thread::id>>();
    auto handle = builder.shell;
    // The promise and the shell handle are captured as shared pointers by value because the
    // handler runs on another thread.
    handlers.serve_safe_request = [served_on, handle](const std::shared_ptr<shell::Shell>& app,
                                                      shell::SchemeRequest request,
                                                      shell::SchemeResponder respond) {
        EXPECT_EQ(app, handle);
        EXPECT_EQ(request.uri, "safe://localhost/t/f-1");
        served_on->set_value(std::this_thread::get_id());
        // The 206 status and its header must come back unchanged through the responder.
        respond({206, {{"Content-Range", "bytes 0-0/1"}}, {1}});
    };
    ASSERT_EQ(run(builder, std::move(handlers)), 0);

    auto responded = std::make_shared<std::promise<shell::SchemeResponse>>();
    // The scheme handler registered under safe is called directly, the way the shell would call it
    // for a page request.
    builder.schemes.at("safe")(
        builder.shell, {"GET", "safe://localhost/t/f-1", {}},
        [responded](shell::SchemeResponse response) { responded->set_value(std::move(response)); });
    auto response = responded->get_future();
    // The bounded wait keeps a responder that is never called from hanging the test.
    ASSERT_EQ(response.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_EQ(response.get().status, 206);
    // The request was served off the calling thread, so a slow request does not hold up its
    // caller.
    EXPECT_NE(served_on->get_future().get(), std::this_thread::get_id());
}

TEST(Run, StandInsLetTheProgramStartBeforeItsPartsExist) {
    FakeBuilder builder;
    // Even with no handlers given, run registers callable defaults for each hook.
    ASSERT_EQ(run(builder, {}), 0);

    auto status = std::make_shared<std::promise<int>>();
    builder.schemes.at("safe")(
        builder.shell, {"GET", "safe://localhost/x", {}},
        [status](shell::SchemeResponse response) { status->set_value(response.status); });
    // The default safe scheme answers 404 to any request.
    EXPECT_EQ(status->get_future().get(), 404);
    // The default invoke handler knows no commands at all.
    EXPECT_EQ(testing::invoke(builder.invoke_handler, "e2e_log", {{"msg", "x"}}).error(),
              "Command e2e_log not found");
    // The default window handler lets a close go ahead.
    EXPECT_EQ(builder.window_event_handler({shell::WindowEvent::Kind::close_requested, "main"}),
              shell::Verdict::proceed);
}

TEST(Run, OnlyCtrlAltLReachesTheLockHandler) {
    EXPECT_EQ(kLockShortcut.id(), 0x6004Cu);
    FakeBuilder builder;
    Handlers handlers;
    std::vector<std::uint32_t> pressed;
    handlers.on_lock_hotkey = [&](const std::shared_ptr<shell::Shell>&, const shell::Shortcut& shortcut) {
        pressed.push_back(shortcut.id());
    };
    ASSERT_EQ(run(builder, std::move(handlers)), 0);
    // Index 6 is the seventh plugin registered, the global-shortcut one.
    const auto& on_shortcut = std::get<shell::GlobalShortcutPlugin>(builder.plugins[6]).on_shortcut;
    // Control with L but without Alt must be filtered out before the handler, so only
    // kLockShortcut's id is recorded.
    on_shortcut(builder.shell, {shell::Shortcut::control, u'L'});
    on_shortcut(builder.shell, kLockShortcut);
    EXPECT_EQ(pressed, std::vector<std::uint32_t>{0x6004C});
}

TEST(Run, TheDispatcherAnswersThePagesCallsOnceSetupManagedCore) {
    testing::TempDir dir;
    testing::FakeServices fakes;
    FakeBuilder builder;
    builder.shell = fakes.shell;
    // The dispatcher starts with no core; setup_app hands it one, so the page's calls are answered
    // only once setup has run.
    auto dispatcher = std::make_shared<commands::Dispatcher>(fakes.runtime, app::command_table());
    Handlers handlers;
    handlers.invoke_handler = commands::make_invoke_handler(dispatcher);
    handlers.setup_app = [&](const std::shared_ptr<shell::Shell>&) {
        dispatcher->manage(testing::make_fake_core(fakes, dir));
        return Expected<void, std::string>();
    };
    ASSERT_EQ(run(builder, std::move(handlers)), 0);

    auto answer = testing::invoke(builder.invoke_handler, "e2e_wake", {{"event", "resume"}}, "main");
    ASSERT_TRUE(answer);
    // A successful e2e_wake answers null, which needs the core that setup gave the dispatcher.
    EXPECT_EQ(*answer, nullptr);
}

}  // namespace
}  // namespace kelvaris::app
