// The answer check of an unlock attempt. The throttle is charged and saved before the key
// derivation starts, so a crash or kill during it leaves the try counted; it is given back for
// every ending but wrong answers. The header and the device key are read before the state mutex
// is taken (disk and keyring work), but their outcomes still rank after the attempt's.
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "safe/open.hpp"
#include "safe/status.hpp"
#include "safe/throttle.hpp"
#include "safe/unlock_hook.hpp"

namespace kelvaris::safe {

namespace {

std::function<void()>& after_derivation_hook() {
    static std::function<void()> hook;
    return hook;
}

VerifyResult refused(std::string reason, std::optional<std::string> message = std::nullopt) {
    VerifyResult result;
    result.reason = std::move(reason);
    result.message = std::move(message);
    return result;
}

// What the first mutex section hands to the derivation.
struct Charged {
    core::Throttle snapshot;  // the throttle before the charge, for a refund
    std::uint64_t generation = 0;
    std::string attempt_id;
};

// Gives the charge back and saves the throttle (after the mutex is released).
void refund(core::SafeState& state, const core::Throttle& snapshot) {
    state.inner.with([&](core::SafeInner& inner) { refund_attempt(inner.throttle, snapshot); });
    save_safe_throttle(state);
}

}  // namespace

void set_unlock_test_hook_after_derivation(std::function<void()> hook) {
    after_derivation_hook() = std::move(hook);
}

VerifyResult unlock_safe(core::Core& core, std::string_view attempt_id, const SafeSecrets& secrets,
                         bool capture_intruder) {
    core::SafeState& state = core.safe;
    const std::uint64_t now = state.clock->now_ms();

    if (auto checked = check_unlock_input(secrets); !checked)
        return refused("invalid", checked.error().text());

    SafeResult<core::Header> header = read_safe_header(state.folder);
    std::optional<SafeResult<std::optional<DeviceKey>>> device;
    if (header) device = check_device(*state.keychain, header->device_check);
    const std::uint64_t mono = monotonic_ms(state);

    auto first = state.inner.with([&](core::SafeInner& inner) -> std::variant<VerifyResult, Charged> {
        if (find_attempt(inner, attempt_id, now) == nullptr) return refused("noAttempt");
        core::UnlockAttempt& attempt = *inner.attempt;
        if (!attempt.face_ok || !attempt.code_ok) return refused("outOfOrder");
        // Any ending but success needs the face and the code again.
        attempt.face_ok = false;
        attempt.code_ok = false;
        if (!header) return refused("invalid", header.error().text());
        // A keyring that is locked or fails is not another computer.
        if (!*device) return refused("invalid", device->error().text());
        if (!**device) return refused("notThisComputer");
        throttle_clamp(inner.throttle, now);
        Charged charged{inner.throttle, inner.generation, attempt.id};
        if (auto wait = throttle_charge(inner.throttle, now, mono)) {
            VerifyResult result = refused("lockedOut");
            result.retry_after_ms = *wait;
            return result;
        }
        return charged;
    });
    if (auto* result = std::get_if<VerifyResult>(&first)) return std::move(*result);
    const Charged charged = std::get<Charged>(std::move(first));
    save_safe_throttle(state);

    SafeResult<crypto::Key32> key = unwrap_safe_key(*header, secrets, first_half(***device));
    device.reset();
    if (!key && key.error().kind() == SafeError::Kind::WrongAnswers) {
        const std::uint64_t mono_after = monotonic_ms(state);
        const std::uint64_t wait = state.inner.with([&](core::SafeInner& inner) {
            std::uint32_t photo_requests = 0;
            if (inner.attempt) {
                if (capture_intruder) ++inner.attempt->photo_requests;
                photo_requests = inner.attempt->photo_requests;
            }
            const std::uint64_t remaining = throttle_remaining_ms(inner.throttle, now, mono_after);
            inner.attempt = core::UnlockAttempt{charged.attempt_id, now, photo_requests, false, false};
            return remaining;
        });
        VerifyResult result = refused("wrongAnswers", key.error().text());
        result.capture_intruder = capture_intruder;
        result.retry_after_ms = wait;
        return result;
    }
    if (!key) {
        refund(state, charged.snapshot);
        return refused("invalid", key.error().text());
    }

    if (const auto& hook = after_derivation_hook()) hook();

    std::unique_lock open_lock(state.open_lock);
    std::optional<SafeResult<core::Index>> opened;
    if (safe_generation(state) == charged.generation) opened = open_store(state, *key, now);
    crypto::SecretString token = new_session_token();

    enum class End : std::uint8_t { closed, failed, installed };
    std::optional<std::string> failure;
    const End end = state.inner.with([&](core::SafeInner& inner) {
        if (inner.generation != charged.generation || !opened) {
            // Locked meanwhile: what open_store gave is dropped unsaved.
            refund_attempt(inner.throttle, charged.snapshot);
            return End::closed;
        }
        if (!*opened) {
            refund_attempt(inner.throttle, charged.snapshot);
            failure = opened->error().text();
            return End::failed;
        }
        inner.throttle = core::Throttle{};
        inner.attempt.reset();
        inner.dropped.reset();
        inner.session.emplace(
            core::SafeSession{std::move(**opened), std::move(token), *key, inner.generation});
        return End::installed;
    });
    save_safe_throttle(state);
    switch (end) {
        case End::closed:
            return refused("noAttempt");
        case End::failed:
            return refused("invalid", std::move(failure));
        case End::installed:
            break;
    }
    state.last_activity = now;
    open_lock.unlock();
    VerifyResult result;
    result.ok = true;
    return result;
}

}  // namespace kelvaris::safe
