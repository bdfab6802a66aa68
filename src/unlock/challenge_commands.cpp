/*
 * Builds the bridge commands for challenges: opening one from the main view, and describing or
 * cancelling one from a lock-screen view. Each command reads or changes core.unlock.challenges
 * only inside its with() call. Window work after a cancel runs once that call has returned. The
 * two commands treat an unknown id differently: info describes it as a main challenge that is not
 * pending, while cancel refuses it.
 */
#include <string>

#include "applock/applock.hpp"
#include "core/challenges.hpp"
#include "core/meta.hpp"
#include "protect/protect.hpp"
#include "unlock/command_lists.hpp"
#include "unlock/unlock.hpp"

namespace kelvaris::unlock {
namespace {

using commands::Call;
using commands::Json;
using commands::Reply;
using commands::View;
using commands::Views;

// The name given as appName for quit and pause challenges.
constexpr std::string_view kProductName = "Kelvaris";

// Null without a kind, and for main and wake challenges. An app challenge gives its app's name;
// quit and pause give the product name.
Json app_name_of(const std::optional<core::ChallengeKind>& kind) {
    if (!kind) return nullptr;
    switch (kind->type) {
        case core::ChallengeKind::Type::app:
            return kind->app_name;
        case core::ChallengeKind::Type::quit:
        case core::ChallengeKind::Type::pause:
            return kProductName;
        case core::ChallengeKind::Type::main:
        case core::ChallengeKind::Type::wake:
            break;
    }
    return nullptr;
}

// What the lock view shows for a challenge. An unknown id is described as a main challenge
// that is not pending, so the page can still draw its methods.
Json challenge_info(core::Core& core, const std::string& id) {
    // The kind is copied out inside with(), so the remaining reads of Core run after the challenge
    // map's call has returned.
    const auto kind = core.unlock.challenges.with([&](const core::ChallengeMap& map) {
        const auto challenge = core::challenge_by_id(map, id);
        return challenge ? std::optional(challenge->kind) : std::nullopt;
    });
    const auto settings = core.setup.settings.get();
    // An unknown id is drawn as a main challenge, so its methods and cancellable flag are those of
    // main.
    const auto type = kind ? kind->type : core::ChallengeKind::Type::main;
    Json methods = Json::array();
    for (auto& method : available_methods(core)) methods.push_back(std::move(method));
    Json info;
    info["id"] = id;
    info["kind"] = core::challenge_kind_word(type);
    info["appName"] = app_name_of(kind);
    info["methods"] = std::move(methods);
    info["osBiometric"] = os_biometric_status(core);
    info["liveness"] = settings.liveness == core::Liveness::strict ? "strict" : "standard";
    info["requiredFrames"] = settings.required_frames;
    info["faceNeedsReenrol"] = face_needs_reenrol(core);
    info["cancellable"] = core::challenge_cancellable(type);
    info["pending"] = kind.has_value();
    return info;
}

// Finding, refusing and removing all happen in one with() call, so no other call can remove the
// same challenge in between. The removed kind then decides which windows to hide or close.
Reply cancel_challenge(const std::shared_ptr<core::Core>& core, const std::string& id) {
    enum class Found { none, wake, removed };
    std::optional<core::ChallengeKind> removed;
    const Found found = core->unlock.challenges.with([&](core::ChallengeMap& map) {
        const auto challenge = core::challenge_by_id(map, id);
        if (!challenge) return Found::none;
        // The lock screen stays until the user is verified.
        if (!core::challenge_cancellable(challenge->kind.type)) return Found::wake;
        // The challenge was found in this same call, so removal yields it.
        removed = core::remove_challenge(map, id)->kind;
        return Found::removed;
    });
    if (found == Found::none) return unexpected(std::string("unknown challenge"));
    if (found == Found::wake) return unexpected(std::string("the wake cover cannot be cancelled"));
    // removed is set whenever found is Found::removed, the only case that reaches here.
    switch (removed->type) {
        case core::ChallengeKind::Type::main:
            protect::hide_main_window(core);
            break;
        case core::ChallengeKind::Type::app:
            applock::cancel_app(*core, removed->rule_id);
            break;
        case core::ChallengeKind::Type::quit:
            applock::close_applock_windows(*core, protect::kQuitKey);
            break;
        case core::ChallengeKind::Type::pause:
            applock::close_applock_windows(*core, protect::kPauseKey);
            break;
        case core::ChallengeKind::Type::wake:
            break;
    }
    // A successful cancel answers the page with null.
    return Json(nullptr);
}

}  // namespace

std::vector<commands::Command> challenge_commands() {
    std::vector<commands::Command> table;

    // Only the main view may open a challenge, only after setup is done, and only of kind "main"
    // or "quit". The reply is whatever open_challenge returns, as JSON.
    table.push_back(commands::immediate<std::string>(
        "challenge_open", {"kind"}, Views{View::main}, [](Call& call, std::string kind) -> Reply {
            if (!core::is_setup_done(call.core->setup.setup_meta))
                return unexpected(std::string("not set up"));
            core::ChallengeKind wanted;
            if (kind == "main") {
                wanted.type = core::ChallengeKind::Type::main;
            } else if (kind == "quit") {
                wanted.type = core::ChallengeKind::Type::quit;
            } else {
                return unexpected(std::string("unknown challenge kind"));
            }
            return Json(call.core->unlock.challenges.with(
                [&](core::ChallengeMap& map) { return core::open_challenge(map, wanted); }));
        }));

    // Limited to the lock-screen views, as challenge_cancel is.
    table.push_back(commands::immediate<std::string>(
        "challenge_info", {"id"}, commands::kLockScreenViews,
        [](Call& call, std::string id) -> Reply { return challenge_info(*call.core, id); }));

    table.push_back(commands::immediate<std::string>(
        "challenge_cancel", {"id"}, commands::kLockScreenViews,
        [](Call& call, std::string id) -> Reply { return cancel_challenge(call.core, id); }));

    return table;
}

}  // namespace kelvaris::unlock
