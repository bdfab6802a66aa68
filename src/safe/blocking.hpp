// Slow work of the Safe's commands (key derivation, dialogs, disk walks) on the runtime's
// blocking pool, never on the task pool; a pool that fails to deliver gives its failure's text.
#pragma once

#include <asio/awaitable.hpp>
#include <exception>
#include <string>
#include <type_traits>

#include "base/expected.hpp"
#include "core/core.hpp"

namespace kelvaris::safe {

// `work` stays the caller's and alive until the await ends.
template <class F>
asio::awaitable<Expected<std::invoke_result_t<F&>, std::string>> on_blocking_pool(core::Core& core, F& work) {
    try {
        co_return co_await core.services.runtime->blocking(work);
    } catch (const std::exception& error) {
        co_return unexpected(std::string(error.what()));
    }
}

}  // namespace kelvaris::safe
