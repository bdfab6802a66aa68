/*
 * Turns enrolment's raw face descriptors into stored templates. next_usable_sample walks the list,
 * skipping unusable descriptors and scaling each kept one to unit length. consolidate_face_samples
 * caps the input and requires at least kMinTemplates usable samples of one length. It keeps the
 * samples whose median cosine with the others reaches kAgreement and writes them with
 * templates_text.
 */
#include "face/enrolment.hpp"

#include <cmath>

#include "face/decision.hpp"
#include "face/templates.hpp"

namespace kelvaris::face {
namespace {

constexpr float kAgreement = 0.45f;  // median cosine of a sample with all the others, at least
constexpr std::string_view kDisagreed =
    "the face samples did not agree; try again in even light, alone in front of the camera";

}  // namespace

std::optional<Descriptor> next_usable_sample(std::span<const Descriptor>& rest) {
    while (!rest.empty() && !usable_descriptor(rest.front())) rest = rest.subspan(1);
    if (rest.empty()) return std::nullopt;
    const Descriptor& descriptor = rest.front();
    rest = rest.subspan(1);
    double squares = -0.0;
    for (const float value : descriptor) squares += static_cast<double>(value) * value;
    const double norm = std::sqrt(squares);
    Descriptor scaled;
    scaled.reserve(descriptor.size());
    for (const float value : descriptor) scaled.push_back(static_cast<float>(value / norm));
    return scaled;
}

Expected<Enrolment, std::string> consolidate_face_samples(std::span<const Descriptor> descriptors) {
    // Checked on the raw count, before any sample is scaled or compared, because agreement costs
    // one cosine per pair of samples.
    if (descriptors.size() > kMaxEnrolmentSamples) {
        return unexpected("too many face samples: " + std::to_string(descriptors.size()) + " (at most " +
                          std::to_string(kMaxEnrolmentSamples) + ")");
    }
    std::vector<Descriptor> samples;
    // `rest` is passed by reference, so each call resumes where the last one stopped; the loop
    // ends at the first none.
    for (auto rest = descriptors; auto sample = next_usable_sample(rest);)
        samples.push_back(std::move(*sample));
    if (samples.size() < kMinTemplates) {
        return unexpected("only " + std::to_string(samples.size()) + " usable face samples; need " +
                          std::to_string(kMinTemplates));
    }
    for (const Descriptor& sample : samples) {
        if (sample.size() != samples.front().size()) return unexpected(std::string(kDisagreed));
    }
    std::vector<Descriptor> kept;
    // Stops once kMaxTemplates are kept, so later samples are never scored. With 7 samples each
    // one gets 6 scores, and median_of averages the 3rd and 4th of them.
    for (std::size_t i = 0; i < samples.size() && kept.size() < kMaxTemplates; ++i) {
        std::vector<float> scores;
        scores.reserve(samples.size() - 1);
        for (std::size_t j = 0; j < samples.size(); ++j) {
            if (j != i) scores.push_back(cosine_similarity(samples[i], samples[j]));
        }
        if (median_of(std::move(scores)) >= kAgreement) kept.push_back(samples[i]);
    }
    // Fewer than kMinTemplates can remain after the agreement filter even when enough samples were
    // usable.
    if (kept.size() < kMinTemplates) return unexpected(std::string(kDisagreed));
    return Enrolment{templates_text(kept), kept.size()};
}

}  // namespace kelvaris::face
