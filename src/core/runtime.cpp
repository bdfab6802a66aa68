#include "core/runtime.hpp"

#include <pthread.h>

#include <algorithm>
#include <system_error>

namespace kelvaris::core {

namespace {

void run_pool(const std::shared_ptr<asio::io_context>& context, const char* name) {
    ::pthread_setname_np(::pthread_self(), name);
    context->run();
}

}  // namespace

void Runtime::Pool::start(std::size_t most, const char* thread_name) {
    name = thread_name;
    limit = std::max<std::size_t>(most, 1);
    // One thread always runs, so that timers and work posted directly are served.
    std::lock_guard lock(mutex);
    threads.reserve(limit);
    threads.emplace_back(run_pool, context, name);
}

void Runtime::Pool::begin() {
    const std::size_t wanted = ++*under_way;
    std::lock_guard lock(mutex);
    if (stopped || threads.size() >= std::min(wanted, limit)) return;
    try {
        threads.emplace_back(run_pool, context, name);
    } catch (const std::system_error&) {
        // The threads already there serve the work, only later.
    }
}

std::size_t Runtime::Pool::started() const {
    std::lock_guard lock(mutex);
    return threads.size();
}

void Runtime::Pool::stop() {
    std::vector<std::thread> ending;
    {
        std::lock_guard lock(mutex);
        stopped = true;
        ending.swap(threads);
    }
    keep_running.reset();
    context->stop();
    for (auto& thread : ending) {
        // The calling thread cannot wait for itself; it leaves run() when its work returns.
        if (thread.get_id() == std::this_thread::get_id()) {
            thread.detach();
        } else if (thread.joinable()) {
            thread.join();
        }
    }
}

Runtime::Runtime(std::size_t task_threads, std::size_t blocking_threads) {
    tasks_.start(task_threads, "kelvaris-task");
    blocking_.start(blocking_threads, "kelvaris-block");
}

Runtime::Runtime() : Runtime(std::max(2u, std::thread::hardware_concurrency()), 16) {}

asio::awaitable<void> Runtime::counted(UnderWay under_way, asio::awaitable<void> task) {
    const Finished finished{std::move(under_way)};
    co_await std::move(task);
}

void Runtime::spawn(asio::awaitable<void> task) {
    tasks_.begin();
    asio::co_spawn(tasks(), counted(tasks_.under_way, std::move(task)), asio::detached);
}

Runtime::~Runtime() {
    // Tasks first: a task waiting on the blocking pool is then dropped, not resumed.
    tasks_.stop();
    blocking_.stop();
}

}  // namespace kelvaris::core
