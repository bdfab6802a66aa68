// Taking a Safe back with its kit, the recovery code and a current authenticator code: proves the
// kit's key against the Safe's index and starts a re-set (a pending setup of kind recovery).
#include <mutex>
#include <optional>
#include <utility>

#include "crypto/secret_codec.hpp"
#include "krvault/key.hpp"
#include "krvault/seal.hpp"
#include "safe/contexts.hpp"
#include "safe/index.hpp"
#include "safe/open.hpp"
#include "safe/setup.hpp"
#include "safe/throttle.hpp"

namespace kelvaris::safe {
namespace {

constexpr std::string_view kNoSafe = "There is no Safe on this computer to recover.";
constexpr std::string_view kOtherSafe = "This kit belongs to a different Safe.";
constexpr std::string_view kNotACode = "That is not a 24-character recovery code.";
constexpr std::string_view kKitDamaged = "That kit file is damaged.";
constexpr std::string_view kCodeDoesNotOpen = "That recovery code does not open this kit.";
// Given when the key does not open the index and the kit is no newer than the Safe's header, or no
// header reads.
constexpr std::string_view kOlderKit =
    "This kit does not open this Safe's contents (an older kit stops working after a recovery).";
// Given when the kit is newer than the Safe's header yet its key still does not open the index.
constexpr std::string_view kUnfinishedKit =
    "This kit is from a recovery that was not finished, so it never took effect. Use the kit and recovery "
    "code you had before it, with the Kelvaris \u00b7 Safe authenticator entry that went with them.";

std::string too_many_attempts(std::uint64_t remaining_ms) {
    // Rounds up to whole seconds: 1500 ms gives 2 s, 1000 ms gives 1 s, 0 ms gives 0 s.
    const std::uint64_t seconds = remaining_ms / 1000 + (remaining_ms % 1000 != 0 ? 1 : 0);
    return "Too many attempts. Try again in " + std::to_string(seconds) + " s.";
}

bool is_finishing(core::SafeState& state) {
    // Reads the finishing state under the state mutex.
    return state.inner.with(
        [](const core::SafeInner& inner) { return inner.finishing != core::Finishing::none; });
}

// What the device's gate tells about the kit's secret; empty without a readable gate.
struct GateView {
    std::optional<std::string> old_entry;   // the gate's entry when its secret is the kit's
    std::optional<std::string> gate_entry;  // the gate's entry whatever its secret
    // Passed to the authenticator check together with the code.
    std::optional<std::uint64_t> last_step;
};

// The gate opens under the second half of the device key; any step that fails leaves the view
// empty. The secrets are compared in constant time, and a matching gate with no entry name is
// reported as "Safe".
GateView look_at_gate(core::SafeState& state, std::span<const std::uint8_t> kit_secret) {
    GateView view;
    auto device_key = read_device_key(*state.keychain);
    if (!device_key || !*device_key) return view;
    auto gate = read_gate(state.folder, second_half(**device_key));
    if (!gate) return view;
    const crypto::SecretBytes secret = gate_secret(*gate);
    if (!secret.empty() && crypto::constant_time_equal(secret, kit_secret))
        view.old_entry = gate->entry.value_or("Safe");
    view.gate_entry = gate->entry;
    view.last_step = gate->last_step;
    return view;
}

// Steps 12 and 13, under the open lock: the kit's key must open the Safe's index, if it has one.
Expected<void, std::string> prove_key(core::SafeState& state, const core::Kit& kit,
                                      const crypto::Key32& key) {
    // The lock spans the commit and the load, so no opening of the Safe can change the index in
    // between.
    const std::lock_guard opening(state.open_lock);
    if (auto committed = commit_pending_index(state, key); !committed)
        return unexpected(committed.error().text());
    // Either the index or its backup counts; with neither, any key that reached here is accepted.
    const bool has_index = krvault::path_status(state.folder / kIndexFile, krvault::Follow::never) ||
                           krvault::path_status(state.folder / kIndexBackupFile, krvault::Follow::never);
    if (!has_index) return {};
    // An index that opens only proves the key; it is dropped again.
    if (load_index(state.folder, key.span())) return {};
    const auto header = read_safe_header(state.folder);
    // The kit's creation time is in seconds and the header's is in milliseconds: a header
    // created_at of 5000500 ms is 5000 s, so a kit created at 5000 s or earlier is the older kit.
    if (!header || kit.created <= header->created_at / 1000) return unexpected(std::string(kOlderKit));
    return unexpected(std::string(kUnfinishedKit));
}

}  // namespace

// The checks run in a fixed order. The throttle is charged before any secret is tested, so every
// attempt that names this Safe counts. The code, the kit's key, its authenticator secret and the
// authenticator code are checked next, then the key is proved against the index. Only then does
// the take-over happen.
Expected<Enrolment, std::string> recover_safe(core::Core& core, std::string_view kit_text,
                                              std::string_view recovery_code, std::string_view totp_code) {
    core::SafeState& state = core.safe;
    const std::uint64_t now = state.clock->now_ms();

    if (is_finishing(state)) return unexpected(std::string(kFinishingText));

    auto kit = read_kit(kit_text);
    if (!kit) return unexpected(kit.error().text());

    // With no readable header the recovery goes on only when Safe files are present; with a
    // header, the kit's id must match it.
    if (const auto header = read_safe_header(state.folder); !header) {
        if (!safe_files_present(state.folder)) return unexpected(std::string(kNoSafe));
    } else if (header->id != kit->id) {
        return unexpected(std::string(kOtherSafe));
    }

    const std::uint64_t mono = monotonic_ms(state);
    const auto refused =
        state.inner.with([&](core::SafeInner& inner) { return throttle_charge(inner.throttle, now, mono); });
    if (refused) return unexpected(too_many_attempts(*refused));
    // Saved at once, so the charge still stands after a restart.
    save_safe_throttle(state);

    const auto code = krvault::parse_recovery_key(recovery_code);
    if (!code) return unexpected(std::string(kNotACode));
    const auto wrapped = codec::base64_decode_secret(kit->wrap);
    if (!wrapped) return unexpected(std::string(kKitDamaged));
    auto kit_key = krvault::unwrap_key(*wrapped, code->view());
    if (!kit_key) return unexpected(std::string(kCodeDoesNotOpen));
    const auto sealed = codec::base64_decode_secret(kit->totp);
    if (!sealed) return unexpected(std::string(kKitDamaged));
    auto kit_secret = krvault::open_sealed(kit_key->span(), *sealed, kKitTotpContext);
    if (!kit_secret) return unexpected(std::string(kKitDamaged));

    const GateView gate = look_at_gate(state, *kit_secret);
    // The authenticator check takes the time in seconds.
    if (auto accepted = check_totp_code(*kit_secret, totp_code, now / 1000, gate.last_step); !accepted) {
        return unexpected(totp_error_text(accepted.error()));
    }

    if (auto proved = prove_key(state, *kit, *kit_key); !proved) return unexpected(std::move(proved).error());

    auto enrolment = state.inner.with([&](core::SafeInner& inner) -> Expected<Enrolment, std::string> {
        // Checked again under the mutex, because a finish may have started during the proof.
        if (inner.finishing != core::Finishing::none) return unexpected(std::string(kFinishingText));
        // The take-over clears the throttle, any unlock attempt and the open session, and bumps
        // the generation before a new pending setup replaces any old one.
        inner.throttle = core::Throttle{};
        inner.attempt.reset();
        inner.session.reset();
        ++inner.generation;
        drop_pending_setup(inner);

        // Names the new authenticator entry must not take: the dropped entries, the kit secret's
        // entry and the gate's current entry.
        std::vector<std::string> avoid = inner.dropped_entries;
        avoid.push_back(authenticator_entry_name(*kit_secret));
        if (gate.gate_entry) avoid.push_back(*gate.gate_entry);

        core::PendingSetup pending = new_pending_setup(avoid, now);
        pending.safe_id = kit->id;
        pending.old_entry = gate.old_entry;
        pending.reset = true;
        // The kit's proven key is kept as the previous Safe key of the re-set.
        pending.old_safe_key = *kit_key;
        inner.pending = std::move(pending);

        auto built = build_enrolment(inner);
        if (!built) return unexpected(built.error().text());
        return std::move(*built);
    });
    // The throttle was cleared with the take-over; a failure to build the enrolment changes nothing of that.
    save_safe_throttle(state);
    return enrolment;
}

}  // namespace kelvaris::safe
