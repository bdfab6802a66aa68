/*
 * Keeps the pending setup of a new Safe under the state mutex: creating it, checking its
 * ten-minute life, dropping it and remembering its authenticator entry name. seal_setup checks the
 * answers with no lock, copies the Safe key, id and secret out in a first turn under the mutex,
 * wraps the key and builds the header and kit with no lock, then in a second turn installs them
 * only if the same setup is still pending. A test hook runs between the two turns.
 */
#include "safe/setup.hpp"

#include <algorithm>
#include <mutex>
#include <utility>

#include "base/codec.hpp"
#include "crypto/random.hpp"
#include "crypto/secret_codec.hpp"
#include "krvault/key.hpp"
#include "krvault/seal.hpp"
#include "safe/contexts.hpp"
#include "safe/strength.hpp"
#include "safe/unicode.hpp"

namespace kelvaris::safe {
namespace {

// Counted in code points of the normalised answer, so the extra bytes of a multi-byte character do
// not count toward it.
constexpr std::size_t kMinAnswerLength = 3;
constexpr std::string_view kConfirmFirst = "Confirm the authenticator code first.";
constexpr std::string_view kAnswerTooShort = "Use a longer answer (at least 3 characters).";
constexpr std::string_view kSetupChanged = "The setup changed while it was being sealed. Start again.";

// The mutex lets set_seal_test_hook and a running seal reach the hook at the same time.
std::mutex& hook_mutex() {
    static std::mutex mutex;
    return mutex;
}
std::function<void()>& hook() {
    static std::function<void()> set;
    return set;
}

void run_seal_test_hook() {
    // Copied under the mutex and called outside it, so a hook that itself calls set_seal_test_hook
    // does not deadlock on the non-recursive mutex.
    std::function<void()> copy;
    {
        const std::lock_guard lock(hook_mutex());
        copy = hook();
    }
    if (copy) copy();
}

std::string error_text(const SafeError& error) {
    return error.text();
}

}  // namespace

void set_seal_test_hook(std::function<void()> set) {
    const std::lock_guard lock(hook_mutex());
    hook() = std::move(set);
}

core::PendingSetup new_pending_setup(const std::vector<std::string>& avoid, std::uint64_t now) {
    core::PendingSetup setup;
    setup.safe_id = crypto::random_hex(12);
    setup.secret = new_totp_secret(avoid);
    crypto::random_bytes(setup.safe_key.span());
    setup.started = now;
    return setup;
}

// The pointer is into inner.pending and stays valid only while the caller holds the mutex and
// nothing resets the slot. Asking is also what expires a setup: started at 1000, a now of 601000
// gives 600000 and keeps it, 601001 drops it.
SafeResult<core::PendingSetup*> current_setup(core::SafeInner& inner, std::uint64_t now) {
    if (!inner.pending) return fail(SafeError::message(std::string(kSetupGoneText)));
    const std::uint64_t started = inner.pending->started;
    // A clock set back counts as no time passed.
    const std::uint64_t elapsed = now > started ? now - started : 0;
    if (elapsed <= kSetupLifetimeMs) return &*inner.pending;
    drop_pending_setup(inner);
    return fail(SafeError::message(std::string(kSetupGoneText)));
}

SafeResult<core::PendingSetup*> setup_for_change(core::SafeInner& inner, std::uint64_t now) {
    if (inner.finishing != core::Finishing::none)
        return fail(SafeError::message(std::string(kFinishingText)));
    return current_setup(inner, now);
}

void drop_pending_setup(core::SafeInner& inner) {
    if (!inner.pending) return;
    // Taken out first, so the slot is empty whatever follows; the record's keys and secret wipe
    // themselves when it is released.
    std::optional<core::PendingSetup> dropped = std::move(inner.pending);
    // A moved-from std::optional still holds a value, so this reset is what empties the slot.
    inner.pending.reset();
    remember_dropped_entry(inner, authenticator_entry_name(dropped->secret), dropped->reset);
}

// A repeated name moves to the end instead of being doubled; with kMaxDroppedEntries names held,
// one more evicts the oldest. The latest drop also becomes the notice read_safe_status reports
// until it is reset.
void remember_dropped_entry(core::SafeInner& inner, std::string_view entry, bool reset) {
    auto& names = inner.dropped_entries;
    std::erase(names, entry);
    names.emplace_back(entry);
    if (names.size() > kMaxDroppedEntries) names.erase(names.begin());
    inner.dropped = core::DroppedNotice{std::string(entry), reset};
}

Expected<crypto::SecretString, std::string> seal_setup(core::Core& core, const SafeSecrets& secrets) {
    core::SafeState& state = core.safe;
    const std::uint64_t now = state.clock->now_ms();

    if (auto checked = check_unlock_input(secrets); !checked) return unexpected(error_text(checked.error()));
    // Only the first strength message is returned.
    if (const auto weak = check_password_strength(secrets.password.view()); !weak.empty()) {
        return unexpected(weak.front());
    }
    {
        // The normalised copy lives only in this block and is released once its length is known.
        const crypto::SecretString normalised = normalise_answer(secrets.answer.view());
        if (code_points(normalised.view()).size() < kMinAnswerLength) {
            return unexpected(std::string(kAnswerTooShort));
        }
    }

    struct Copied {
        crypto::Key32 safe_key;
        std::string safe_id;
        crypto::SecretBytes secret;
    };
    // First turn: copies are taken so the slow work below runs without the mutex; refused until
    // the authenticator code has been confirmed.
    auto copied = state.inner.with([&](core::SafeInner& inner) -> Expected<Copied, std::string> {
        auto setup = setup_for_change(inner, now);
        if (!setup) return unexpected(error_text(setup.error()));
        const core::PendingSetup& pending = **setup;
        if (!pending.confirmed_step) return unexpected(std::string(kConfirmFirst));
        return Copied{pending.safe_key, pending.safe_id, pending.secret};
    });
    if (!copied) return unexpected(std::move(copied).error());

    run_seal_test_hook();

    auto device_key = get_or_create_device_key(*state.keychain);
    if (!device_key) return unexpected(error_text(device_key.error()));
    // Read once, so the wrap and the header carry the same parameters.
    const core::KdfParams kdf = state.kdf_defaults;
    auto wrapped = wrap_safe_key(secrets, first_half(*device_key), copied->safe_id, kdf, copied->safe_key);
    if (!wrapped) return unexpected(error_text(wrapped.error()));

    // The recovery code wraps the Safe key for the kit, and the authenticator secret is sealed
    // under the Safe key with the kit's context, so a kit with its code yields both.
    const crypto::SecretString code = krvault::generate_recovery_key();
    auto kit_wrap = krvault::wrap_key(copied->safe_key.span(), code.view());
    if (!kit_wrap) return unexpected(SafeError::io(kit_wrap.error().message()).text());
    const std::vector<std::uint8_t> sealed_secret =
        krvault::seal(copied->safe_key.span(), copied->secret, kKitTotpContext);

    core::Header header;
    header.version = 1;
    header.id = copied->safe_id;
    header.created_at = now;
    header.kdf = kdf;
    header.salt = codec::base64_encode(wrapped->salt);
    header.wrapped_sk = codec::base64_encode(wrapped->wrapped_sk);
    header.device_check = codec::base64_encode(device_check_value(first_half(*device_key)));

    core::Kit kit;
    kit.v = 1;
    kit.id = copied->safe_id;
    kit.wrap = codec::base64_encode(*kit_wrap);
    kit.totp = codec::base64_encode(sealed_secret);
    // The kit counts seconds and the header milliseconds: a now of 5123 gives 5.
    kit.created = now / 1000;

    crypto::SecretString display = krvault::format_recovery_key(code.view());

    // Second turn: while the lock was released the setup may have been dropped, expired or
    // replaced. The Safe key, compared in constant time, identifies the setup; a different key
    // means a new setup, so this seal is refused.
    auto stored = state.inner.with([&](core::SafeInner& inner) -> Expected<void, std::string> {
        auto setup = setup_for_change(inner, now);
        if (!setup) return unexpected(error_text(setup.error()));
        core::PendingSetup& pending = **setup;
        if (!crypto::constant_time_equal(pending.safe_key.span(), copied->safe_key.span())) {
            return unexpected(std::string(kSetupChanged));
        }
        // Sealing again keeps the earlier kit in superseded_kits and marks the new kit as not yet
        // saved.
        if (pending.sealed) pending.superseded_kits.push_back(std::move(pending.sealed->second));
        pending.sealed.emplace(std::move(header), std::move(kit));
        pending.kit_saved = false;
        return {};
    });
    if (!stored) return unexpected(std::move(stored).error());
    return display;
}

}  // namespace kelvaris::safe
