// Slow work of the setup commands (key derivation, the save dialog) on the runtime's blocking
// pool, so that the task pool stays free.
#pragma once

#include <exception>
#include <string>
#include <type_traits>

#include "base/expected.hpp"
#include "core/core.hpp"

namespace kelvaris::setup {

// Runs `work` (a named object living until the await ends) on the blocking pool. Its result
// is an Expected with a text error; a pool that fails to deliver gives that failure's text.
template <class F>
asio::awaitable<std::invoke_result_t<F&>> on_blocking_pool(core::Core& core, F& work) {
    try {
        co_return co_await core.services.runtime->blocking(work);
    } catch (const std::exception& error) {
        co_return unexpected(std::string(error.what()));
    }
}

}  // namespace kelvaris::setup
