// What the commands over the open Safe share: work on its session under the state mutex, the
// page's reply from a Safe result, and the event that tells the pages to list the Safe again.
#pragma once

#include <string_view>
#include <type_traits>
#include <utility>

#include "commands/command.hpp"
#include "core/core.hpp"
#include "safe/error.hpp"
#include "shell/shell.hpp"

namespace kelvaris::safe {

inline constexpr std::string_view kSafeChangedEvent = "safe://changed";

// Runs `work` (SafeSession& -> SafeResult<T>) under the state mutex; Locked when no session is open.
template <class F>
std::invoke_result_t<F&, core::SafeSession&> with_open_session(core::SafeState& state, F&& work) {
    return state.inner.with([&](core::SafeInner& inner) -> std::invoke_result_t<F&, core::SafeSession&> {
        if (!inner.session) return fail(SafeError::locked());
        return work(*inner.session);
    });
}

// A Safe error fails the call with exactly its text.
inline commands::Reply safe_reply(SafeResult<commands::Json> result) {
    if (!result) return unexpected(result.error().text());
    return std::move(*result);
}

// Never called under a lock of Core: the shell may wait for its main thread.
inline void emit_safe_changed(core::Core& core) {
    if (core.services.shell) core.services.shell->emit_all(kSafeChangedEvent, nullptr);
}

}  // namespace kelvaris::safe
