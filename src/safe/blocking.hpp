// Blocking work of the Safe's task commands: dialogs, key stretching and file work never run on
// the task pool.
#pragma once

#include <asio/awaitable.hpp>
#include <exception>
#include <string>
#include <type_traits>

#include "base/expected.hpp"
#include "core/core.hpp"
#include "core/runtime.hpp"

namespace kelvaris::safe {

// Runs `work` on the blocking pool; a pool that fails to deliver gives its failure's text.
template <class F>
asio::awaitable<Expected<std::invoke_result_t<F&>, std::string>> on_blocking_pool(core::Core& core, F& work) {
    try {
        co_return co_await core.services.runtime->blocking(work);
    } catch (const std::exception& error) {
        co_return unexpected(std::string(error.what()));
    }
}

}  // namespace kelvaris::safe
