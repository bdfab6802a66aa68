// The async runtime: a task pool on which commands run as coroutines, and a separate blocking
// pool for work that holds a thread for long (key derivation, face decisions, disk walks,
// dialogs), so that such work never starves the tasks.
//
// Each pool starts with one thread and grows on demand up to its size: a task started with
// spawn(), or work handed to blocking(), adds a thread when more of them are under way than the
// pool has threads. An idle program holds two threads here, not dozens. Work posted to an
// executor directly runs on the threads already there and adds none.
#pragma once

#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/use_awaitable.hpp>
#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

namespace kelvaris::core {

class Runtime {
  public:
    using Executor = asio::io_context::executor_type;

    // At most this many threads in each pool (at least one), named "kelvaris-task" and
    // "kelvaris-block".
    Runtime(std::size_t task_threads, std::size_t blocking_threads);
    // Sized for this computer.
    Runtime();
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;
    // Stops both pools: work not yet finished is dropped, and every other thread is joined.
    // Dropped on one of its own threads (a task held the last reference), that thread is left
    // to end by itself once its current work returns.
    ~Runtime();

    Executor tasks() { return tasks_.context->get_executor(); }
    Executor blocking_pool() { return blocking_.context->get_executor(); }

    // Starts a task on the task pool; nothing waits for it.
    void spawn(asio::awaitable<void> task);

    // Runs the work on the blocking pool; the awaiting task resumes on its own pool with the
    // result. The work must be a named object that lives until the await ends:
    //     auto work = [&] { return derive_key(pin); };
    //     auto key = co_await runtime.blocking(work);
    // GCC 12 destroys a lambda or braced temporary that sits inside a co_await expression
    // twice, so a temporary here does not compile.
    template <class F>
    asio::awaitable<std::invoke_result_t<F&>> blocking(F& work);
    template <class F>
    void blocking(F&& work) = delete;

    // Whether the calling thread belongs to the task pool or to the blocking pool.
    bool in_task_pool() { return tasks_.context->get_executor().running_in_this_thread(); }
    bool in_blocking_pool() { return blocking_.context->get_executor().running_in_this_thread(); }

    // How many threads each pool has started so far.
    std::size_t task_threads() const { return tasks_.started(); }
    std::size_t blocking_threads() const { return blocking_.started(); }

  private:
    // Spawned tasks or blocking work not yet finished. Shared with the work itself, which may
    // finish after the runtime is gone (a task that held its last reference).
    using UnderWay = std::shared_ptr<std::atomic<std::size_t>>;

    // Counts one piece of work as finished when the coroutine that holds it ends.
    struct Finished {
        UnderWay under_way;
        ~Finished() { --*under_way; }
    };

    struct Pool {
        // Shared with the pool's threads, so that it outlives a thread still inside run().
        std::shared_ptr<asio::io_context> context = std::make_shared<asio::io_context>();
        asio::executor_work_guard<Executor> keep_running{context->get_executor()};
        UnderWay under_way = std::make_shared<std::atomic<std::size_t>>(0);
        const char* name = "";
        std::size_t limit = 1;
        mutable std::mutex mutex;  // guards threads and stopped
        std::vector<std::thread> threads;
        bool stopped = false;

        void start(std::size_t most, const char* thread_name);
        // One more piece of work is under way: adds a thread while the pool has fewer than
        // that, up to its limit. Called before the work is posted, so a thread is there for it.
        void begin();
        std::size_t started() const;
        void stop();
    };

    static asio::awaitable<void> counted(UnderWay under_way, asio::awaitable<void> task);

    Pool tasks_;
    Pool blocking_;
};

template <class F>
asio::awaitable<std::invoke_result_t<F&>> Runtime::blocking(F& work) {
    using R = std::invoke_result_t<F&>;
    blocking_.begin();
    UnderWay under_way = blocking_.under_way;
    if constexpr (std::is_void_v<R>) {
        auto run = [&work, &under_way]() -> asio::awaitable<void> {
            const Finished finished{under_way};
            work();
            co_return;
        };
        co_await asio::co_spawn(blocking_pool(), std::move(run), asio::use_awaitable);
    } else {
        // Carried in an optional: the spawn needs a result type it can default-construct.
        auto run = [&work, &under_way]() -> asio::awaitable<std::optional<R>> {
            const Finished finished{under_way};
            co_return std::optional<R>(work());
        };
        std::optional<R> result =
            co_await asio::co_spawn(blocking_pool(), std::move(run), asio::use_awaitable);
        co_return std::move(*result);
    }
}

}  // namespace kelvaris::core
