// The intruder records' commands: the lock screen sends the photo it was asked for; the
// unlocked main window lists the records, marks them seen and clears them.
//
// No lock of Core is held while a file is read, sealed or written: the vault key is copied out
// under its lock (the copy is zeroed when it goes), and the setup record is written from a copy
// that is put in force only if nobody changed the record meanwhile.
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/access.hpp"
#include "core/challenges.hpp"
#include "core/meta.hpp"
#include "krvault/fsutil.hpp"
#include "unlock/command_lists.hpp"
#include "unlock/intruders.hpp"
#include "unlock/unlock.hpp"

namespace kelvaris::unlock {
namespace {

using commands::Call;
using commands::Json;
using commands::Reply;
using commands::View;
using commands::Views;

constexpr std::string_view kUnknownChallenge = "unknown challenge";
constexpr std::string_view kNoPhotoRequested = "no intruder photo was requested";
// Attempts to put the seen time in force while other writers keep changing the setup record.
constexpr int kMetaWriteAttempts = 8;

Reply refuse(std::string_view text) {
    return unexpected(std::string(text));
}

std::optional<crypto::Key32> copy_vault_key(core::Core& core) {
    return core.unlock.vault_key.get();
}

Reply save_intruder(core::Core& core, std::string_view id, std::string_view jpeg_base64,
                    std::string_view method) {
    const auto challenge = core.unlock.challenges.with(
        [&](const core::ChallengeMap& map) { return core::challenge_by_id(map, id); });
    if (!challenge) return refuse(kUnknownChallenge);
    if (!challenge->photo_requested) return refuse(kNoPhotoRequested);
    if (!core.setup.settings.read([](const core::Settings& s) { return s.intruder_photo; }))
        return refuse(kNoPhotoRequested);
    const auto key = copy_vault_key(core);
    if (!key) return refuse(core::kNoVaultKey);
    const std::string context = challenge_context(challenge->kind);
    auto image = check_intruder_photo(jpeg_base64);
    if (!image) return unexpected(std::move(image).error());

    // The failure's own record gets the picture; without one (or when it cannot be read) the
    // picture makes a record of its own.
    std::optional<IntruderRecord> record;
    if (challenge->intruder) {
        if (const auto file = intruder_record_file(core.data_dir, *challenge->intruder))
            record = read_intruder_record(*file, *key);
    }
    if (record) {
        record->image = std::move(*image);
    } else {
        record = new_intruder_record(core.services.clock->now_ms(), method, context, std::move(*image));
    }
    auto saved = save_intruder_record(core.data_dir, *key, *record);
    if (!saved) return unexpected(std::move(saved).error());
    return Json(nullptr);
}

Reply intruder_list(core::Core& core) {
    if (auto allowed = core::require_unlocked(core); !allowed) return unexpected(std::move(allowed).error());
    const auto key = copy_vault_key(core);
    if (!key) return refuse(core::kNoVaultKey);
    Json list = Json::array();
    for (auto& record : read_intruder_records(core.data_dir, *key)) {
        list.push_back(Json{{"id", std::move(record.id)},
                            {"at", record.at},
                            {"method", std::move(record.method)},
                            {"context", std::move(record.context)},
                            {"image", std::move(record.image)}});
    }
    return list;
}

Reply intruder_mark_seen(core::Core& core) {
    if (auto allowed = core::require_unlocked(core); !allowed) return unexpected(std::move(allowed).error());
    for (int attempt = 0; attempt < kMetaWriteAttempts; ++attempt) {
        const auto before = core.setup.setup_meta.get();
        if (!before) return Json(nullptr);
        core::Meta after = *before;
        after.intruders_seen_at = core.services.clock->now_ms();
        if (auto saved = core::save_meta(core.data_dir, after); !saved)
            return unexpected(std::move(saved).error());
        const bool put_in_force = core.setup.setup_meta.with([&](std::optional<core::Meta>& meta) {
            if (meta != before) return false;
            meta = after;
            return true;
        });
        if (put_in_force) break;
    }
    return Json(nullptr);
}

Reply intruder_clear(core::Core& core) {
    if (auto allowed = core::require_unlocked(core); !allowed) return unexpected(std::move(allowed).error());
    // Links inside are removed, never followed; what cannot be removed stays.
    (void)krvault::remove_tree(core.data_dir / kIntrudersFolderName);
    return Json(nullptr);
}

}  // namespace

std::vector<commands::Command> intruder_commands() {
    std::vector<commands::Command> table;

    table.push_back(commands::immediate<std::string, std::string, std::string>(
        "save_intruder", {"id", "jpegBase64", "method"}, commands::kLockScreenViews,
        [](Call& call, std::string id, std::string jpeg_base64, std::string method) -> Reply {
            return save_intruder(*call.core, id, jpeg_base64, method);
        }));
    table.push_back(commands::immediate<>("intruder_list", {}, Views{View::main},
                                          [](Call& call) -> Reply { return intruder_list(*call.core); }));
    table.push_back(
        commands::immediate<>("intruder_mark_seen", {}, Views{View::main},
                              [](Call& call) -> Reply { return intruder_mark_seen(*call.core); }));
    table.push_back(commands::immediate<>("intruder_clear", {}, Views{View::main},
                                          [](Call& call) -> Reply { return intruder_clear(*call.core); }));

    return table;
}

}  // namespace kelvaris::unlock
