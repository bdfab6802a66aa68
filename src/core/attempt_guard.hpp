// The shared attempt guard of Core (PIN and recovery key) on disk and in the keyring, and the
// resets after a grant. The guard's arithmetic is in core/guard.hpp.
#pragma once

#include "core/core.hpp"

namespace kelvaris::core {

// Writes the shared guard to "guard.json" and to the keyring entry "attempt-guard". Copies it
// under its lock and writes after releasing it; saves at once are ordered, so both copies end
// as the last guard any of them saw. Every failure is dropped. Never on the main thread.
void save_guard(Core& core);
// Empties both guards and saves the shared one.
void reset_guards(Core& core);

}  // namespace kelvaris::core
