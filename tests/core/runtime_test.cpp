#include "core/runtime.hpp"

#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <string>
#include <thread>

#include "base/expected.hpp"

namespace kelvaris::core {
namespace {

TEST(Runtime, BlockingWorkRunsOnItsOwnPoolAndTheTaskResumesOnTheTaskPool) {
    Runtime runtime(2, 2);
    auto result = std::make_shared<std::promise<std::string>>();
    auto captured = std::make_shared<int>(42);
    runtime.spawn([](Runtime& rt, std::shared_ptr<std::promise<std::string>> out,
                     std::shared_ptr<int> number) -> asio::awaitable<void> {
        std::string trace = rt.in_task_pool() ? "task" : "?";
        // A move-only result without a default value, from work that owns what it captured.
        auto work = [&rt, number] {
            return Expected<std::unique_ptr<int>, std::string>(
                std::make_unique<int>(rt.in_blocking_pool() && !rt.in_task_pool() ? *number : 0));
        };
        Expected<std::unique_ptr<int>, std::string> value = co_await rt.blocking(work);
        trace += " " + std::to_string(**value);
        auto nothing = [] {};
        co_await rt.blocking(nothing);
        trace += rt.in_task_pool() ? " task" : " ?";
        out->set_value(trace);
    }(runtime, result, captured));
    auto answer = result->get_future();
    ASSERT_EQ(answer.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_EQ(answer.get(), "task 42 task");
}

TEST(Runtime, DroppingTheRuntimeDropsUnfinishedTasks) {
    auto dropped = std::make_shared<int>(0);
    std::promise<void> blocked;
    {
        Runtime runtime(1, 1);
        auto release = std::make_shared<std::promise<void>>();
        std::shared_future<void> go = release->get_future().share();
        runtime.spawn([](Runtime& rt, std::shared_ptr<int> keep, std::shared_future<void> wait,
                         std::promise<void>& started) -> asio::awaitable<void> {
            auto work = [&] {
                started.set_value();
                wait.wait();
            };
            co_await rt.blocking(work);
            ++*keep;  // may or may not run before the runtime stops; either way the frame is freed
        }(runtime, dropped, go, blocked));
        blocked.get_future().wait();
        release->set_value();
    }
    EXPECT_EQ(dropped.use_count(), 1);
}

// Core holds the runtime and tasks hold Core, so a task may well drop the last reference.
TEST(Runtime, ItsLastReferenceMayDropOnOneOfItsOwnThreads) {
    auto runtime = std::make_shared<Runtime>(2, 1);
    const std::weak_ptr<Runtime> watch = runtime;
    auto release = std::make_shared<std::promise<void>>();
    runtime->spawn([](std::shared_ptr<Runtime> rt, std::shared_future<void> go) -> asio::awaitable<void> {
        auto wait = [&] { go.wait(); };
        co_await rt->blocking(wait);
    }(runtime, release->get_future().share()));
    runtime.reset();
    release->set_value();
    for (int i = 0; i < 2000 && !watch.expired(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(watch.expired());
}

}  // namespace
}  // namespace kelvaris::core
