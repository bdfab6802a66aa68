// The face decision over a burst of frames: does the burst show the enrolled person, alive, in
// front of the camera? It compares each frame's descriptor with the mean of the templates,
// looks for a stretch of frames that matches steadily, then asks for a blink performed by the
// matching face and, when strict, a head turn as well. Pure functions: no state, no locks, no
// clock. Every measure and comparison is in 32-bit floats, so the page's numbers decide the same
// way everywhere.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "face/frames.hpp"

namespace kelvaris::face {

struct FaceConfig {
    std::uint64_t required_frames = 1;  // 0 counts as 1
    float threshold = 0.72f;            // the lowest cosine similarity that counts as a match
    bool strict = false;                // a head turn is needed as well as a blink
};

enum class MatchCode : std::uint8_t {
    accepted = 0,            // a run matched, blinked (and turned, when strict)
    no_match = 1,            // no run matched steadily enough
    no_blink = 2,            // a run matched but did not blink
    blink_by_other = 3,      // a run matched and something blinked, but not the matching face
    no_turn = 4,             // strict: a run matched and blinked but did not turn
    too_few_frames = 5,      // none, more than kMaxBurstFrames, or fewer descriptors than required
    templates_unusable = 6,  // the templates are empty, unusable or of mixed lengths
};

MatchCode decide_face_match(std::span<const Frame> frames, std::span<const Descriptor> templates,
                            const FaceConfig& config);

// 0 when the lengths differ or are 0, a value is not finite or a norm is 0.
float cosine_similarity(std::span<const float> a, std::span<const float> b);
// Each frame's cosine_similarity with the mean template, to the bit (the sums still run in
// order, several frames side by side, which is where the decision spends its time); 0 for a
// frame without a descriptor.
std::vector<float> similarities(std::span<const Frame> frames, std::span<const float> mean);
// Element-wise mean; empty when there are no templates or their lengths differ.
Descriptor mean_template(std::span<const Descriptor> templates);
// The middle value, or the mean of the two middle values. `values` is not empty.
float median_of(std::vector<float> values);
// How closely one descriptor matches the enrolled face: its cosine with the mean template.
float face_similarity(std::span<const float> descriptor, std::span<const Descriptor> templates);

}  // namespace kelvaris::face
