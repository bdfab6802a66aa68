/*
 * Builds the decision's settings from the user's and runs decide_face_match on the runtime's
 * blocking pool, turning a thrown std::exception into its text.
 */
#include <exception>

#include "face/face.hpp"

namespace kelvaris::face {

FaceConfig face_config(const core::Settings& settings) {
    return {settings.required_frames, settings.face_threshold, settings.liveness == core::Liveness::strict};
}

asio::awaitable<Expected<MatchCode, std::string>> run_face_check(core::Runtime& runtime,
                                                                 std::span<const Frame> frames,
                                                                 std::span<const Descriptor> templates,
                                                                 FaceConfig config) {
    // Captures by reference: frames, templates and config, which lives in the coroutine frame,
    // stay valid until the co_await returns.
    auto decide = [&] { return decide_face_match(frames, templates, config); };
    try {
        co_return co_await runtime.blocking(decide);
    } catch (const std::exception& error) {
        co_return unexpected(std::string(error.what()));
    }
}

}  // namespace kelvaris::face
