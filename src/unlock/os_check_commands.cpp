#include <exception>
#include <string>
#include <string_view>

#include "core/challenges.hpp"
#include "protect/main_window.hpp"
#include "protect/protect.hpp"
#include "unlock/command_lists.hpp"
#include "unlock/unlock.hpp"

namespace kelvaris::unlock {
namespace {

using commands::Call;
using commands::Reply;

// What the system's prompt says, where the system shows a text of ours.
constexpr std::string_view kPromptMessage = "Unlock Kelvaris";

// Marks the prompt as open for as long as it lives: a lock window that loses the focus to the
// prompt is not put back on top meanwhile. Overlapping prompts share the flag; the first to end
// clears it.
class PromptOpen {
  public:
    explicit PromptOpen(core::Core& core) : core_(core) { core_.unlock.os_prompt_open.store(true); }
    PromptOpen(const PromptOpen&) = delete;
    PromptOpen& operator=(const PromptOpen&) = delete;
    ~PromptOpen() { core_.unlock.os_prompt_open.store(false); }

  private:
    core::Core& core_;
};

bool is_pending(core::Core& core, std::string_view id) {
    return core.unlock.challenges.with(
        [&](const core::ChallengeMap& map) { return core::challenge_by_id(map, id).has_value(); });
}

// The system's prompt, on the blocking pool: verified, not verified, or an error text.
Expected<bool, std::string> ask_the_system(core::Core& core, std::string_view window) {
    platform::OsVerifier* verifier = core.services.os_verification.get();
    if (!verifier) return unexpected(std::string("no OS check on this system"));
    try {
        return verifier->verify(window, kPromptMessage);
    } catch (const std::exception& error) {
        return unexpected(std::string(error.what()));
    }
}

asio::awaitable<Reply> verify_os(Call call, std::string id) {
    core::Core& core = *call.core;
    if (!is_pending(core, id)) co_return verify_result_json(verify_refusal("unknownChallenge"));
    if (auto refused = check_challenge_shown(core, id)) co_return verify_result_json(*refused);
    // Off in the settings, not offered by the system or no vault key: there is no prompt at all.
    if (!method_enabled(core, "os")) co_return verify_result_json(verify_refusal("osUnavailable"));
    const bool lock_window = protect::is_lock_window_label(call.window);

    Expected<bool, std::string> verified = unexpected(std::string());
    {
        const PromptOpen open(core);
        auto prompt = [&] { return ask_the_system(core, call.window); };
        verified = co_await core.services.runtime->blocking(prompt);
    }
    // The prompt may have taken the top from a lock window still in use: give it back, without
    // activating, moving or resizing the window.
    if (lock_window && is_pending(core, id) && core.services.shell) {
        (void)core.services.shell->set_always_on_top(call.window, true);
    }

    if (!verified) co_return verify_result_json(verify_refusal("osUnavailable"));
    if (!*verified) co_return verify_result_json(verify_refusal("osFailed"));
    // A challenge granted meanwhile by another window leaves nothing to do: still verified.
    protect::grant_challenge(core, id);
    VerifyResult granted;
    granted.ok = true;
    co_return verify_result_json(granted);
}

}  // namespace

std::vector<commands::Command> os_check_commands() {
    std::vector<commands::Command> table;
    table.push_back(commands::task<std::string>("verify_os", {"id"}, commands::kLockScreenViews, verify_os));
    return table;
}

}  // namespace kelvaris::unlock
