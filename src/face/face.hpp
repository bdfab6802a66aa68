// The face feature's public face for the checks that answer with a face (the unlock checks,
// the Safe): the enrolled templates as the vault key opens them, and the decision over a burst
// of frames with the user's settings. The records are in frames.hpp and templates.hpp, the
// decision in decision.hpp, enrolment in enrolment.hpp.
//
// Locks: the vault key is copied out under its lock; the file is read after it is released.
// Crash rule: the templates file is replaced atomically, so a crash leaves the old face or the
// new one.
#pragma once

#include <asio/awaitable.hpp>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

#include "base/expected.hpp"
#include "core/core.hpp"
#include "core/settings.hpp"
#include "crypto/secret.hpp"
#include "face/decision.hpp"
#include "face/templates.hpp"

namespace kelvaris::face {

// "face.sealed" opened with the vault key in memory; not enrolled without the key.
StoredFace load_face_templates(core::Core& core);

// Seals enrolment's text into "face.sealed" under the key.
Expected<void, std::error_code> save_face_templates(core::Core& core, const crypto::Key32& key,
                                                    std::string_view text);

// The decision's settings from the user's: requiredFrames, faceThreshold, and strict when
// liveness is "strict".
FaceConfig face_config(const core::Settings& settings);

// decide_face_match on the runtime's blocking pool, never on the thread that delivers the page's
// requests: the decision's code, or the text of what stopped the work from giving one. The
// frames and templates stay the caller's, alive until the await ends.
asio::awaitable<Expected<MatchCode, std::string>> run_face_check(core::Runtime& runtime,
                                                                 std::span<const Frame> frames,
                                                                 std::span<const Descriptor> templates,
                                                                 FaceConfig config);

}  // namespace kelvaris::face
