/*
 * Starts app lock's two threads, each holding a shared_ptr so that Core outlives them. A thread
 * that cannot be created is skipped, so the vector may hold zero, one or two threads; destroying a
 * jthread requests its stop and joins it.
 */
#include <pthread.h>

#include <system_error>

#include "applock/applock.hpp"
#include "applock/names.hpp"
#include "applock/watcher.hpp"

namespace kelvaris::applock {

std::vector<std::jthread> start_threads(const std::shared_ptr<core::Core>& core) {
    std::vector<std::jthread> threads;
    try {
        // This thread takes no stop token; it ends when its pass is done or when Core is stopping.
        threads.emplace_back([core] {
            ::pthread_setname_np(::pthread_self(), "kelvaris-app-names");
            run_app_names(*core);
        });
    } catch (const std::system_error&) {
    }
    try {
        threads.emplace_back([core](std::stop_token stop) {
            ::pthread_setname_np(::pthread_self(), "kelvaris-applock");
            run_applock_watcher(*core, std::move(stop));
        });
    } catch (const std::system_error&) {
    }
    return threads;
}

}  // namespace kelvaris::applock
