// verify_face (a challenge answered with a burst of camera frames) and face_hint (does this
// frame already show the enrolled face?). Only a burst that steadily matched somebody else's
// face costs the user an attempt of the face guard: a missing blink or turn, a bad burst or a
// blink by another face cost nothing.
#include <string>
#include <utility>
#include <vector>

#include "face/args.hpp"
#include "face/face.hpp"
#include "shell/page_protocol.hpp"
#include "unlock/command_lists.hpp"
#include "unlock/verification.hpp"

namespace kelvaris::unlock {
namespace {

using commands::Call;
using commands::Json;
using commands::Reply;

// The largest message a page sends, verify_face with a whole burst, must fit what the shell reads:
// the message object with its three keys, two texts and the argument object, whose two keys hold
// the id and the list; each frame an object of five keys, four numbers and a descriptor of the
// greatest length.
constexpr std::size_t kLargestBurstMessageValues =
    11 + face::kMaxBurstFrames * (11 + face::kMaxDescriptorValues);
static_assert(kLargestBurstMessageValues <= shell::kMaxBridgeValues);

// At most one hint is computed per this many milliseconds, across all pages.
constexpr std::uint64_t kHintIntervalMs = 250;

// The window may have been hidden while the burst was decided.
const Method kFace{.name = "face",
                   .when_unavailable = "methodDisabled",
                   .guard = GuardUse::face,
                   .shown_again_before_grant = true,
                   .when_check_lost = std::nullopt};

// What the decision needs, read before an attempt counts.
struct Enrolled {
    face::FaceConfig config;
    std::vector<face::Descriptor> templates;
};

Expected<Enrolled, Reply> load_enrolled(core::Core& core) {
    const face::FaceConfig config = face::face_config(core.setup.settings.get());
    face::StoredFace stored = face::load_face_templates(core);
    if (stored.state == face::StoredFace::State::reenrol)
        return unexpected(Reply(verify_result_json(verify_refusal("reenrol"))));
    if (stored.state != face::StoredFace::State::ready)
        return unexpected(Reply(verify_result_json(verify_refusal("notEnrolled"))));
    return Enrolled{config, std::move(stored.templates)};
}

Verdict verdict_of(face::MatchCode code) {
    switch (code) {
        case face::MatchCode::accepted:
            return Verdict::verified();
        case face::MatchCode::no_match:
            return Verdict::wrong("noMatch");
        case face::MatchCode::no_blink:
            return Verdict::no_attempt("noBlink");
        case face::MatchCode::no_turn:
            return Verdict::no_attempt("noTurn");
        case face::MatchCode::too_few_frames:
            return Verdict::no_attempt("tooFewFrames");
        case face::MatchCode::templates_unusable:
            return Verdict::no_attempt("notEnrolled");
        case face::MatchCode::blink_by_other:
            break;
    }
    return Verdict::no_attempt("noMatch");
}

asio::awaitable<Reply> verify_face(Call call, std::string id, std::vector<face::Frame> frames) {
    auto check = [&](const Enrolled& enrolled) {
        return verdict_of(face::decide_face_match(frames, enrolled.templates, enrolled.config));
    };
    co_return co_await verify(call, std::move(id), kFace, load_enrolled, check);
}

Reply face_hint(Call& call, std::string id, face::DescriptorArg descriptor) {
    core::Core& core = *call.core;
    if (!challenge_pending(core, id) || !method_enabled(core, "face")) return Json(nullptr);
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
    const face::StoredFace stored = face::load_face_templates(core);
    if (stored.state != face::StoredFace::State::ready) return Json(nullptr);
    const float threshold =
        core.setup.settings.read([](const core::Settings& s) { return s.face_threshold; });
    return Json(threshold <= face::face_similarity(descriptor.values, stored.templates));
}

}  // namespace

std::vector<commands::Command> face_check_commands() {
    std::vector<commands::Command> table;
    table.push_back(commands::task<std::string, std::vector<face::Frame>>(
        "verify_face", {"id", "frames"}, commands::kLockScreenViews, verify_face));
    table.push_back(commands::immediate<std::string, face::DescriptorArg>(
        "face_hint", {"id", "descriptor"}, commands::kLockScreenViews, face_hint));
    return table;
}

}  // namespace kelvaris::unlock
