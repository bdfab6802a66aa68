#include "core/runtime.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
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

TEST(Runtime, AnIdleRuntimeHoldsOneThreadInEachPool) {
    Runtime runtime(8, 16);
    EXPECT_EQ(runtime.task_threads(), 1u);
    EXPECT_EQ(runtime.blocking_threads(), 1u);
}

// Blocking work that runs only together: each piece waits until `together` pieces are running at
// once, so a pool that did not grow to that many threads would never get past it.
struct Gathering {
    std::mutex mutex;
    std::condition_variable changed;
    int running = 0;
    int most = 0;
    int finished = 0;
    bool released = false;

    void join_and_wait() {
        std::unique_lock lock(mutex);
        most = std::max(most, ++running);
        changed.notify_all();
        changed.wait(lock, [&] { return released; });
        --running;
        ++finished;
        changed.notify_all();
    }
    bool wait_until(const std::function<bool()>& reached) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(60), reached);
    }
    void release() {
        std::lock_guard lock(mutex);
        released = true;
        changed.notify_all();
    }
};

TEST(Runtime, APoolGrowsWithTheWorkUnderWayUpToItsSize) {
    Runtime runtime(2, 3);
    auto gathering = std::make_shared<Gathering>();
    constexpr int kPieces = 5;
    for (int i = 0; i < kPieces; ++i) {
        runtime.spawn([](Runtime& rt, std::shared_ptr<Gathering> g) -> asio::awaitable<void> {
            auto work = [&] { g->join_and_wait(); };
            co_await rt.blocking(work);
        }(runtime, gathering));
    }
    // Three pieces run at once: the blocking pool has grown to its size, and no further.
    ASSERT_TRUE(gathering->wait_until([&] { return gathering->running == 3; }));
    EXPECT_EQ(runtime.blocking_threads(), 3u);
    EXPECT_EQ(runtime.task_threads(), 2u);
    gathering->release();
    ASSERT_TRUE(gathering->wait_until([&] { return gathering->finished == kPieces; }));
    EXPECT_EQ(gathering->most, 3);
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
