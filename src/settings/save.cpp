/*
 * Saves a settings record under the writers' lock, in the order the crash rule needs. It adjusts
 * the record to this computer, writes the file, swaps the in-memory record, prunes app rules and
 * switches the outside entries.
 */
#include <mutex>
#include <utility>

#include "applock/applock.hpp"
#include "core/data_files.hpp"
#include "krvault/io.hpp"
#include "settings/steps.hpp"

namespace kelvaris::settings {

Expected<core::Settings, std::string> save_and_put_in_force(core::Core& core, const core::Settings& sent) {
    std::lock_guard writing(core.setup.settings_writes);

    // Only whether the file is there counts; its content is not opened.
    const bool face_enrolled = krvault::path_status(core.data_dir / core::kFaceTemplatesFileName).has_value();
    const bool os_available =
        core.unlock.os_verifier.read([](const core::OsVerifier& os) { return os.available; });
    core::Settings next = core::apply_method_availability(sent, face_enrolled, os_available);

    // A failed save returns before the swap, so memory keeps the old record.
    if (auto saved = core::save_settings(next, core.data_dir / core::kSettingsFileName); !saved) {
        return unexpected(saved.error().message());
    }
    core::Settings previous =
        core.setup.settings.write([&](core::Settings& settings) { return std::exchange(settings, next); });

    applock::prune_for_rules(core, next.apps);

    // Given the old record, only entries whose setting changed are switched.
    switch_outside_entries(core, previous);
    return next;
}

}  // namespace kelvaris::settings
