// The answers of the verification commands, the guards' charges, and the end of a verification.
#include <limits>
#include <utility>

#include "core/attempt_guard.hpp"
#include "core/challenges.hpp"
#include "protect/protect.hpp"
#include "unlock/intruders.hpp"
#include "unlock/verification.hpp"

namespace kelvaris::unlock {
namespace {

// Picks the Core guard a method's tries count on; none gives null, and every caller here then
// charges nothing, reports no wait and gives nothing back.
core::Locked<core::Guard>* guard_of(core::Core& core, GuardUse guard) {
    switch (guard) {
        case GuardUse::shared:
            return &core.unlock.attempt_guard;
        case GuardUse::face:
            return &core.unlock.face_guard;
        case GuardUse::none:
            break;
    }
    return nullptr;
}

// Reads the guard's remaining wait at `now` under the guard's own lock, so it reflects the charge
// made before the check; a method without a guard never waits.
std::uint64_t remaining_wait_of(core::Core& core, GuardUse guard, std::uint64_t now) {
    auto* locked = guard_of(core, guard);
    if (!locked) return 0;
    return locked->with([&](core::Guard& g) { return core::remaining_wait(g, now); });
}

}  // namespace

commands::Json verify_result_json(const VerifyResult& result) {
    commands::Json json;
    json["ok"] = result.ok;
    // An absent reason is written as JSON null rather than left out, so the page always finds the
    // key.
    json["reason"] = result.reason ? commands::Json(*result.reason) : commands::Json(nullptr);
    json["captureIntruder"] = result.capture_intruder;
    json["retryAfterMs"] = result.retry_after_ms;
    return json;
}

VerifyResult verify_refusal(std::string_view reason, std::uint64_t retry_after_ms) {
    // Fields in order ok, reason, capture_intruder, retry_after_ms: never verified, and no photo
    // is asked for.
    return VerifyResult{false, std::string(reason), false, retry_after_ms};
}

std::string challenge_context(const core::ChallengeKind& kind) {
    // An app challenge names its app, so two apps' records can be told apart; every other kind is
    // its kind's word alone.
    if (kind.type == core::ChallengeKind::Type::app) return "app:" + kind.app_name;
    return std::string(core::challenge_kind_word(kind.type));
}

bool challenge_pending(core::Core& core, std::string_view id) {
    return core.unlock.challenges.with(
        [&](const core::ChallengeMap& map) { return core::challenge_by_id(map, id).has_value(); });
}

VerifyResult record_failed_attempt(core::Core& core, std::string_view id, std::string_view reason,
                                   std::string_view method) {
    // Read before the challenge map's lock is taken, so the two locks are never held together.
    const bool photos_on = core.setup.settings.read([](const core::Settings& s) { return s.intruder_photo; });
    bool photo = false;
    std::optional<std::string> context;
    core.unlock.challenges.with([&](core::ChallengeMap& map) {
        const auto found = map.find(std::string(id));
        // An id not in the map counts nothing and asks for no photo; the refusal below is still
        // returned.
        if (found == map.end()) return;
        core::Challenge& challenge = found->second;
        // Stops at the uint32 maximum instead of wrapping to 0, which would make later slips look
        // like a first one again.
        if (challenge.failures < std::numeric_limits<std::uint32_t>::max()) ++challenge.failures;
        // The first slip is forgiven; the second asks for one photo per challenge.
        photo = photos_on && challenge.failures > 1 && !challenge.photo_requested;
        if (photo) challenge.photo_requested = true;
        // Taken inside the lock, because the challenge may be gone by the time the record is made.
        context = challenge_context(challenge.kind);
    });
    if (photo && context) {
        // Sealing and writing run on a copy of the key, outside its lock.
        const auto key = core.unlock.vault_key.get();
        // With no vault key nothing is sealed, yet the page is still asked for a photo, since
        // photo stays true.
        if (key) {
            const auto record =
                new_intruder_record(core.services.clock->now_ms(), method, *context, std::string());
            if (save_intruder_record(core.data_dir, *key, record)) {
                // The record's id is attached only if saving worked and the challenge still exists
                // after the lock was let go.
                core.unlock.challenges.with([&](core::ChallengeMap& map) {
                    if (const auto found = map.find(std::string(id)); found != map.end())
                        found->second.intruder = record.id;
                });
            }
        }
    }
    // The wait stays 0 here; conclude fills it in from the guard.
    return VerifyResult{false, std::string(reason), photo, 0};
}

core::Charge charge_guard(core::Core& core, GuardUse guard, std::uint64_t now) {
    auto* locked = guard_of(core, guard);
    if (!locked) return {};
    core::Charge charge;
    const bool changed = locked->with([&](core::Guard& g) {
        // The copy shows whether the charge altered the guard, so a charge that left it unchanged
        // causes no write.
        const core::Guard before = g;
        charge = core::charge_attempt(g, now);
        return g != before;
    });
    // On disk before the slow check starts, so that ending the program does not undo the charge.
    if (changed && guard == GuardUse::shared) core::save_guard(core);
    return charge;
}

VerifyResult conclude(core::Core& core, std::string_view id, const Method& method, const Verdict& verdict) {
    const std::uint64_t now = core.services.clock->now_ms();
    switch (verdict.kind) {
        case Verdict::Kind::verified:
            // If the window was hidden while the check ran, the hidden answer is returned and
            // nothing is granted, while the attempt stays charged and no failure is counted.
            if (method.shown_again_before_grant) {
                if (auto hidden = check_challenge_shown(core, id)) return *hidden;
            }
            // A challenge granted meanwhile by another window leaves nothing to do: still verified.
            protect::grant_challenge(core, id);
            return VerifyResult{true, std::nullopt, false, 0};
        case Verdict::Kind::wrong: {
            VerifyResult result = record_failed_attempt(core, id, verdict.word, method.name);
            // A wrong answer carries the guard's remaining wait at the same `now`, 0 when no
            // lock-out is pending.
            result.retry_after_ms = remaining_wait_of(core, method.guard, now);
            return result;
        }
        case Verdict::Kind::no_attempt:
            if (auto* locked = guard_of(core, method.guard)) {
                // The charge made before the check is returned at the same `now`.
                locked->with([&](core::Guard& g) { core::give_back_attempt(g, now); });
            }
            break;
    }
    // A no_attempt verdict ends here, refused with its own word and no wait.
    return verify_refusal(verdict.word);
}

}  // namespace kelvaris::unlock
