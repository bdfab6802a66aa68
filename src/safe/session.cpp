#include <cstdio>
#include <optional>

#include "safe/index.hpp"
#include "safe/safe.hpp"
#include "safe/setup.hpp"
#include "safe/status.hpp"

namespace kelvaris::safe {

bool safe_is_open(core::Core& core) {
    return core.safe.inner.with([](const core::SafeInner& inner) { return inner.session.has_value(); });
}

std::uint64_t safe_generation(core::SafeState& state) {
    return state.inner.with([](const core::SafeInner& inner) { return inner.generation; });
}

bool close_safe_state(core::SafeState& state) {
    return state.inner.with([&](core::SafeInner& inner) {
        inner.attempt.reset();
        if (inner.finishing == core::Finishing::none) {
            drop_pending_setup(inner);
        } else {
            inner.pending.reset();
        }
        ++inner.generation;
        std::optional<core::SafeSession> session = std::exchange(inner.session, std::nullopt);
        if (!session) return false;
        // The index is saved under the mutex, so no later change can be overtaken by this save.
        if (auto saved = save_index(state.folder, session->key.span(), session->index); !saved) {
            std::fprintf(stderr, "safe: saving the index on lock: %s\n", saved.error().text().c_str());
        }
        return true;
    });
}

bool close_safe(core::Core& core) {
    return close_safe_state(core.safe);
}

void forget_copied_text(std::optional<crypto::SecretString>& text) {
    text.reset();  // SecretString wipes its whole buffer
}

void lock_safe_and_clipboard(core::Core& core) {
    core.safe.picked_kit.set(std::nullopt);
    (void)close_safe(core);
}

SafeStatus read_safe_status(core::SafeState& state, std::uint64_t now) {
    (void)state;
    (void)now;
    return {};
}

}  // namespace kelvaris::safe
