// The face commands of the main window: the score of a frame against the enrolled face, and a
// new enrolment. The checks that answer a challenge with a face are the unlock checks'.
#include "face/commands.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string>
#include <utility>

#include "core/access.hpp"
#include "core/data_files.hpp"
#include "face/args.hpp"
#include "face/enrolment.hpp"
#include "face/face.hpp"
#include "krvault/io.hpp"
#include "protect/protect.hpp"
#include "settings/steps.hpp"

namespace kelvaris::face {
namespace {

using commands::Call;
using commands::Json;
using commands::Reply;
using commands::View;
using commands::Views;

// A float as JSON with the float's own shortest digits (nlohmann writes the double's).
Json float_json(float value) {
    if (!std::isfinite(value)) return nullptr;
    char buffer[32];
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
    return std::strtod(std::string(buffer, end).c_str(), nullptr);
}

Reply face_diagnose(Call& call, DescriptorArg descriptor) {
    core::Core& core = *call.core;
    if (auto unlocked = core::require_unlocked(core); !unlocked) return unexpected(unlocked.error());
    const float threshold =
        core.setup.settings.read([](const core::Settings& s) { return s.face_threshold; });
    const StoredFace stored = load_face_templates(core);
    const bool ready = stored.state == StoredFace::State::ready;
    Json answer = Json::object();
    answer["score"] = float_json(ready ? face_similarity(descriptor.values, stored.templates) : 0.0f);
    answer["threshold"] = float_json(threshold);
    answer["templates"] = stored.templates.size();
    answer["needsReenrol"] = stored.state == StoredFace::State::reenrol;
    return answer;
}

// A task: sealing and saving the settings are file work, kept off the thread of the page.
asio::awaitable<Reply> reenrol_face(Call call, SamplesArg samples) {
    core::Core& core = *call.core;
    if (auto unlocked = core::require_unlocked(core); !unlocked) co_return unexpected(unlocked.error());
    const auto key = core::vault_key_to_store_under(core);  // wiped when it goes
    if (!key) co_return unexpected(key.error());
    auto enrolment = consolidate_face_samples(samples.values);
    if (!enrolment) co_return unexpected(std::move(enrolment).error());

    const bool enrolled_before =
        krvault::path_status(core.data_dir / core::kFaceTemplatesFileName).has_value();
    if (auto saved = save_face_templates(core, *key, enrolment->text); !saved) {
        co_return unexpected(saved.error().message());
    }
    // A first face switches face verification on; a later one leaves the user's choice.
    const core::Settings current = core.setup.settings.get();
    core::Settings next = current;
    if (!enrolled_before) next.methods.face = true;
    next = core::normalize_settings(next);
    if (next != current) {
        auto in_force = settings::save_and_put_in_force(core, next);
        if (!in_force) co_return unexpected(std::move(in_force).error());
        protect::sync_sentinel_window(core, protect::sentinel_wanted(core));
    }
    co_return Json(enrolment->count);
}

}  // namespace

std::vector<commands::Command> face_commands() {
    std::vector<commands::Command> table;
    table.push_back(commands::immediate<DescriptorArg>("face_diagnose", {"descriptor"}, Views{View::main},
                                                       face_diagnose));
    table.push_back(
        commands::task<SamplesArg>("reenrol_face", {"descriptors"}, Views{View::main}, reenrol_face));
    return table;
}

}  // namespace kelvaris::face
