// The Safe page's unlock commands: an attempt carried through the five levels (the face, a code of
// the authenticator app, then the password, question and toys checked together by unlock_safe),
// and the intruder photo a failed level asked for.
//
// The slow steps, the face decision and the key derivation, run on the blocking pool without any
// lock of Core. The code level holds the state mutex from its second look at the attempt to the
// end, across reading and writing "gate.sealed", so two codes of one attempt are checked one
// after the other and the replay guard sees the step the first stored; the keyring's device key
// is read before that, as every keyring call is made outside the mutex. A failure's charge is
// saved after the mutex is released.
#include <cctype>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/access.hpp"
#include "core/jobs.hpp"
#include "crypto/random.hpp"
#include "face/commands.hpp"
#include "protect/protect.hpp"
#include "safe/blocking.hpp"
#include "safe/command_lists.hpp"
#include "safe/gate.hpp"
#include "safe/keys.hpp"
#include "safe/open.hpp"
#include "safe/open_session.hpp"
#include "safe/secrets_args.hpp"
#include "safe/throttle.hpp"
#include "unlock/unlock.hpp"

namespace kelvaris::safe {
namespace {

using commands::Call;
using commands::Json;
using commands::Reply;
using commands::View;
using commands::Views;

constexpr std::string_view kNoFaceEnrolled = "No face is enrolled. Enrol your face in Settings first.";
constexpr std::string_view kReenrolFace =
    "Kelvaris's face check was improved in 0.2.3. Re-enrol your face in Settings \u2192 Face, then open the "
    "Safe.";
constexpr std::string_view kNoPhotoRequested = "no intruder photo was requested";
constexpr std::string_view kOpeningJob = "Opening the Safe";
constexpr std::size_t kMaxLevelChars = 16;

Json verify_result_json(const VerifyResult& result) {
    Json json = Json::object();
    json["ok"] = result.ok;
    json["reason"] = result.reason ? Json(*result.reason) : Json(nullptr);
    json["message"] = result.message ? Json(*result.message) : Json(nullptr);
    json["captureIntruder"] = result.capture_intruder;
    json["retryAfterMs"] = result.retry_after_ms;
    return json;
}

VerifyResult refused(std::string reason, std::optional<std::string> message = std::nullopt) {
    VerifyResult result;
    result.reason = std::move(reason);
    result.message = std::move(message);
    return result;
}

VerifyResult passed() {
    VerifyResult result;
    result.ok = true;
    return result;
}

VerifyResult locked_out(std::uint64_t wait) {
    VerifyResult result = refused("lockedOut");
    result.retry_after_ms = wait;
    return result;
}

// Counts a wrong face or code against the throttle (the caller saves it once the mutex is
// released) and asks for a photo when the setting wants one. Under the state mutex.
VerifyResult record_safe_failure(core::SafeInner& inner, std::string reason, bool capture, std::uint64_t now,
                                 std::uint64_t mono) {
    throttle_record_failure(inner.throttle, now, mono);
    if (capture && inner.attempt && inner.attempt->photo_requests != UINT32_MAX)
        ++inner.attempt->photo_requests;
    VerifyResult result = refused(std::move(reason));
    result.capture_intruder = capture;
    result.retry_after_ms = throttle_remaining_ms(inner.throttle, now, mono);
    return result;
}

// What the user should do after a face check that reached no decision.
std::string face_retry_message(face::MatchCode code) {
    switch (code) {
        case face::MatchCode::no_blink:
            return "No blink seen. Look at the camera, not the screen, and blink once. Glasses can hide a "
                   "blink "
                   "from the camera.";
        case face::MatchCode::blink_by_other:
            return "That didn't look like you while you blinked. Look straight at the camera.";
        case face::MatchCode::no_turn:
            return "Your blink was seen, not the head turn. Turn your head to one side, then back.";
        default:
            return "Hold still in front of the camera.";
    }
}

bool intruder_photos_on(core::Core& core) {
    return core.setup.settings.read([](const core::Settings& s) { return s.intruder_photo; });
}

Reply attempt_start(core::Core& core) {
    if (auto unlocked = core::require_unlocked(core); !unlocked) return unexpected(unlocked.error());
    core::SafeState& state = core.safe;
    if (!safe_json_exists(state.folder)) return unexpected(SafeError::not_set_up().text());
    const std::uint64_t now = state.clock->now_ms();
    const std::uint64_t mono = monotonic_ms(state);
    std::string id = "sa-" + crypto::random_hex(12);
    const std::uint64_t wait = state.inner.with([&](core::SafeInner& inner) {
        throttle_clamp(inner.throttle, now);
        const std::uint64_t remaining = throttle_remaining_ms(inner.throttle, now, mono);
        // While locked out the earlier attempt stays as it is.
        if (remaining == 0) inner.attempt = core::UnlockAttempt{id, now, 0, false, false};
        return remaining;
    });
    Json answer = Json::object();
    answer["id"] = wait == 0 ? Json(std::move(id)) : Json(nullptr);
    answer["retryAfterMs"] = wait;
    return answer;
}

asio::awaitable<Reply> verify_face_task(Call call, std::string id, std::vector<face::Frame> frames) {
    core::Core& core = *call.core;
    if (auto unlocked = core::require_unlocked(core); !unlocked) co_return unexpected(unlocked.error());
    const face::StoredFace stored = face::load_face_templates(core);
    if (stored.state == face::StoredFace::State::not_enrolled)
        co_return unexpected(std::string(kNoFaceEnrolled));
    if (stored.state == face::StoredFace::State::reenrol) co_return unexpected(std::string(kReenrolFace));
    const face::FaceConfig config =
        core.setup.settings.read([](const core::Settings& s) { return face::face_config(s); });

    // The frames are judged before the attempt and the throttle are looked at.
    auto decided = co_await face::run_face_check(*core.services.runtime, frames, stored.templates, config);
    if (!decided) co_return unexpected(std::move(decided).error());
    const face::MatchCode code = *decided;

    const bool capture = intruder_photos_on(core);
    core::SafeState& state = core.safe;
    const std::uint64_t now = state.clock->now_ms();
    const std::uint64_t mono = monotonic_ms(state);
    bool charged = false;
    VerifyResult result = state.inner.with([&](core::SafeInner& inner) -> VerifyResult {
        if (find_attempt(inner, id, now) == nullptr) return refused("noAttempt");
        throttle_clamp(inner.throttle, now);
        if (const std::uint64_t wait = throttle_remaining_ms(inner.throttle, now, mono); wait > 0)
            return locked_out(wait);
        if (code == face::MatchCode::accepted) {
            inner.attempt->face_ok = true;
            return passed();
        }
        if (code == face::MatchCode::no_match) {
            charged = true;
            return record_safe_failure(inner, "faceNoMatch", capture, now, mono);
        }
        return refused("faceRetry");
    });
    if (charged) save_safe_throttle(state);
    if (result.reason == "faceRetry") result.message = face_retry_message(code);
    co_return verify_result_json(result);
}

Reply verify_code(core::Core& core, std::string_view id, std::string_view code) {
    if (auto unlocked = core::require_unlocked(core); !unlocked) return unexpected(unlocked.error());
    const bool capture = intruder_photos_on(core);
    core::SafeState& state = core.safe;
    const std::uint64_t now = state.clock->now_ms();
    const std::uint64_t mono = monotonic_ms(state);

    // The attempt alone first: a code out of order reads no file and asks no keyring.
    const auto attempt_refusal = [&](const core::SafeInner& inner) -> std::optional<VerifyResult> {
        const core::UnlockAttempt* attempt = find_attempt(inner, id, now);
        if (attempt == nullptr) return refused("noAttempt");
        if (!attempt->face_ok) return refused("outOfOrder");
        return std::nullopt;
    };
    if (auto early = state.inner.with(attempt_refusal)) return verify_result_json(*early);

    const SafeResult<core::Header> header = read_safe_header(state.folder);
    std::optional<SafeResult<std::optional<DeviceKey>>> device;
    if (header) device = check_device(*state.keychain, header->device_check);

    bool charged = false;
    const VerifyResult result = state.inner.with([&](core::SafeInner& inner) -> VerifyResult {
        if (auto again = attempt_refusal(inner)) return std::move(*again);
        if (!header) return refused("invalid", header.error().text());
        // A keyring that is locked or fails is not another computer.
        if (!*device) return refused("invalid", device->error().text());
        if (!**device) return refused("notThisComputer");
        throttle_clamp(inner.throttle, now);
        if (const std::uint64_t wait = throttle_remaining_ms(inner.throttle, now, mono); wait > 0)
            return locked_out(wait);

        const auto gate_key = second_half(***device);
        SafeResult<Gate> gate = read_gate(state.folder, gate_key);
        if (!gate) return refused("invalid", gate.error().text());
        const crypto::SecretBytes secret = gate_secret(*gate);
        if (secret.empty())
            return refused("invalid", SafeError::unreadable("gate: totpSecret is not Base64").text());
        const auto step = check_totp_code(secret, code, now / 1000, gate->last_step);
        if (!step) {
            if (step.error() == TotpFailure::format) return refused("codeFormat");
            charged = true;
            return record_safe_failure(inner, step.error() == TotpFailure::used ? "codeUsed" : "codeWrong",
                                       capture, now, mono);
        }
        gate->last_step = *step;
        if (auto written = write_gate(state.folder, gate_key, *gate); !written)
            return refused("invalid", written.error().text());
        inner.attempt->code_ok = true;
        return passed();
    });
    device.reset();  // the device key wipes itself
    if (charged) save_safe_throttle(state);
    return verify_result_json(result);
}

asio::awaitable<Reply> unlock_task(Call call, std::string id, crypto::SecretString password,
                                   std::uint8_t question, crypto::SecretString answer,
                                   std::vector<std::uint8_t> toys) {
    core::Core& core = *call.core;
    if (auto unlocked = core::require_unlocked(core); !unlocked) co_return unexpected(unlocked.error());
    auto secrets = pack_safe_secrets(std::move(password), question, std::move(answer), toys);
    if (!secrets) co_return unexpected(std::move(secrets).error());
    const bool capture = intruder_photos_on(core);
    auto job = core::begin_job(core.jobs.registry, kOpeningJob);
    if (!job) co_return unexpected(std::move(job).error());

    auto work = [&] { return unlock_safe(core, id, *secrets, capture); };
    auto result = co_await on_blocking_pool(core, work);
    if (!result) co_return unexpected(std::move(result).error());
    if (result->ok) {
        protect::update_capture_protection(core);
        emit_safe_changed(core);
    }
    job->end();
    co_return verify_result_json(*result);
}

// The level as a record's context: its ASCII letters and digits, at most 16 of them.
std::string level_context(std::string_view level) {
    std::string kept;
    for (const char c : level) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x80 || !std::isalnum(byte)) continue;
        kept.push_back(c);
        if (kept.size() == kMaxLevelChars) break;
    }
    return "safe-" + kept;
}

