// The answers of the verification commands, a wrong answer's bookkeeping and the shared guard's
// charge.
#include <limits>
#include <utility>

#include "core/attempt_guard.hpp"
#include "core/challenges.hpp"
#include "unlock/intruders.hpp"
#include "unlock/unlock.hpp"

namespace kelvaris::unlock {

commands::Json verify_result_json(const VerifyResult& result) {
    commands::Json json;
    json["ok"] = result.ok;
    json["reason"] = result.reason ? commands::Json(*result.reason) : commands::Json(nullptr);
    json["captureIntruder"] = result.capture_intruder;
    json["retryAfterMs"] = result.retry_after_ms;
    return json;
}

VerifyResult verify_refusal(std::string_view reason, std::uint64_t retry_after_ms) {
    return VerifyResult{false, std::string(reason), false, retry_after_ms};
}

std::string challenge_context(const core::ChallengeKind& kind) {
    if (kind.type == core::ChallengeKind::Type::app) return "app:" + kind.app_name;
    return std::string(core::challenge_kind_word(kind.type));
}

VerifyResult record_failed_attempt(core::Core& core, std::string_view id, std::string_view reason,
                                   std::string_view method) {
    const bool photos_on = core.setup.settings.read([](const core::Settings& s) { return s.intruder_photo; });
    bool photo = false;
    std::optional<std::string> context;
    core.unlock.challenges.with([&](core::ChallengeMap& map) {
        const auto found = map.find(std::string(id));
        if (found == map.end()) return;
        core::Challenge& challenge = found->second;
        if (challenge.failures < std::numeric_limits<std::uint32_t>::max()) ++challenge.failures;
        // The first slip is forgiven; the second asks for one photo per challenge.
        photo = photos_on && challenge.failures > 1 && !challenge.photo_requested;
        if (photo) challenge.photo_requested = true;
        context = challenge_context(challenge.kind);
    });
    if (photo && context) {
        // Sealing and writing run on a copy of the key, outside its lock.
        const auto key = core.unlock.vault_key.get();
        if (key) {
            const auto record =
                new_intruder_record(core.services.clock->now_ms(), method, *context, std::string());
            if (save_intruder_record(core.data_dir, *key, record)) {
                core.unlock.challenges.with([&](core::ChallengeMap& map) {
                    if (const auto found = map.find(std::string(id)); found != map.end())
                        found->second.intruder = record.id;
                });
            }
        }
    }
    return VerifyResult{false, std::string(reason), photo, 0};
}

std::optional<VerifyResult> charge_unlock_attempt(core::Core& core) {
    const std::uint64_t now = core.services.clock->now_ms();
    core::Guard before;
    core::Guard after;
    const core::Charge charge = core.unlock.attempt_guard.with([&](core::Guard& guard) {
        before = guard;
        const core::Charge result = core::charge_attempt(guard, now);
        after = guard;
        return result;
    });
    // On disk before the slow unwrap starts, so that ending the program does not undo the charge.
    if (before != after) core::save_guard(core);
    if (charge.refused) return verify_refusal("lockedOut", charge.retry_ms);
    return std::nullopt;
}

VerifyResult fail_verification(core::Core& core, std::string_view id, std::string_view reason,
                               std::string_view method) {
    VerifyResult result = record_failed_attempt(core, id, reason, method);
    const std::uint64_t now = core.services.clock->now_ms();
    result.retry_after_ms =
        core.unlock.attempt_guard.with([&](core::Guard& guard) { return core::remaining_wait(guard, now); });
    return result;
}

}  // namespace kelvaris::unlock
