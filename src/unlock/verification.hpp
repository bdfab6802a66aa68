// One verification, whatever the method answers a challenge with: the order of the checks, the
// attempt guard charged before the slow work, the work on the blocking pool, then the grant or
// the failure's bookkeeping. A method gives only what is its own: its rules (`Method`), a cheap
// preparation on the task (what it reads before an attempt counts) and its check on the blocking
// pool. A new method (or a new kind of challenge) adds a `Method` and a check; the order stays
// here.
//
// The order: an unknown challenge, a main challenge whose window is not shown, a method that is
// not enabled (where the method has such an answer) each answer at once; then the preparation,
// which may answer or refuse before anything is counted; then the charge (refused: "lockedOut"
// with the wait; the shared guard is on disk before the check starts); then the check. A
// verified check grants the challenge; a wrong answer is counted on the challenge (and may ask
// for an intruder photo) with the guard's wait; an answer that was no real attempt gives the
// charge back.
//
// Locks: the challenge map, the guards and the settings are taken one at a time, never across
// the check.
#pragma once

#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "commands/command.hpp"
#include "core/core.hpp"
#include "unlock/unlock.hpp"

namespace kelvaris::unlock {

// What a method's check concluded.
struct Verdict {
    enum class Kind {
        verified,   // grant the challenge
        wrong,      // a counted failure: `word` is the answer ("wrongPin", "wrongKey", "noMatch")
        no_attempt  // not a real attempt: `word` is the answer, and the charge is given back
    };
    Kind kind = Kind::no_attempt;
    std::string_view word;  // a literal: it outlives the command

    static Verdict verified() { return {Kind::verified, {}}; }
    static Verdict wrong(std::string_view word) { return {Kind::wrong, word}; }
    static Verdict no_attempt(std::string_view word) { return {Kind::no_attempt, word}; }
};

// A method's own rules.
struct Method {
    std::string_view name;  // as the settings, available_methods and intruder records name it
    // The answer while the method is not enabled; none: the method is always offered.
    std::optional<std::string_view> when_unavailable;
    GuardUse guard = GuardUse::none;
    // The window may have been hidden while the check ran: ask again before granting.
    bool shown_again_before_grant = false;
    // The answer when the blocking pool loses the check; none: the command is refused with the
    // pool's text (the charge stays).
    std::optional<std::string_view> when_check_lost;
};

// Whether a challenge of this id is pending.
bool challenge_pending(core::Core& core, std::string_view id);

// The end of a verification once the check has answered.
VerifyResult conclude(core::Core& core, std::string_view id, const Method& method, const Verdict& verdict);

// `prepare(core)` gives what the check needs, or the command's reply (an answer or a refusal)
// to end with before anything is counted. `check(prepared)` runs on the blocking pool and gives
// the verdict; what it captures lives until it has returned.
template <class Prepare, class Check>
asio::awaitable<commands::Reply> verify(commands::Call call, std::string id, Method method, Prepare prepare,
                                        Check check) {
    core::Core& core = *call.core;
    if (!challenge_pending(core, id)) co_return verify_result_json(verify_refusal("unknownChallenge"));
    if (auto hidden = check_challenge_shown(core, id)) co_return verify_result_json(*hidden);
    if (method.when_unavailable && !method_enabled(core, method.name))
        co_return verify_result_json(verify_refusal(*method.when_unavailable));
    auto prepared = prepare(core);
    if (!prepared) co_return std::move(prepared).error();
    const core::Charge charge = charge_guard(core, method.guard, core.services.clock->now_ms());
    if (charge.refused) co_return verify_result_json(verify_refusal("lockedOut", charge.retry_ms));

    std::optional<Verdict> verdict;
    std::string lost;
    try {
        auto work = [&] { return check(*prepared); };
        verdict = co_await core.services.runtime->blocking(work);
    } catch (const std::exception& error) {
        lost = error.what();
    }
    if (!verdict) {
        if (!method.when_check_lost) co_return unexpected(std::move(lost));
        co_return verify_result_json(verify_refusal(*method.when_check_lost));
    }
    co_return verify_result_json(conclude(core, id, method, *verdict));
}

}  // namespace kelvaris::unlock
