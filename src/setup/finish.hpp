// Finishing setup: the session's key, its PIN and recovery copies, the face, the settings and
// the setup record are written, then Core becomes a set-up program in an unlocked session.
//
// Locks: the session is taken out of Core under its lock and put back on every refusal, so a
// setup command racing the finish sees "setup has not started"; the other parts of Core are
// locked one at a time, and every write runs on the blocking pool under none of them.
// Crash rule: "recovery.wrap" and the PIN copy are written before the keyring's "vault-key",
// so a start after a crash at any step finds either no vault at all (setup starts afresh) or a
// "recovery.wrap" that the recovery key alone opens to the session's key. Setup counts as done
// only once "setup.json" is written.
#pragma once

#include <asio/awaitable.hpp>
#include <string_view>

#include "commands/command.hpp"
#include "core/settings.hpp"

namespace kelvaris::setup {

inline constexpr std::string_view kAlreadySetUp = "already set up";
inline constexpr std::string_view kFinishTooEarly = "set a PIN and save the recovery key first";

// setup_finish's body: resolves with null, or refuses with one text and the session back.
asio::awaitable<commands::Reply> finish_setup(commands::Call call, core::Settings sent);

}  // namespace kelvaris::setup
