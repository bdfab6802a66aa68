#include "core/runtime.hpp"

#include <pthread.h>

#include <algorithm>

namespace kelvaris::core {

void Runtime::Pool::start(std::size_t count, const char* name) {
    threads.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        threads.emplace_back([context = context, name] {
            ::pthread_setname_np(::pthread_self(), name);
            context->run();
        });
    }
}

void Runtime::Pool::stop() {
    keep_running.reset();
    context->stop();
    for (auto& thread : threads) {
        // The calling thread cannot wait for itself; it leaves run() when its work returns.
        if (thread.get_id() == std::this_thread::get_id()) {
            thread.detach();
        } else if (thread.joinable()) {
            thread.join();
        }
    }
    threads.clear();
}

Runtime::Runtime(std::size_t task_threads, std::size_t blocking_threads) {
    tasks_.start(std::max<std::size_t>(task_threads, 1), "kelvaris-task");
    blocking_.start(std::max<std::size_t>(blocking_threads, 1), "kelvaris-block");
}

Runtime::Runtime() : Runtime(std::max(2u, std::thread::hardware_concurrency()), 16) {}

Runtime::~Runtime() {
    // Tasks first: a task waiting on the blocking pool is then dropped, not resumed.
    tasks_.stop();
    blocking_.stop();
}

}  // namespace kelvaris::core
