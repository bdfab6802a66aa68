// The one-shot threads that building Core starts, so that slow keyring and file work does not
// hold up the start: the keyring's part of the start, the recovery-mirror check and the sweep of
// left-over temporary files.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <vector>

#include "platform/clock.hpp"
#include "platform/credential_store.hpp"

namespace kelvaris::core {

class Core;

// What the start reads from the keyring, once Core exists: the window never waits for it. The
// vault key (only when `setup_done`) is installed only while none is in memory, since one
// installed meanwhile (a setup finished, a restore) is the one that counts; the attempt guard's
// keyring copy is merged into the guard in memory, each field the larger of the two, so that a
// charge made meanwhile is never lowered. Once a read finds that the keyring does not answer,
// nothing more is asked of it: the program runs as with a locked keyring, and says which service
// did not answer on the error output ("keyring: ...") and in an "err" notice for the main page
// ("app://notice" tells an open page). Takes each of Core's locks only to install or merge.
// With the vault's start (CoreConfig::open_vault) the key goes in through it, with the list it
// opens; returns the folders it names for the sweep of temporary files. Without the key (no
// setup, none in the keyring, or a keyring that did not answer) the vault's start without one
// runs instead (CoreConfig::open_vault_without_key).
std::vector<std::filesystem::path> load_keyring_at_start(Core& core, bool setup_done);

// Whether the bytes have the form of a wrapped key (KRW1: the size, the magic, version 1, the
// Argon2id KDF and costs a reader accepts), judged without the secret.
bool is_well_formed_wrap(std::span<const std::uint8_t> bytes);

// Makes the keyring's mirror equal the recovery file. A missing or unreadable file leaves the
// mirror alone, and so does a file that is not a well-formed wrapped key: a damaged file must
// never overwrite the good copy; a keyring that does not answer is not asked again. The file
// itself is never changed.
void sync_recovery_mirror(const std::filesystem::path& recovery_file, platform::CredentialStore& store);

// Removes the internal temporary files directly in one folder; failures are its own business.
using TempFileRemover = std::function<void(const std::filesystem::path& folder)>;

// Sweeps each folder in order, then sets `done`.
void sweep_temp_files(const std::vector<std::filesystem::path>& folders, std::atomic<bool>& done,
                      const TempFileRemover& remove);

// For work that must not start on a folder before its left-over temporary files are gone:
// waits until the sweep is done, checking every 20 ms, but never longer than 120 seconds.
void wait_for_temp_sweep(const std::atomic<bool>& done, platform::Clock& clock);

}  // namespace kelvaris::core
