// The Safe page's small commands: where the Safe stands, the page on screen or in use, a lock on
// request, the question list and the notice of a move the Safe's lock cut short. Each answers at
// once; safe_status takes the state mutex, the settings' read lock and the notice's lock one after
// another, never two together.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "base/utf8.hpp"
#include "core/access.hpp"
#include "core/data_files.hpp"
#include "krvault/io.hpp"
#include "protect/protect.hpp"
#include "safe/command_lists.hpp"
#include "safe/questions.hpp"
#include "safe/status.hpp"

namespace kelvaris::safe {
namespace {

using commands::Call;
using commands::Json;
using commands::Reply;
using commands::View;
using commands::Views;

Json finishing_json(core::Finishing finishing) {
    switch (finishing) {
        case core::Finishing::setup:
            return "setup";
        case core::Finishing::recovery:
            return "recovery";
        case core::Finishing::none:
            break;
    }
    return nullptr;
}

Json move_summary_json(const core::MoveSummary& summary) {
    Json json = Json::object();
    json["moved"] = summary.moved;
    json["failed"] = summary.failed;
    json["skipped"] = summary.skipped;
    json["left"] = summary.left;
    json["leftIn"] = summary.left_in;
    json["locked"] = summary.locked;
    json["stopped"] = summary.stopped;
    json["deleted"] = summary.deleted;
    return json;
}

// A text for the page: bytes that are not UTF-8 (a path can hold them) become U+FFFD.
std::string page_text(const std::string& text) {
    return utf8::is_valid(text) ? text : utf8::with_replacements(text);
}

Reply safe_status(core::Core& core) {
    if (auto unlocked = core::require_unlocked(core); !unlocked) return unexpected(unlocked.error());
    // A keyring that is locked or fails leaves otherComputer false and entry null: the Safe is
    // offered as this computer's, and the code level names the keyring's failure.
    const SafeStatus status = read_safe_status(core.safe, core.safe.clock->now_ms());
    const bool face_enrolled = krvault::path_status(core.data_dir / core::kFaceTemplatesFileName).has_value();
    const bool intruder_photos =
        core.setup.settings.read([](const core::Settings& s) { return s.intruder_photo; });
    const std::uint64_t moving = core.safe.moves_running.load();
    const std::optional<core::MoveSummary> cut_short = core.safe.cut_short.get();

    Json view = Json::object();
    view["exists"] = status.exists;
    view["open"] = status.open;
    view["otherComputer"] = status.other_computer;
    view["retryAfterMs"] = status.retry_after_ms;
    view["setupInProgress"] = status.setup_in_progress;
    view["setupFinishing"] = finishing_json(status.finishing);
    view["leftover"] = status.leftover;
    view["attempt"] = status.attempt ? Json{{"id", status.attempt->id},
                                            {"faceOk", status.attempt->face_ok},
                                            {"totpOk", status.attempt->code_ok}}
                                     : Json(nullptr);
    view["dropped"] = status.dropped
                          ? Json{{"reset", status.dropped->reset}, {"entry", status.dropped->entry}}
                          : Json(nullptr);
    view["entry"] = status.entry ? Json(page_text(*status.entry)) : Json(nullptr);
    view["faceEnrolled"] = face_enrolled;
    view["intruderPhotos"] = intruder_photos;
    view["moving"] = moving;
    view["cutShort"] = cut_short ? move_summary_json(*cut_short) : Json(nullptr);
    view["folder"] = page_text(core.safe.folder.string());
    return view;
}

Reply safe_page(core::Core& core, bool visible) {
    core.safe.page_visible.store(visible);
    protect::update_capture_protection(core);
    return Json(nullptr);
}

Reply safe_touch(core::Core& core) {
    if (core.unlock.unlocked.load()) core.safe.last_activity.store(core.safe.clock->now_ms());
    return Json(nullptr);
}

// One "safe://locked" per call: lock_safe_now sends it when a session was open.
Reply safe_lock(core::Core& core) {
    if (!protect::lock_safe_now(core) && core.services.shell)
        core.services.shell->emit_all("safe://locked", nullptr);
    return Json(nullptr);
}

Reply safe_questions() {
    Json list = Json::array();
    for (const std::string_view question : kSecurityQuestions) list.push_back(question);
    return list;
}

Reply safe_cut_short_dismiss(core::Core& core) {
    if (auto unlocked = core::require_unlocked(core); !unlocked) return unexpected(unlocked.error());
    core.safe.cut_short.set(std::nullopt);
    return Json(nullptr);
}

}  // namespace

std::vector<commands::Command> status_commands() {
    std::vector<commands::Command> table;
    table.push_back(commands::immediate<>("safe_status", {}, Views{View::main},
                                          [](Call& call) { return safe_status(*call.core); }));
    table.push_back(
        commands::immediate<bool>("safe_page", {"visible"}, Views{View::main},
                                  [](Call& call, bool visible) { return safe_page(*call.core, visible); }));
    table.push_back(commands::immediate<>("safe_touch", {}, Views{View::main},
                                          [](Call& call) { return safe_touch(*call.core); }));
    table.push_back(commands::immediate<>("safe_lock", {}, Views{View::main},
                                          [](Call& call) { return safe_lock(*call.core); }));
    table.push_back(commands::immediate<>("safe_questions", {}, Views{View::main},
                                          [](Call&) { return safe_questions(); }));
    table.push_back(commands::immediate<>("safe_cut_short_dismiss", {}, Views{View::main},
                                          [](Call& call) { return safe_cut_short_dismiss(*call.core); }));
    return table;
}

}  // namespace kelvaris::safe
