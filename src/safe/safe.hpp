// The Safe as locking the computer sees it: whether it is open, and closing it.
//
// Any thread may call these; each takes the Safe's own locks one at a time.
#pragma once

#include "core/core.hpp"

namespace kelvaris::safe {

// Whether a Safe session is open now.
bool safe_is_open(core::Core& core);

// Closes the Safe session if one is open and wipes it from memory; whether one was open.
bool close_safe(core::Core& core);

// Forgets the text the Safe copied, closes the Safe, and clears the clipboard when it still
// holds that text.
void lock_safe_and_clipboard(core::Core& core);

}  // namespace kelvaris::safe