Reply save_intruder_photo(core::Core& core, std::string_view id, std::string_view jpeg_base64,
                          std::string_view level) {
    if (auto unlocked = core::require_unlocked(core); !unlocked) return unexpected(unlocked.error());
    if (!intruder_photos_on(core)) return unexpected(std::string(kNoPhotoRequested));
    // The request is used up here, whatever becomes of the photo.
    const bool requested = core.safe.inner.with([&](core::SafeInner& inner) {
        if (!inner.attempt || inner.attempt->id != id || inner.attempt->photo_requests == 0) return false;
        --inner.attempt->photo_requests;
        return true;
    });
    if (!requested) return unexpected(std::string(kNoPhotoRequested));

    const std::optional<crypto::Key32> key = core.unlock.vault_key.get();
    if (!key) return unexpected(std::string(core::kNoVaultKey));
    auto image = unlock::check_intruder_photo(jpeg_base64);
    if (!image) return unexpected(std::move(image).error());
    const unlock::IntruderRecord record = unlock::new_intruder_record(
        core.services.clock->now_ms(), "safe", level_context(level), std::move(*image));
    if (auto saved = unlock::save_intruder_record(core.data_dir, *key, record); !saved)
        return unexpected(std::move(saved).error());
    return Json(nullptr);
}

}  // namespace

std::vector<commands::Command> unlock_commands() {
    std::vector<commands::Command> table;
    table.push_back(commands::immediate<>("safe_attempt_start", {}, Views{View::main},
                                          [](Call& call) { return attempt_start(*call.core); }));
    table.push_back(commands::task<std::string, std::vector<face::Frame>>(
        "safe_verify_face", {"id", "frames"}, Views{View::main}, verify_face_task));
    table.push_back(commands::immediate<std::string, std::string>(
        "safe_verify_code", {"id", "code"}, Views{View::main},
        [](Call& call, std::string id, std::string code) { return verify_code(*call.core, id, code); }));
    table.push_back(commands::task<std::string, crypto::SecretString, std::uint8_t, crypto::SecretString,
                                   std::vector<std::uint8_t>>(
        "safe_unlock", {"id", "password", "question", "answer", "toys"}, Views{View::main}, unlock_task));
    table.push_back(commands::immediate<std::string, std::string, std::string>(
        "safe_save_intruder", {"id", "jpegBase64", "level"}, Views{View::main},
        [](Call& call, std::string id, std::string jpeg_base64, std::string level) {
            return save_intruder_photo(*call.core, id, jpeg_base64, level);
        }));
    return table;
}

}  // namespace kelvaris::safe
