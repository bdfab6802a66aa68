/*
 * Registers the Safe's two recovery-kit commands and joins every command list into safe_commands.
 * Saving a kit requires an unlocked Safe and a sealed setup, offers a save dialog named after the
 * authenticator entry, then writes the kit. Picking a kit opens a file dialog, reads the file and
 * keeps its text in picked_kit. Dialogs and file work run through on_blocking_pool, and each
 * result is unwrapped in layers: the pool's failure, then the dialog's or file's failure, then a
 * cancel.
 */
#include "safe/commands.hpp"

#include <cctype>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include "base/utf8.hpp"
#include "core/access.hpp"
#include "safe/blocking.hpp"
#include "safe/command_lists.hpp"
#include "safe/setup.hpp"
#include "shell/dialogs.hpp"

namespace kelvaris::safe {
namespace {

namespace fs = std::filesystem;
using commands::Call;
using commands::Json;
using commands::Reply;
using commands::View;
using commands::Views;

// The entry name with everything but spaces and ASCII letters and digits removed, then trimmed.
std::string default_kit_name(std::string_view entry) {
    std::string kept;
    for (const char c : entry) {
        const auto byte = static_cast<unsigned char>(c);
        // Bytes of 0x80 and above, which make up every non-ASCII UTF-8 character, are dropped, so
        // isalnum is asked only about ASCII; for example "Work: ä-x " keeps "Work  x ".
        if (c == ' ' || (byte < 0x80 && std::isalnum(byte))) kept.push_back(c);
    }
    const auto first = kept.find_first_not_of(' ');
    const auto last = kept.find_last_not_of(' ');
    // Only outer spaces go, so "Work  x " gives "Kelvaris Safe recovery kit (Work  x).txt" with
    // its inner double space. An entry left with only spaces or nothing makes first npos and gives
    // "Kelvaris Safe recovery kit ().txt".
    const std::string trimmed =
        first == std::string::npos ? std::string() : kept.substr(first, last - first + 1);
    return "Kelvaris Safe recovery kit (" + trimmed + ").txt";
}

// The entry name of the sealed setup's secret, or the refusal.
Expected<std::string, std::string> sealed_entry_name(core::Core& core, bool need_sealed) {
    const std::uint64_t now = core.safe.clock->now_ms();
    return core.safe.inner.with([&](core::SafeInner& inner) -> Expected<std::string, std::string> {
        auto setup = setup_for_change(inner, now);
        if (!setup) return unexpected(setup.error().text());
        if (need_sealed && !(*setup)->sealed) return unexpected(SafeError::not_set_up().text());
        return authenticator_entry_name((*setup)->secret);
    });
}

asio::awaitable<Reply> save_kit_task(Call call) {
    core::Core& core = *call.core;
    if (auto unlocked = core::require_unlocked(core); !unlocked) co_return unexpected(unlocked.error());
    // The first call only enforces that the setup is sealed; the second fetches the name without
    // that condition, each under its own inner lock.
    if (auto sealed = sealed_entry_name(core, true); !sealed) co_return unexpected(std::move(sealed).error());
    auto entry = sealed_entry_name(core, false);
    if (!entry) co_return unexpected(std::move(entry).error());

    shell::SaveDialog dialog;
    dialog.title = "Save your Kelvaris Safe recovery kit";
    dialog.file_name = default_kit_name(*entry);
    dialog.filters = {shell::FileFilter{"Text", {"txt"}}};
    dialog.parent_window = "main";
    const auto dialogs = core.services.dialogs;
    if (!dialogs) co_return unexpected(std::string("no save dialog is available"));
    auto ask = [&] { return dialogs->save_as(dialog); };
    // The result nests three layers: the pool's failure text, the dialog's own error, and an
    // optional path that is empty on cancel, which answers false.
    auto chosen = co_await on_blocking_pool(core, ask);
    if (!chosen) co_return unexpected(std::move(chosen).error());
    if (!*chosen) co_return unexpected(std::move(*chosen).error());
    if (!**chosen) co_return Json(false);
    const fs::path path = std::move(***chosen);

    // The time is read when the write runs on the pool, not when the dialog closed.
    auto write = [&] { return write_recovery_kit(core, path, core.safe.clock->now_ms()); };
    auto written = co_await on_blocking_pool(core, write);
    if (!written) co_return unexpected(std::move(written).error());
    if (!*written) co_return unexpected(written->error().text());
    co_return Json(true);
}

asio::awaitable<Reply> pick_kit_task(Call call) {
    core::Core& core = *call.core;
    if (auto unlocked = core::require_unlocked(core); !unlocked) co_return unexpected(unlocked.error());

    shell::OpenDialog dialog;
    dialog.title = "Pick your Kelvaris Safe recovery kit";
    dialog.filters = {shell::FileFilter{"Text", {"txt"}}};
    dialog.parent_window = "main";
    const auto dialogs = core.services.dialogs;
    if (!dialogs) co_return unexpected(std::string("no file dialog is available"));
    auto ask = [&] { return dialogs->pick(dialog); };
    auto chosen = co_await on_blocking_pool(core, ask);
    if (!chosen) co_return unexpected(std::move(chosen).error());
    if (!*chosen) co_return unexpected(std::move(*chosen).error());
    // An empty pick is a cancel and answers null; only the first picked path is used.
    if ((*chosen)->empty()) co_return Json(nullptr);
    const fs::path path = (*chosen)->front();

    auto read = [&] { return read_kit_file(path); };
    auto text = co_await on_blocking_pool(core, read);
    if (!text) co_return unexpected(std::move(text).error());
    if (!*text) co_return unexpected(std::move(*text).error());
    // The earlier pick's buffer is zeroed over its whole capacity before the new text replaces it.
    core.safe.picked_kit.with([&](std::optional<crypto::SecretString>& picked) {
        if (picked) crypto::secure_zero(picked->data(), picked->capacity());
        picked = std::move(**text);
    });
    // The kit text is kept even when the path has no file name; only the answer becomes null.
    if (!path.has_filename()) co_return Json(nullptr);
    // The name as text; bytes that are not UTF-8 become U+FFFD.
    co_return Json(utf8::with_replacements(path.filename().string()));
}

}  // namespace

std::vector<commands::Command> kit_commands() {
    std::vector<commands::Command> table;
    // Both run as tasks taking no arguments, allowed only from the main view.
    table.push_back(commands::task<>("safe_setup_save_kit", {}, Views{View::main}, save_kit_task));
    table.push_back(commands::task<>("safe_recover_pick_kit", {}, Views{View::main}, pick_kit_task));
    return table;
}

std::vector<commands::Command> safe_commands() {
    return commands::join({status_commands(), unlock_commands(), setup_commands(), kit_commands(),
                           content_commands(), login_commands(), copy_commands()});
}

}  // namespace kelvaris::safe
