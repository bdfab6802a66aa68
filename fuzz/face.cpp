// The face readers on any text: the stored templates' plaintext (read_templates_text), and the
// page's burst and enrolment samples (parse_frames_arg, parse_descriptors_arg after the strict
// JSON reader), each fed on to what uses it: the decision and enrolment's consolidation.
//
// Holds: ready templates, written again, read back the same; a burst the reader takes is
// decided with a code of 0 to 5 against usable templates, and one that strict liveness accepts
// is accepted without it; a consolidation keeps 4 to 12 templates that read back as ready.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "base/strict_json.hpp"
#include "face/decision.hpp"
#include "face/enrolment.hpp"
#include "face/templates.hpp"
#include "support.hpp"

namespace {

namespace face = kelvaris::face;
using kelvaris::fuzz::expect;

// Two templates of 128 values: the burst's descriptors of that length are compared with them.
const std::vector<face::Descriptor>& templates() {
    static const std::vector<face::Descriptor> kept = [] {
        std::vector<face::Descriptor> out(2, face::Descriptor(128, 0.5f));
        out[1][0] = 1.0f;
        return out;
    }();
    return kept;
}

void check_templates(std::string_view text) {
    const face::StoredFace stored = face::read_templates_text(text);
    if (stored.state != face::StoredFace::State::ready) {
        expect(stored.templates.empty(), "only ready templates carry descriptors");
        return;
    }
    expect(face::read_templates_text(face::templates_text(stored.templates)) == stored,
           "ready templates, written again, read back the same");
}

void check_burst(const nlohmann::json& value) {
    const auto frames = face::parse_frames_arg(value);
    if (!frames) return;
    for (const std::uint64_t required : {0u, 1u, 3u}) {
        const auto standard = face::decide_face_match(*frames, templates(), {required, 0.6f, false});
        const auto strict = face::decide_face_match(*frames, templates(), {required, 0.6f, true});
        expect(standard <= face::MatchCode::too_few_frames && strict <= face::MatchCode::too_few_frames,
               "usable templates decide with a code of 0 to 5");
        expect(strict != face::MatchCode::accepted || standard == face::MatchCode::accepted,
               "what strict liveness accepts, standard accepts");
    }
}

void check_samples(const nlohmann::json& value) {
    const auto samples = face::parse_descriptors_arg(value);
    if (!samples) return;
    const auto enrolment = face::consolidate_face_samples(*samples);
    if (!enrolment) return;
    expect(enrolment->count >= face::kMinTemplates && enrolment->count <= face::kMaxTemplates,
           "a consolidation keeps 4 to 12 templates");
    const face::StoredFace stored = face::read_templates_text(enrolment->text);
    expect(stored.state == face::StoredFace::State::ready && stored.templates.size() == enrolment->count,
           "a consolidation's text reads back as its templates");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    check_templates(text);
    const auto value = kelvaris::json::parse_strict(text);
    if (!value) return 0;
    check_burst(*value);
    check_samples(*value);
    return 0;
}
