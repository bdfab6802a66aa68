// The face check as the commands that answer a challenge with a face run it (the unlock checks,
// the Safe): the decision's settings taken from the user's, and the decision itself on the
// blocking pool, never on the thread that delivers the page's requests.
#pragma once

#include <asio/awaitable.hpp>
#include <span>
#include <string>

#include "base/expected.hpp"
#include "core/runtime.hpp"
#include "core/settings.hpp"
#include "face/decision.hpp"

namespace kelvaris::face {

// requiredFrames, faceThreshold, and strict when liveness is "strict".
FaceConfig face_config(const core::Settings& settings);

// The decision's code, or the text of what stopped the work from giving one. The frames and
// templates stay the caller's, alive until the await ends.
asio::awaitable<Expected<MatchCode, std::string>> run_face_check(core::Runtime& runtime,
                                                                 std::span<const Frame> frames,
                                                                 std::span<const Descriptor> templates,
                                                                 FaceConfig config);

}  // namespace kelvaris::face
