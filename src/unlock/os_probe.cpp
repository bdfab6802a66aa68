#include <string>
#include <utility>

#include "core/data_files.hpp"
#include "core/meta.hpp"
#include "krvault/io.hpp"
#include "unlock/unlock.hpp"

namespace kelvaris::unlock {

void detect_os_verifier(core::Core& core) {
    core::OsVerifier found;
    if (platform::OsVerifier* verifier = core.services.os_verification.get()) {
        // The probe may wait on the system for long: no lock is held meanwhile.
        found.available = verifier->probe();
        if (found.available) found.kind = verifier->kind();
        if (std::string label = verifier->label(); !label.empty()) found.label = std::move(label);
    }
    const bool available = found.available;
    core.unlock.os_verifier.write([&](core::OsVerifier& os) { os = std::move(found); });

    if (!core::is_setup_done(core.setup.setup_meta)) return;
    // Only whether the file is there counts; it is not opened.
    const bool face_enrolled = krvault::path_status(core.data_dir / core::kFaceTemplatesFileName).has_value();
    // A user whose other ways in are all unusable is offered the PIN for this run; the file
    // keeps what the user chose.
    core.setup.settings.write([&](core::Settings& settings) {
        const bool face_usable = settings.methods.face && face_enrolled;
        const bool os_usable = settings.methods.os && available;
        if (!face_usable && !os_usable) settings.methods.pin = true;
    });
}

}  // namespace kelvaris::unlock
