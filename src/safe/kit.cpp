// Saving the recovery kit with read-back, and reading a kit file the user picked.
#include <algorithm>
#include <array>
#include <optional>
#include <utility>
#include <vector>

#include "base/utc_date.hpp"
#include "base/utf8.hpp"
#include "krvault/atomic_file.hpp"
#include "krvault/io.hpp"
#include "safe/contexts.hpp"
#include "safe/setup.hpp"

namespace kelvaris::safe {
namespace {

constexpr std::string_view kDidNotSave =
    "The kit file did not save correctly. Save it again, somewhere else.";

// A file's whole text when it is a regular file of at most kMaxKitFileBytes of UTF-8; a FIFO is
// never waited on, and no more than one byte past the bound is read.
Expected<crypto::SecretString, std::string> read_small_text(const std::filesystem::path& path,
                                                            krvault::Follow follow) {
    // Opened before the size is checked, so the status and the read concern the same open file.
    auto file = krvault::File::open_existing(path, follow);
    if (!file) return unexpected(file.error().message());
    const auto status = file->status();
    if (!status) return unexpected(status.error().message());
    if (status->type != krvault::FileType::regular) return unexpected(std::string("not a regular file"));
    if (status->size > kMaxKitFileBytes) return unexpected(std::string("larger than 64 KiB"));
    // The buffer is one byte past the bound. A file that grew after the status call then reads
    // kMaxKitFileBytes + 1 bytes and is refused below. The text wipes itself.
    crypto::SecretString text(kMaxKitFileBytes + 1, '\0');
    const auto read = file->read_up_to({reinterpret_cast<std::uint8_t*>(text.data()), text.size()});
    if (!read) return unexpected(read.error().message());
    if (*read > kMaxKitFileBytes) return unexpected(std::string("larger than 64 KiB"));
    text.resize(*read);
    if (!utf8::is_valid(text.view())) return unexpected(std::string("not UTF-8 text"));
    return text;
}

std::string quoted_name(const std::filesystem::path& path) {
    return "\u201c" + path.filename().string() + "\u201d";
}

// The refusal when the destination holds a kit that this setup did not make.
std::optional<std::string> kit_in_the_way(const std::filesystem::path& destination, const core::Kit& sealed,
                                          const std::vector<core::Kit>& superseded, bool reset) {
    const auto text = read_small_text(destination, krvault::Follow::never);
    if (!text) return std::nullopt;
    const auto there = read_kit(text->view());
    if (!there) return std::nullopt;
    if (*there == sealed || std::find(superseded.begin(), superseded.end(), *there) != superseded.end()) {
        return std::nullopt;
    }
    const std::string name = quoted_name(destination);
    const std::string date = format_utc_date(there->created);
    if (there->id != sealed.id) {
        return name + " is the recovery kit of another Safe (made " + date +
               "), the only way back into that one: Kelvaris never saves a kit over another. Save this kit "
               "under another name.";
    }
    if (reset) {
        return name + " is an earlier recovery kit of this Safe (made " + date +
               "). Until \u201cOpen my Safe\u201d has finished, the kit you recovered with is the only one "
               "that "
               "opens the Safe, so Kelvaris never saves a kit over an earlier one: save the new one under "
               "another name. Once the recovery is done, the old kit no longer opens anything.";
    }
    return name + " is another recovery kit of this Safe (made " + date +
           "), and Kelvaris never saves a kit over another. Save this kit under another name.";
}

}  // namespace

SafeResult<void> write_recovery_kit(core::Core& core, const std::filesystem::path& destination,
                                    std::uint64_t now) {
    core::SafeState& state = core.safe;
    // The copies let the lock be released before any file work.
    struct Taken {
        crypto::SecretString text;
        core::Kit kit;
        std::vector<core::Kit> superseded;
        bool reset = false;
    };
    auto taken = state.inner.with([&](core::SafeInner& inner) -> SafeResult<Taken> {
        // The lock is held only while the kit and its text are taken. Writing and reading back
        // happen outside it, and it is taken again only to mark the kit saved.
        auto setup = setup_for_change(inner, now);
        if (!setup) return fail(std::move(setup).error());
        const core::PendingSetup& pending = **setup;
        if (!pending.sealed) return fail(SafeError::not_set_up());
        const core::Kit& kit = pending.sealed->second;
        return Taken{safe_kit_text(kit, authenticator_entry_name(pending.secret)), kit,
                     pending.superseded_kits, pending.reset};
    });
    if (!taken) return fail(std::move(taken).error());

    // The kit's own text must parse before it is written, so a text that could never be read back
    // is never saved.
    if (auto own = read_kit(taken->text.view()); !own) return fail(std::move(own).error());
    if (auto refusal = kit_in_the_way(destination, taken->kit, taken->superseded, taken->reset)) {
        return fail(SafeError::message(std::move(*refusal)));
    }
    if (auto written = krvault::write_atomic(destination, crypto::as_bytes(taken->text.view())); !written) {
        return fail(SafeError::message(written.error().message()));
    }
    // Reading back the written file, with links not followed, is the only way kit_saved becomes
    // true.
    const auto back = read_small_text(destination, krvault::Follow::never);
    if (!back) return fail(SafeError::message(back.error()));
    const auto back_kit = read_kit(back->view());
    if (!back_kit) return fail(back_kit.error());
    // A file that reads back but holds another kit counts as not saved.
    if (*back_kit != taken->kit) return fail(SafeError::message(std::string(kDidNotSave)));

    return state.inner.with([&](core::SafeInner& inner) -> SafeResult<void> {
        auto setup = setup_for_change(inner, now);
        if (!setup) return fail(std::move(setup).error());
        core::PendingSetup& pending = **setup;
        // A seal made meanwhile has a kit of its own that is not saved yet.
        if (pending.sealed && pending.sealed->second == taken->kit) pending.kit_saved = true;
        return {};
    });
}

bool safe_files_present(const std::filesystem::path& folder) {
    // Any one of these entries, of any type, is enough. Links are looked at themselves and not
    // followed.
    for (const std::string_view name :
         {kIndexFile, kIndexBackupFile, kIndexNextFile, kGateFile, kBlobsFolder}) {
        if (krvault::path_status(folder / name, krvault::Follow::never)) return true;
    }
    return false;
}

Expected<crypto::SecretString, std::string> read_kit_file(const std::filesystem::path& path) {
    // The user picked this file, so a link is followed to it; what is read must be a regular file.
    auto text = read_small_text(path, krvault::Follow::links);
    // Every read failure gives the same text, whether the file is missing, too large, not a
    // regular file or not UTF-8. A parse failure gives the kit reader's own text.
    if (!text) return unexpected(std::string(kNotAKitText));
    if (auto kit = read_kit(text->view()); !kit) return unexpected(kit.error().text());
    return std::move(*text);
}

}  // namespace kelvaris::safe
