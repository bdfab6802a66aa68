#include "core/data_files.hpp"
#include "krvault/io.hpp"
#include "unlock/unlock.hpp"

namespace kelvaris::unlock {

commands::Json os_biometric_status(core::Core& core) {
    const core::OsVerifier os = core.unlock.os_verifier.get();
    commands::Json status = commands::Json::object();
    status["available"] = os.available;
    status["kind"] = os.kind;
    status["label"] = os.label;
    return status;
}

bool face_needs_reenrol(core::Core& core) {
    if (!krvault::path_status(core.data_dir / core::kFaceTemplatesFileName)) return false;
    // Reading the templates arrives with face enrolment; until then no stored face is of an old form.
    return false;
}

}  // namespace kelvaris::unlock
