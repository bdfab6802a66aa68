/*
 * Reports unlock method state: the OS verifier's availability, kind and label as a JSON object,
 * and whether the stored face templates call for re-enrolment.
 */
#include "face/face.hpp"
#include "unlock/unlock.hpp"

namespace kelvaris::unlock {

nlohmann::json os_biometric_status(core::Core& core) {
    const core::OsVerifier os = core.unlock.os_verifier.get();
    nlohmann::json status = nlohmann::json::object();
    status["available"] = os.available;
    status["kind"] = os.kind;
    status["label"] = os.label;
    return status;
}

bool face_needs_reenrol(core::Core& core) {
    return face::load_face_templates(core).state == face::StoredFace::State::reenrol;
}

}  // namespace kelvaris::unlock
