// The face feature's public face for the checks that answer with a face (the unlock checks,
// the Safe): the enrolled templates as the vault key opens them. The records, the decision and
// enrolment are in frames.hpp, templates.hpp, decision.hpp, enrolment.hpp and face_check.hpp.
//
// Locks: the vault key is copied out under its lock; the file is read after it is released.
// Crash rule: the templates file is replaced atomically, so a crash leaves the old face or the
// new one.
#pragma once

#include <string_view>
#include <system_error>

#include "base/expected.hpp"
#include "core/core.hpp"
#include "crypto/secret.hpp"
#include "face/templates.hpp"

namespace kelvaris::face {

// "face.sealed" opened with the vault key in memory; not enrolled without the key.
StoredFace load_face_templates(core::Core& core);

// Seals enrolment's text into "face.sealed" under the key.
Expected<void, std::error_code> save_face_templates(core::Core& core, const crypto::Key32& key,
                                                    std::string_view text);

}  // namespace kelvaris::face
