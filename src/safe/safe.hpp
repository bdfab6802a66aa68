// The Safe: a second store keyed by the user's answers and this computer's device key, in its own
// folder ("Kelvaris Safe"): "safe.json" (the header), "index.sealed" with "index.sealed.bak",
// "gate.sealed", "throttle.json", the rotation files and the folder "blobs".
//
// Locks (core/state/safe.hpp): the open lock before the state mutex. Opening the store, finishing
// a setup and the end of an export hold the open lock; key derivation, disk and keyring work run
// with no lock of Core's but the open lock. Every close raises `generation`; slow work notes it
// first and installs its result only when it is unchanged, so a lock never waits for slow work.
//
// Crash rules, file by file: every whole file is written by write_atomic (old or new, never a
// mix). "index.sealed" is copied to "index.sealed.bak" before each save, and an index that cannot
// be read is set aside as "index.sealed.unreadable-<ms>", never written over. A re-set writes the
// journal "rotate.sealed", then "index.next.sealed", the gate and last "safe.json": before the
// header the old answers open the Safe, from it the new ones, and the next opening commits or
// rolls back and re-keys the rest. A blob is re-encrypted into a temporary file, verified,
// published by a link that never replaces, and recorded in the index before the old one goes.
#pragma once

#include "core/core.hpp"

namespace kelvaris::safe {

// Whether a Safe session is open now.
bool safe_is_open(core::Core& core);

// Closes the Safe: drops the attempt and a setup not finishing, raises the generation, saves the
// index of an open session and wipes it. Whether a session was open.
bool close_safe(core::Core& core);

// Forgets a picked recovery kit, closes the Safe, and clears the clipboard when it still holds the
// Safe's last copy.
void lock_safe_and_clipboard(core::Core& core);

}  // namespace kelvaris::safe
