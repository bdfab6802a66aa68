// The recovery key's commands, the kit written through the save dialog, and the restores'
// place in the table. Every one is for the main window only.
#include <filesystem>
#include <utility>

#include "core/access.hpp"
#include "core/atomic_file.hpp"
#include "core/credentials.hpp"
#include "core/meta.hpp"
#include "krvault/key.hpp"
#include "setup/blocking.hpp"
#include "setup/command_lists.hpp"
#include "setup/kit.hpp"
#include "setup/recovery.hpp"
#include "setup/restore.hpp"
#include "setup/session.hpp"
#include "unlock/unlock.hpp"

namespace kelvaris::setup {
namespace {

namespace fs = std::filesystem;
using commands::Call;
using commands::Json;
using commands::Reply;
using commands::View;
using commands::Views;

// Refusal texts that the commands below return as their error string; kNoRecoveryYet answers a kit
// save asked before setup_recovery_key has put a key into the session.
constexpr std::string_view kNoRecoveryYet = "no recovery key yet";
constexpr std::string_view kNotSetUp = "not set up";
constexpr std::string_view kInvalidKey = "that is not a valid recovery key";
constexpr std::string_view kNotCurrentKey = "that is not the current recovery key";
constexpr std::string_view kNotAFilePath = "that location cannot be used as a file path";

// During setup, gives the session's recovery key. The first call makes it on the blocking pool.
// Later calls return the stored one with no new derivation.
asio::awaitable<Reply> setup_recovery_key(Call call) {
    core::Core& core = *call.core;
    struct Start {
        std::optional<crypto::SecretString> shown;  // the key this setup made already
        std::optional<crypto::Key32> vault_key;
    };
    // Copies out either the key already shown or the vault key to wrap, never both, so the slow
    // derivation runs with the session lock released.
    const Start start = core.setup.session.with([](const std::optional<core::SetupSession>& session) {
        Start s;
        if (!session) return s;
        if (session->recovery) {
            s.shown = session->recovery->display_key;
        } else {
            s.vault_key = session->vault_key;
        }
        return s;
    });
    if (start.shown) co_return Json(start.shown->view());
    if (!start.vault_key) co_return unexpected(std::string(kNotStarted));

    // The lambda captures start by reference; start lives in the coroutine frame, so it is still
    // there while the blocking work is awaited.
    auto work = [&] { return make_recovery_key(*start.vault_key); };
    auto made = co_await on_blocking_pool(core, work);
    if (!made) co_return unexpected(std::move(made).error());
    std::optional<crypto::SecretString> shown;
    bool kept_this_one = false;
    core.setup.session.with([&](std::optional<core::SetupSession>& session) {
        // A session restored meanwhile holds another key, which this recovery key does not open.
        if (!session || !crypto::constant_time_equal(session->vault_key.span(), start.vault_key->span()))
            return;
        // Two asked at once: the first key kept is the one every answer shows.
        if (!session->recovery) {
            session->recovery = core::RecoveryCopy{made->display_key, made->wrapped};
            kept_this_one = true;
        }
        // Kept or not, the answer is whatever key the session now holds, so concurrent callers all
        // return one key and the losing key is dropped.
        shown = session->recovery->display_key;
    });
    // Still empty only when the session ended or its vault key changed during the derivation; the
    // key just made is then discarded.
    if (!shown) co_return unexpected(std::string(kNotStarted));
    // Only the call whose key went into the session records the shown time, so two concurrent
    // calls note it once.
    if (kept_this_one) core::mark_setup_key_shown(core.data_dir, core.services.clock->now_ms());
    co_return Json(shown->view());
}

asio::awaitable<Reply> regenerate_recovery(Call call) {
    core::Core& core = *call.core;
    // Read before the unlock check and the blocking work, so regenerate_recovery_key can see that
    // another regeneration finished since this command began and answer with that key instead of
    // making a second one.
    const std::uint64_t made_when_asked = core.setup.recovery_keys_made.load();
    if (auto unlocked = core::require_unlocked(core); !unlocked) co_return unexpected(unlocked.error());
    // The vault key the new recovery key will wrap, or its error text.
    const auto vault_key = core::vault_key_to_store_under(core);
    if (!vault_key) co_return unexpected(vault_key.error());
    auto work = [&] { return regenerate_recovery_key(core, *vault_key, made_when_asked); };
    auto made = co_await on_blocking_pool(core, work);
    if (!made) co_return unexpected(std::move(made).error());
    co_return Json(made->view());
}

// Answers from the setup record in memory. createdAt is as stored. lastUsedAt is null when unset,
// which store_new_key does each time a key is regenerated.
Reply recovery_status(Call& call) {
    core::Core& core = *call.core;
    if (auto unlocked = core::require_unlocked(core); !unlocked) return unexpected(unlocked.error());
    const std::optional<core::Meta> meta = core.setup.setup_meta.get();
    if (!meta) return unexpected(std::string(kNotSetUp));
    Json last_used = nullptr;
    if (meta->recovery_last_used_at) last_used = *meta->recovery_last_used_at;
    return Json{{"createdAt", meta->recovery_created_at}, {"lastUsedAt", last_used}};
}

// The key that regenerate_recovery kept as waiting, or null once recovery_closed has forgotten it;
// refused while locked.
Reply recovery_waiting(Call& call) {
    core::Core& core = *call.core;
    if (auto unlocked = core::require_unlocked(core); !unlocked) return unexpected(unlocked.error());
    return core.setup.recovery_waiting.with([](const std::optional<crypto::SecretString>& waiting) {
        return waiting ? Json(waiting->view()) : Json(nullptr);
    });
}

// Forgets the waiting key only when `key` matches it byte for byte, compared in constant time.
// Closing a dialog for an older key after a second regeneration leaves the newer key waiting. The
// reply is null either way.
Reply recovery_closed(Call& call, crypto::SecretString key) {
    core::Core& core = *call.core;
    if (auto unlocked = core::require_unlocked(core); !unlocked) return unexpected(unlocked.error());
    core.setup.recovery_waiting.with([&](std::optional<crypto::SecretString>& waiting) {
        if (waiting &&
            crypto::constant_time_equal(crypto::as_bytes(waiting->view()), crypto::as_bytes(key.view()))) {
            forget_waiting_key(waiting);
        }
    });
    return Json(nullptr);
}

// The save dialog for a kit, on the blocking pool and under no lock of Core: the chosen path,
// none when the user cancelled, or a text when the dialog failed or chose no usable file name.
asio::awaitable<Expected<std::optional<fs::path>, std::string>> pick_kit_save_path(core::Core& core) {
    shell::SaveDialog dialog;
    dialog.title = "Save your Kelvaris recovery kit";
    dialog.file_name = "Kelvaris recovery kit.txt";
    dialog.filters = {shell::FileFilter{"Text", {"txt"}}};
    dialog.parent_window = "main";
    const auto dialogs = core.services.dialogs;
    // A Core with no dialog service refuses before any blocking work starts.
    if (!dialogs) co_return unexpected(std::string("no save dialog is available"));
    auto ask = [&] { return dialogs->save_as(dialog); };
    auto chosen = co_await on_blocking_pool(core, ask);
    if (!chosen) co_return unexpected(std::move(chosen).error());
    // A cancel (no path) passes through unchanged. A chosen path must be absolute and end in a
    // file name: a relative "kit.txt" or a bare root refuses with kNotAFilePath.
    if (*chosen && (!(*chosen)->is_absolute() || !(*chosen)->has_filename())) {
        co_return unexpected(std::string(kNotAFilePath));
    }
    co_return std::move(*chosen);
}

// Replaces the chosen file with the kit, mode 0600. A link at that name is replaced itself,
// never written through.
Expected<void, std::string> write_kit(core::Core& core, const fs::path& path, std::string_view display_key,
                                      std::span<const std::uint8_t> wrapped) {
    // The kit text, which carries the display key, is built as a SecretString stamped with the
    // current time.
    const crypto::SecretString text = recovery_kit_text(display_key, wrapped, core.services.clock->now_ms());
    if (auto written = core::write_atomic(path, crypto::as_bytes(text.view())); !written) {
        return unexpected(written.error().message());
    }
    return {};
}

// Saves the setup session's recovery key and its wrapped vault key as a kit. Replies true when
// written and false when the user cancelled.
asio::awaitable<Reply> setup_save_recovery(Call call) {
    core::Core& core = *call.core;
    struct Copied {
        bool started = false;
        std::optional<core::RecoveryCopy> recovery;
        bool restored = false;
    };
    // Copies the session's recovery copy out under its lock, because the dialog that follows may
    // wait on the user for a long time.
    const Copied copied = core.setup.session.with([](const std::optional<core::SetupSession>& session) {
        Copied c;
        if (!session) return c;
        c.started = true;
        c.recovery = session->recovery;
        c.restored = session->restored;
        return c;
    });
    if (!copied.started) co_return unexpected(std::string(kNotStarted));
    // A session exists but setup_recovery_key has not yet put a key into it.
    if (!copied.recovery) co_return unexpected(std::string(kNoRecoveryYet));

    auto path = co_await pick_kit_save_path(core);
    if (!path) co_return unexpected(std::move(path).error());
    // The user cancelled the dialog; nothing is written.
    if (!*path) co_return Json(false);
    if (auto written =
            write_kit(core, **path, copied.recovery->display_key.view(), copied.recovery->recovery_wrapped);
        !written) {
        co_return unexpected(std::move(written).error());
    }
    // A kit of a new key: the next start warns about it if this setup never finishes.
    if (!copied.restored) core::mark_setup_key_shown(core.data_dir, core.services.clock->now_ms());
    co_return Json(true);
}

// After setup, saves a kit for a key the user typed. The key must parse and must unwrap the
// current recovery.wrap before any dialog opens, so no kit is written for a key this computer's
// copy rejects.
asio::awaitable<Reply> save_recovery_file(Call call, crypto::SecretString typed) {
    core::Core& core = *call.core;
    if (auto unlocked = core::require_unlocked(core); !unlocked) co_return unexpected(unlocked.error());
    const auto canonical = krvault::parse_recovery_key(typed.view());
    if (!canonical) co_return unexpected(std::string(kInvalidKey));
    // The file alone: a kit must carry the copy this computer opens with, not an older mirror.
    const auto file = core::read_whole_file(core::recovery_wrap_path(core.data_dir), krvault::Follow::never);
    if (!file) co_return unexpected(file.error().message());
    // A file that is absent (an empty optional rather than an error) is reported with the text for
    // "no such file or directory".
    if (!*file) co_return unexpected(std::make_error_code(std::errc::no_such_file_or_directory).message());
    const std::string& wrapped = **file;

    // No guard is charged: the session is unlocked, and this only checks what the user typed.
    auto check = [&]() -> Expected<void, std::string> {
        // The unwrap is the slow step, so it runs inside check on the blocking pool; only success
        // or failure is used, and the unwrapped key is dropped.
        if (!krvault::unwrap_key(crypto::as_bytes(wrapped), canonical->view())) {
            return unexpected(std::string(kNotCurrentKey));
        }
        return {};
    };
    if (auto opened = co_await on_blocking_pool(core, check); !opened)
        co_return unexpected(std::move(opened).error());

    auto path = co_await pick_kit_save_path(core);
    if (!path) co_return unexpected(std::move(path).error());
    if (!*path) co_return Json(false);
    // The kit shows the key in display form, rebuilt from the parsed key rather than as the user
    // typed it.
    const crypto::SecretString display = krvault::format_recovery_key(canonical->view());
    if (auto written = write_kit(core, **path, display.view(), crypto::as_bytes(wrapped)); !written) {
        co_return unexpected(std::move(written).error());
    }
    co_return Json(true);
}

}  // namespace

// Each recovery command is open only to the main view. Task entries are coroutines that may await
// blocking work, and immediate entries answer at once. The argument names list the JSON fields in
// the handler's parameter order, e.g. restore_vault takes kitPath, which may be absent, then
// recoveryKey.
std::vector<commands::Command> recovery_commands() {
    const Views main{View::main};
    std::vector<commands::Command> table;
    table.push_back(commands::task<>("setup_recovery_key", {}, main, setup_recovery_key));
    table.push_back(commands::task<>("regenerate_recovery", {}, main, regenerate_recovery));
    table.push_back(commands::immediate<>("recovery_status", {}, main, recovery_status));
    table.push_back(commands::immediate<>("recovery_waiting", {}, main, recovery_waiting));
    table.push_back(
        commands::immediate<crypto::SecretString>("recovery_closed", {"key"}, main, recovery_closed));
    table.push_back(commands::task<>("setup_save_recovery", {}, main, setup_save_recovery));
    table.push_back(
        commands::task<crypto::SecretString>("save_recovery_file", {"key"}, main, save_recovery_file));
    table.push_back(commands::task<std::optional<std::string>, crypto::SecretString>(
        "restore_vault", {"kitPath", "recoveryKey"}, main, restore_vault));
    table.push_back(
        commands::task<crypto::SecretString>("restore_with_pin", {"pin"}, main, restore_with_pin));
    return table;
}

}  // namespace kelvaris::setup
