// Copies of a login's field on the clipboard and their clearing. Every function here runs on
// the main thread (the clipboard's), and takes the Safe's clipboard lock before `last_copy`; the
// state mutex is never held with them.
//
// A copy is cleared 20 s later when the clipboard still holds its text and no newer copy was
// made: a thread of its own sleeps on the program's clock and posts the check to the main
// thread. At exit the last copy is cleared when the clipboard still holds it (its digest is
// compared; the text is not kept for this).
#pragma once

#include <chrono>
#include <string>

#include "base/expected.hpp"
#include "core/core.hpp"
#include "crypto/secret.hpp"

namespace kelvaris::safe {

inline constexpr std::chrono::milliseconds kClipboardClearDelay{20000};

// Puts the text on the clipboard, records the copy and starts its clear thread. The failure's
// text: "the clipboard is not available", or the clipboard's own.
Expected<void, std::string> copy_to_clipboard(core::Core& core, crypto::SecretString text);

// The rule at exit: clears the clipboard when it still holds the last copy, and forgets it.
void clear_clipboard_at_exit(core::Core& core);

}  // namespace kelvaris::safe
