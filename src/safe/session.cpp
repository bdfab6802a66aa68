/*
 * Tracks whether a Safe session is open and closes it: a close clears the attempt and the pending
 * setup, raises the generation and saves the index of the session it takes out, all in one turn
 * under the state mutex. Session tokens are random hex. read_safe_status does the disk and keyring
 * reads first with no lock, then takes the mutex only for the in-memory checks and copies.
 */
#include <cstdio>
#include <optional>

#include "crypto/random.hpp"
#include "safe/clipboard.hpp"
#include "safe/gate.hpp"
#include "safe/index.hpp"
#include "safe/keys.hpp"
#include "safe/safe.hpp"
#include "safe/setup.hpp"
#include "safe/status.hpp"
#include "safe/throttle.hpp"

namespace kelvaris::safe {

bool safe_is_open(core::Core& core) {
    return core.safe.inner.with([](const core::SafeInner& inner) { return inner.session.has_value(); });
}

// Slow work reads this before it starts and again before it installs a result; any close in
// between makes the two values differ.
std::uint64_t safe_generation(core::SafeState& state) {
    return state.inner.with([](const core::SafeInner& inner) { return inner.generation; });
}

bool close_safe_state(core::SafeState& state) {
    return state.inner.with([&](core::SafeInner& inner) {
        inner.attempt.reset();
        // While a finish is under way it owns the setup, so the record is only reset and not named
        // as dropped; otherwise drop_pending_setup records its authenticator entry as dropped.
        if (inner.finishing == core::Finishing::none) {
            if (inner.pending) drop_pending_setup(inner);
        } else {
            inner.pending.reset();
        }
        // Raised even when no session was open, so slow work that began earlier is refused either
        // way.
        ++inner.generation;
        std::optional<core::SafeSession> session = std::exchange(inner.session, std::nullopt);
        if (!session) return false;
        // The index is saved under the mutex, so no later change can be overtaken by this save.
        if (auto saved = save_index(state.folder, session->key.span(), session->index); !saved) {
            // A failed save is only logged: the session is closed anyway and the call still
            // returns true.
            std::fprintf(stderr, "safe: saving the index on lock: %s\n", saved.error().text().c_str());
        }
        return true;
    });
}

bool close_safe(core::Core& core) {
    return close_safe_state(core.safe);
}

crypto::SecretString new_session_token() {
    // 24 random bytes become 48 lowercase hex digits, high nibble first: a byte 0x3a gives '3'
    // then 'a'.
    crypto::SecretArray<24> raw;
    crypto::random_bytes(raw.span());
    constexpr std::string_view kDigits = "0123456789abcdef";
    crypto::SecretString token;
    token.reserve(48);
    for (const std::uint8_t byte : raw.span()) {
        token.push_back(kDigits[byte >> 4]);
        token.push_back(kDigits[byte & 0xf]);
    }
    return token;
}

void forget_copied_text(std::optional<crypto::SecretString>& text) {
    text.reset();  // SecretString wipes its whole buffer
}

void lock_safe_and_clipboard(core::Core& core) {
    core.safe.picked_kit.set(std::nullopt);
    (void)close_safe(core);
    clear_clipboard_at_exit(core);
}

SafeStatus read_safe_status(core::SafeState& state, std::uint64_t now) {
    SafeStatus status;
    // Disk and keyring first, without the lock.
    status.exists = safe_json_exists(state.folder);
    if (status.exists) {
        // An unreadable header counts as none: not another computer, no entry.
        if (auto header = read_safe_header(state.folder)) {
            // Three outcomes: a keyring error shown as text, no key (the header was made with
            // another computer's device key), or the device key, whose second half opens the gate
            // to read the entry.
            auto device = check_device(*state.keychain, header->device_check);
            if (!device) {
                status.keychain_error = device.error().text();
            } else if (!*device) {
                status.other_computer = true;
            } else if (auto gate = read_gate(state.folder, second_half(**device))) {
                status.entry = gate->entry;
            }
        }
    }
    // Leftover files are looked for only when there is no header; with a header they belong to
    // that Safe.
    const bool files_present = !status.exists && safe_files_present(state.folder);
    const std::uint64_t mono = monotonic_ms(state);

    state.inner.with([&](core::SafeInner& inner) {
        // The `now > started` test keeps a clock set back from wrapping the unsigned difference:
        // started 5000 and now 4000 keeps the attempt.
        if (inner.attempt && now > inner.attempt->started &&
            now - inner.attempt->started > kAttemptLifetimeMs) {
            inner.attempt.reset();
        }
        // The throttle is clamped with `now` before the remaining wait is read, which uses both
        // the wall time and the monotonic time.
        throttle_clamp(inner.throttle, now);
        status.finishing = inner.finishing;
        status.retry_after_ms = throttle_remaining_ms(inner.throttle, now, mono);
        // current_setup drops a setup that timed out and records it; without one there is none to ask.
        status.setup_in_progress = inner.finishing == core::Finishing::none && inner.pending.has_value() &&
                                   current_setup(inner, now).has_value();
        status.leftover = files_present;
        if (inner.attempt)
            status.attempt = AttemptView{inner.attempt->id, inner.attempt->face_ok, inner.attempt->code_ok};
        status.dropped = inner.dropped;
        status.open = inner.session.has_value();
    });
    return status;
}

}  // namespace kelvaris::safe
