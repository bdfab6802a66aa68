// The settings the user changes on the settings page, and the two of them that reach outside
// the program: starting at login and the file manager's "Lock with Kelvaris" entry. A command
// that takes a settings record reads it with the decoder in commands.hpp.
//
// Locks: a writer of the settings holds Core's `setup.settings_writes` from saving
// "settings.json" through switching the outside entries, so the file, `Core.settings` and the
// entries end on one record; it takes the settings lock inside it only to swap the record.
// The walk-away sentinel is synced after it is released (that may wait for the main thread).
// Crash rule: "settings.json" is replaced atomically before the record is put in force, so a
// crash leaves the old settings or the new ones; the outside entries follow at the next save.
#pragma once

#include <optional>
#include <string>

#include "base/expected.hpp"
#include "core/core.hpp"

namespace kelvaris::settings {

// Puts `startAtLogin` and `contextMenu` in force where they changed from `previous` (with no
// previous record: start at login always, the menu entry only when on), then opens or closes
// the walk-away sentinel. Autostart failures are dropped; file-manager entry failures are
// written to standard error as "context menu: <text>". A writer calls it holding no lock.
void apply_shell_settings(core::Core& core, const std::optional<core::Settings>& previous);

// set_settings from its availability checks to the outside entries: makes the record fit this
// computer, saves it, puts it in force and switches the outside entries, all under
// `setup.settings_writes`. Answers the record now in force, or the write error's text with
// nothing changed. Blocking; not on the main thread. Also how the face's re-enrolment saves.
Expected<core::Settings, std::string> save_and_put_in_force(core::Core& core, const core::Settings& sent);

}  // namespace kelvaris::settings
