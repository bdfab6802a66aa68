// The face commands. A burst is decided on the blocking pool; only a burst that steadily
// matched somebody else's face costs the user an attempt of the face guard: a missing blink or
// turn, a bad burst or a blink by another face cost nothing.
#include "face/commands.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string>
#include <utility>

#include "core/access.hpp"
#include "core/challenges.hpp"
#include "core/data_files.hpp"
#include "face/args.hpp"
#include "face/enrolment.hpp"
#include "face/face.hpp"
#include "face/face_check.hpp"
#include "krvault/io.hpp"
#include "protect/protect.hpp"
#include "settings/steps.hpp"
#include "shell/page_protocol.hpp"
#include "unlock/unlock.hpp"

namespace kelvaris::face {
namespace {

using commands::Call;
using commands::Json;
using commands::Reply;
using commands::View;
using commands::Views;
using unlock::verify_refusal;
using unlock::verify_result_json;

// The largest message a page sends, verify_face with a whole burst, must fit what the shell reads:
// the message object with its three keys, two texts and the argument object, whose two keys hold
// the id and the list; each frame an object of five keys, four numbers and a descriptor of the
// greatest length.
constexpr std::size_t kLargestBurstMessageValues = 11 + kMaxBurstFrames * (11 + kMaxDescriptorValues);
static_assert(kLargestBurstMessageValues <= shell::kMaxBridgeValues);

// At most one hint is computed per this many milliseconds, across all pages.
constexpr std::uint64_t kHintIntervalMs = 250;

bool challenge_pending(core::Core& core, std::string_view id) {
    return core.unlock.challenges.with(
        [&](const core::ChallengeMap& map) { return core::challenge_by_id(map, id).has_value(); });
}

// A float as JSON with the float's own shortest digits (nlohmann writes the double's).
Json float_json(float value) {
    if (!std::isfinite(value)) return nullptr;
    char buffer[32];
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
    return std::strtod(std::string(buffer, end).c_str(), nullptr);
}

// The answer to a burst that was decided but not accepted and costs nothing.
std::string_view word_of(MatchCode code) {
    switch (code) {
        case MatchCode::no_blink:
            return "noBlink";
        case MatchCode::no_turn:
            return "noTurn";
        case MatchCode::too_few_frames:
            return "tooFewFrames";
        case MatchCode::templates_unusable:
            return "notEnrolled";
        default:
            return "noMatch";
    }
}

asio::awaitable<Reply> verify_face(Call call, std::string id, std::vector<Frame> frames) {
    core::Core& core = *call.core;
    if (!challenge_pending(core, id)) co_return verify_result_json(verify_refusal("unknownChallenge"));
    if (auto hidden = unlock::check_challenge_shown(core, id)) co_return verify_result_json(*hidden);
    if (!unlock::method_enabled(core, "face")) co_return verify_result_json(verify_refusal("methodDisabled"));
    const FaceConfig config = face_config(core.setup.settings.get());
    StoredFace stored = load_face_templates(core);
    if (stored.state == StoredFace::State::reenrol) co_return verify_result_json(verify_refusal("reenrol"));
    if (stored.state != StoredFace::State::ready) co_return verify_result_json(verify_refusal("notEnrolled"));

    const std::uint64_t charged_at = core.services.clock->now_ms();
    const core::Charge charge = core.unlock.face_guard.with(
        [&](core::Guard& guard) { return core::charge_attempt(guard, charged_at); });
    if (charge.refused) co_return verify_result_json(verify_refusal("lockedOut", charge.retry_ms));

    const auto code = co_await run_face_check(*core.services.runtime, frames, stored.templates, config);
    if (!code) co_return unexpected(code.error());  // the attempt stays counted
    const std::uint64_t now = core.services.clock->now_ms();
    if (*code == MatchCode::accepted) {
        // The window may have been hidden while the burst was decided.
        if (auto hidden = unlock::check_challenge_shown(core, id)) co_return verify_result_json(*hidden);
        protect::grant_challenge(core, id);
        co_return verify_result_json(unlock::VerifyResult{true, std::nullopt, false, 0});
    }
    if (*code == MatchCode::no_match) {
        unlock::VerifyResult result = unlock::record_failed_attempt(core, id, "noMatch", "face");
        result.retry_after_ms =
            core.unlock.face_guard.with([&](core::Guard& guard) { return core::remaining_wait(guard, now); });
        co_return verify_result_json(result);
    }
    core.unlock.face_guard.with([&](core::Guard& guard) { core::give_back_attempt(guard, now); });
    co_return verify_result_json(verify_refusal(word_of(*code)));
}

Reply face_hint(Call& call, std::string id, DescriptorArg descriptor) {
    core::Core& core = *call.core;
    if (!challenge_pending(core, id) || !unlock::method_enabled(core, "face")) return Json(nullptr);
    const std::uint64_t now = core.services.clock->now_ms();
    const std::uint64_t wait =
        core.unlock.face_guard.with([&](core::Guard& guard) { return core::remaining_wait(guard, now); });
    if (wait != 0) return Json(nullptr);
    // Of two hints racing inside one interval, only the one that moves the time on proceeds.
    std::uint64_t last = core.unlock.last_face_hint_at.load();
    const std::uint64_t elapsed = now > last ? now - last : 0;
    if (elapsed < kHintIntervalMs || !core.unlock.last_face_hint_at.compare_exchange_strong(last, now)) {
        return Json(nullptr);
    }
    const StoredFace stored = load_face_templates(core);
    if (stored.state != StoredFace::State::ready) return Json(nullptr);
    const float threshold =
        core.setup.settings.read([](const core::Settings& s) { return s.face_threshold; });
    return Json(threshold <= face_similarity(descriptor.values, stored.templates));
}

Reply face_diagnose(Call& call, DescriptorArg descriptor) {
    core::Core& core = *call.core;
    if (auto unlocked = core::require_unlocked(core); !unlocked) return unexpected(unlocked.error());
    const float threshold =
        core.setup.settings.read([](const core::Settings& s) { return s.face_threshold; });
    const StoredFace stored = load_face_templates(core);
    const bool ready = stored.state == StoredFace::State::ready;
    Json answer = Json::object();
    answer["score"] = float_json(ready ? face_similarity(descriptor.values, stored.templates) : 0.0f);
    answer["threshold"] = float_json(threshold);
    answer["templates"] = stored.templates.size();
    answer["needsReenrol"] = stored.state == StoredFace::State::reenrol;
    return answer;
}

// A task: sealing and saving the settings are file work, kept off the thread of the page.
asio::awaitable<Reply> reenrol_face(Call call, SamplesArg samples) {
    core::Core& core = *call.core;
    if (auto unlocked = core::require_unlocked(core); !unlocked) co_return unexpected(unlocked.error());
    const auto key = unlock::vault_key_to_store_under(core);  // wiped when it goes
    if (!key) co_return unexpected(key.error());
    auto enrolment = consolidate_face_samples(samples.values);
    if (!enrolment) co_return unexpected(std::move(enrolment).error());

    const bool enrolled_before =
        krvault::path_status(core.data_dir / core::kFaceTemplatesFileName).has_value();
    if (auto saved = save_face_templates(core, *key, enrolment->text); !saved) {
        co_return unexpected(saved.error().message());
    }
    // A first face switches face verification on; a later one leaves the user's choice.
    const core::Settings current = core.setup.settings.get();
    core::Settings next = current;
    if (!enrolled_before) next.methods.face = true;
    next = core::normalize_settings(next);
    if (next != current) {
        auto in_force = settings::save_and_put_in_force(core, next);
        if (!in_force) co_return unexpected(std::move(in_force).error());
        protect::sync_sentinel_window(core, protect::sentinel_wanted(core));
    }
    co_return Json(enrolment->count);
}

}  // namespace

std::vector<commands::Command> face_commands() {
    std::vector<commands::Command> table;
    table.push_back(commands::task<std::string, std::vector<Frame>>("verify_face", {"id", "frames"},
                                                                    commands::kLockScreenViews, verify_face));
    table.push_back(commands::immediate<std::string, DescriptorArg>("face_hint", {"id", "descriptor"},
                                                                    commands::kLockScreenViews, face_hint));
    table.push_back(commands::immediate<DescriptorArg>("face_diagnose", {"descriptor"}, Views{View::main},
                                                       face_diagnose));
    table.push_back(
        commands::task<SamplesArg>("reenrol_face", {"descriptors"}, Views{View::main}, reenrol_face));
    return table;
}

}  // namespace kelvaris::face
