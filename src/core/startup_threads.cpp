/*
 * Runs the keyring and file work of the start. load_keyring_at_start reads the vault key, then the
 * attempt guard, then the Safe throttle, stops its keyring reads once one finds no answer, and
 * reports that once at the end. sync_recovery_mirror copies a well-formed recovery file into the
 * keyring. sweep_temp_files and wait_for_temp_sweep share an atomic flag, set after the last
 * folder, which later work waits on.
 */
#include "core/startup_threads.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "core/atomic_file.hpp"
#include "core/core.hpp"
#include "core/credentials.hpp"
#include "core/safe_throttle.hpp"
#include "krvault/error.hpp"
#include "krvault/key.hpp"

namespace kelvaris::core {
namespace {

// The main page's word for a keyring that did not answer at start; `said` is what the store
// said, e.g. "org.freedesktop.secrets did not answer within 5 s".
std::string keyring_silent_notice_text(std::string_view said) {
    return "Kelvaris could not reach the keyring (" + std::string(said) +
           "), so it started as with a locked keyring, without the keys it keeps there. Make sure the "
           "desktop\u2019s keyring is running and unlocked, then restart Kelvaris.";
}

}  // namespace

std::vector<std::filesystem::path> load_keyring_at_start(Core& core, bool setup_done) {
    platform::CredentialStore& store = *core.services.credentials;
    std::optional<std::string> silent;  // what the store said once a read found no answer
    std::vector<std::filesystem::path> sweep_folders;
    bool key_known = false;
    if (setup_done) {
        // A failed read keeps whatever no_answer_in finds in its error; the vault then starts
        // without a key.
        if (auto key = load_vault_key(store); !key) {
            silent = platform::no_answer_in(key.error());
        } else if (*key && core.open_vault) {
            key_known = true;
            sweep_folders = core.open_vault(core, **key);
        } else if (*key) {
            key_known = true;
            // A key installed meanwhile stays, unless it was taken on trust: the keyring's counts.
            core.unlock.vault_key.with([&](std::optional<crypto::Key32>& held) {
                // Skips only when a confirmed key is held; an unconfirmed one is replaced by the
                // keyring's and marked confirmed.
                if (held && !core.unlock.vault_key_unconfirmed) return;
                held = std::move(*key);
                core.unlock.vault_key_unconfirmed = false;
            });
        }
    }
    // Runs when no key was found: no setup, no key in the keyring, or a failed read.
    if (!key_known && core.open_vault_without_key) core.open_vault_without_key(core);
    if (!silent) {
        if (auto copy = load_credential(store, kAttemptGuardEntry); !copy) {
            silent = platform::no_answer_in(copy.error());
        } else if (*copy) {
            const crypto::SecretBytes& bytes = **copy;
            const std::optional<Guard> read =
                read_guard({reinterpret_cast<const char*>(bytes.data()), bytes.size()});
            // A copy that does not parse is ignored, and the guard in memory stays as it is.
            if (read)
                core.unlock.attempt_guard.with([&](Guard& guard) { guard = reconcile_guards(guard, read); });
        }
    }
    if (!silent) {
        // The Safe throttle's keyring copy: each field the larger, so deleting one copy resets nothing.
        if (auto copy = load_credential(store, kSafeThrottleEntry); copy && *copy) {
            const crypto::SecretBytes& bytes = **copy;
            const std::optional<Throttle> read =
                read_safe_throttle({reinterpret_cast<const char*>(bytes.data()), bytes.size()});
            if (read) {
                core.safe.inner.with([&](SafeInner& inner) {
                    Throttle merged = merge_safe_throttles(inner.throttle, read);
                    // merge_safe_throttles gives no anchor, so the one in memory is put back.
                    merged.anchor = inner.throttle.anchor;
                    inner.throttle = merged;
                });
            }
        }
    }
    if (!silent) return sweep_folders;
    std::fprintf(stderr, "keyring: %s at start; running as with a locked keyring, without its keys\n",
                 silent->c_str());
    core.page.notices.with([&](std::vector<Notice>& notices) {
        notices.push_back({"err", keyring_silent_notice_text(*silent)});
    });
    // The event has no payload; it tells an open page to fetch the notices, and without a shell
    // the notice waits in the list.
    if (const auto& shell = core.services.shell) shell->emit_all("app://notice", nullptr);
    return sweep_folders;
}

bool is_well_formed_wrap(std::span<const std::uint8_t> bytes) {
    return krvault::check_wrapped_key(bytes).has_value();
}

void sync_recovery_mirror(const std::filesystem::path& recovery_file, platform::CredentialStore& store) {
    auto read = read_whole_file(recovery_file);
    if (!read || !*read) return;
    const std::string& text = **read;
    const std::span<const std::uint8_t> file_bytes(reinterpret_cast<const std::uint8_t*>(text.data()),
                                                   text.size());
    if (!is_well_formed_wrap(file_bytes)) {
        std::fprintf(stderr, "recovery data: %s is damaged; the keychain copy is kept\n",
                     recovery_file.filename().c_str());
        return;
    }
    auto mirror = load_keychain_recovery_wrap(store);
    // A non-answer stops here; a mirror read that fails otherwise, or finds no mirror, leads to a
    // write.
    if (!mirror && platform::no_answer_in(mirror.error())) return;
    // Equal bytes need no write, so the keyring is left untouched.
    if (mirror && *mirror && std::ranges::equal(**mirror, file_bytes)) return;
    mirror_recovery_wrap(store, file_bytes);
}

void sweep_temp_files(const std::vector<std::filesystem::path>& folders, std::atomic<bool>& done,
                      const TempFileRemover& remove) {
    for (const auto& folder : folders) remove(folder);
    // Set only after every folder's remover has returned, so a waiter never starts on a folder
    // still being swept.
    done.store(true);
}

void wait_for_temp_sweep(const std::atomic<bool>& done, platform::Clock& clock) {
    using namespace std::chrono_literals;
    const auto started = clock.monotonic();
    while (!done.load()) {
        // The monotonic clock keeps wall-clock changes from stretching or cutting the 120 s limit;
        // on timeout the function returns the same way as when the sweep is done.
        if (clock.monotonic() - started >= 120s) return;
        clock.sleep_for(20ms);
    }
}

}  // namespace kelvaris::core
