#include <exception>
#include <string>
#include <string_view>

#include "protect/main_window.hpp"
#include "unlock/command_lists.hpp"
#include "unlock/verification.hpp"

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

// No guard: the system counts its own tries, and its prompt is never an attempt of ours. Off in
// the settings, not offered by the system or no vault key: there is no prompt at all.
const Method kOsCheck{.name = "os",
                      .when_unavailable = "osUnavailable",
                      .guard = GuardUse::none,
                      .shown_again_before_grant = false,
                      .when_check_lost = "osUnavailable"};

// The system's prompt: verified, not verified, or an error text.
Expected<bool, std::string> ask_the_system(core::Core& core, std::string_view window) {
    platform::OsVerifier* verifier = core.services.os_verification.get();
    if (!verifier) return unexpected(std::string("no OS check on this system"));
    try {
        return verifier->verify(window, kPromptMessage);
    } catch (const std::exception& error) {
        return unexpected(std::string(error.what()));
    }
}

Expected<bool, Reply> nothing_to_prepare(core::Core&) {
    return true;
}

asio::awaitable<Reply> verify_os(Call call, std::string id) {
    core::Core& core = *call.core;
    const bool lock_window = protect::is_lock_window_label(call.window);
    auto check = [&](bool) {
        Expected<bool, std::string> verified = unexpected(std::string());
        {
            const PromptOpen open(core);
            verified = ask_the_system(core, call.window);
        }
        // The prompt may have taken the top from a lock window still in use: give it back,
        // without activating, moving or resizing the window.
        if (lock_window && challenge_pending(core, id) && core.services.shell) {
            (void)core.services.shell->set_always_on_top(call.window, true);
        }
        if (!verified) return Verdict::no_attempt("osUnavailable");  // the text is dropped
        return *verified ? Verdict::verified() : Verdict::no_attempt("osFailed");
    };
    co_return co_await verify(call, id, kOsCheck, nothing_to_prepare, check);
}

}  // namespace

std::vector<commands::Command> os_check_commands() {
    std::vector<commands::Command> table;
    table.push_back(commands::task<std::string>("verify_os", {"id"}, commands::kLockScreenViews, verify_os));
    return table;
}

}  // namespace kelvaris::unlock
