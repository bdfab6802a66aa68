/*
 * Decides whether a burst of camera frames shows the enrolled face alive. Frames are scored by
 * cosine similarity against the mean of the stored templates. Present frames are split into runs
 * at three absent frames in a row, and each frame in a run is flagged match, no match or unknown.
 * A run passes when its flags match steadily and a blink is framed by the matching face; in strict
 * mode it also needs a head turn from frontal to turned. decide_face_match returns accepted at the
 * first run that passes, and otherwise reports a failure seen in the runs.
 */
#include "face/decision.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <limits>

#include "face/templates.hpp"

namespace kelvaris::face {
namespace {

// Blink: the closed eye is at most this share of the open baseline, and open again at this share.
constexpr float kClosedShare = 0.75f;
constexpr float kReopenShare = 0.85f;
constexpr float kBlinkMs = 1000.0f;         // closed to reopened, at most
constexpr float kAspectSteadiness = 0.06f;  // the same face keeps its shape this closely
constexpr std::size_t kBaselineFrames = 5;  // earlier open-eye frames, at most
constexpr std::size_t kMinBaselineFrames = 2;
// Head turn.
constexpr float kMaxYaw = 1.5707964f;  // π/2
// Valid yaws, in radians, must span at least this much across the run, whatever their flags.
constexpr float kYawRange = 0.2f;
// A matching frame with |yaw| of at least 0.55 counts as turned, and one with |yaw| of at most
// 0.15 counts as frontal.
constexpr float kTurnedYaw = 0.55f;
constexpr float kFrontalYaw = 0.15f;
constexpr float kSlowCameraMs = 150.0f;  // median frame gap of a slow camera
// The smallest and largest medians of trusted frame groups must differ by this much; slow cameras
// use the lower figure.
constexpr float kTurnSpread = 0.45f;
constexpr float kSlowTurnSpread = 0.4f;
// A run ends at the third absent frame in a row.
constexpr std::size_t kMaxAbsentInRun = 2;

enum Flag : std::uint8_t { kNoMatch = 0, kMatch = 1, kUnknown = 2 };

// frames point into the caller's burst, and flags runs parallel to frames once flag_frames has
// filled it.
struct Run {
    std::vector<const Frame*> frames;
    std::vector<Flag> flags;
};

// Frames that are not present are dropped. P P A A P gives one run of three, and P A A A P gives
// two runs of one. Absent frames before any present one start no run, because current is still
// empty.
std::vector<Run> split_runs(std::span<const Frame> frames) {
    std::vector<Run> runs;
    Run current;
    std::size_t absent = 0;
    for (const Frame& frame : frames) {
        if (frame.present()) {
            current.frames.push_back(&frame);
            absent = 0;
        } else if (++absent > kMaxAbsentInRun && !current.frames.empty()) {
            runs.push_back(std::move(current));
            current = Run{};
        }
    }
    if (!current.frames.empty()) runs.push_back(std::move(current));
    return runs;
}

// Σ a·b, Σ a², Σ b², each taken in order in doubles.
struct Sums {
    double dot = 0.0;
    double norm_a = 0.0;
    double norm_b = 0.0;
};

// A zero or non-finite norm gives 0, so an all-zero descriptor never matches.
float cosine_of(const Sums& sums) {
    // Squares of finite floats cannot overflow a double over 2048 values, so a sum that is not
    // finite means a value that was not.
    if (!std::isfinite(sums.norm_a) || !std::isfinite(sums.norm_b)) return 0.0f;
    if (sums.norm_a == 0.0 || sums.norm_b == 0.0) return 0.0f;
    return static_cast<float>(sums.dot / (std::sqrt(sums.norm_a) * std::sqrt(sums.norm_b)));
}

// Frames compared with the mean side by side (see similarities()).
constexpr std::size_t kSideBySide = 4;

// A frame's score is found by its offset from first_frame, so run.frames must point into the same
// array the scores were computed for.
void flag_frames(Run& run, const Frame* first_frame, std::span<const float> scores, float threshold) {
    run.flags.clear();
    for (const Frame* frame : run.frames) {
        if (!frame->has_descriptor()) {
            run.flags.push_back(kUnknown);
        } else {
            run.flags.push_back(scores[frame - first_frame] >= threshold ? kMatch : kNoMatch);
        }
    }
}

// Some stretch of required + 3 known flags holds `required` matches, and at least half of all
// known flags match.
bool matches_steadily(const Run& run, std::size_t required) {
    // Prefix sums over the known flags only. For flags M U N M M with required 2, the known flags
    // are M N M M and the sums are 0 1 1 2 3. The first window holds 3 matches, and 3 ≥ 0.5 × 4,
    // so the run is steady.
    std::vector<std::size_t> ones_before{0};  // matches among the first i known flags
    for (const Flag flag : run.flags) {
        if (flag != kUnknown) ones_before.push_back(ones_before.back() + (flag == kMatch ? 1 : 0));
    }
    const std::size_t known = ones_before.size() - 1;
    const std::size_t window = required + 3;
    bool steady = false;
    // Windows are cut short at the last known flag; with no known flags the loop never runs and
    // the result is false.
    for (std::size_t k = 0; k < known && !steady; ++k) {
        steady = ones_before[std::min(k + window, known)] - ones_before[k] >= required;
    }
    if (!steady) return false;
    const std::size_t matches = ones_before.back();
    // Written as a negation so a tie passes: 2 matches out of 4 known flags are enough.
    return !(static_cast<float>(matches) < 0.5f * static_cast<float>(known));
}

// The first position after r whose flag is known; the run's size when there is none.
std::size_t next_known(const Run& run, std::size_t r) {
    std::size_t s = r + 1;
    while (s < run.flags.size() && run.flags[s] == kUnknown) ++s;
    return s;
}

// Whether the open eye at r, after the closed eye at c, ends a blink by the matching face
// (strict) or by any face (lenient).
bool reopened_by_face(const Run& run, std::size_t c, std::size_t r, float open, bool strict) {
    const auto& frames = run.frames;
    const auto& flags = run.flags;
    // A reopening frame that matched ends the blink; one that matched another face ends it only in
    // lenient mode.
    if (flags[r] == kMatch) return true;
    if (flags[r] == kNoMatch) return !strict;
    // Eyes only: the next frame with a descriptor must vouch for the face, soon enough.
    const std::size_t s = next_known(run, r);
    if (s == flags.size()) return false;
    // The frame that vouches for the face must come within 1000 ms of the closed frame.
    if (frames[s]->t - frames[c]->t > kBlinkMs) return false;
    if (!strict) return true;
    if (flags[s] == kNoMatch) return false;
    // Strict mode refuses the blink if any frame between closing and reopening was flagged no
    // match with eyes already at the open level.
    for (std::size_t u = c + 1; u < r; ++u) {
        if (flags[u] == kNoMatch && frames[u]->eye_ratio >= open) return false;
    }
    return true;
}

// Every frame with a known eye ratio is tried as the closed eye. Its baseline is the median of up
// to five earlier eye-known frames. It closes if it is at or below 75% of that baseline, its
// aspect is steady, and a face was seen among the baseline frames. The blink is then seen if a
// later frame reaches 85% of the baseline within 1000 ms and reopened_by_face accepts it.
bool blink_seen(const Run& run, bool strict) {
    const auto& frames = run.frames;
    const auto& flags = run.flags;
    std::vector<std::size_t> eyes;  // positions with a known eye openness
    for (std::size_t i = 0; i < frames.size(); ++i) {
        if (std::isfinite(frames[i]->eye_ratio)) eyes.push_back(i);
    }
    for (std::size_t ci = 0; ci < eyes.size(); ++ci) {
        const std::size_t first = ci > kBaselineFrames ? ci - kBaselineFrames : 0;
        // At least two earlier frames are needed: positions 0 and 1 are skipped, and position 7
        // uses positions 2 to 6.
        if (ci - first < kMinBaselineFrames) continue;
        std::vector<float> before_eyes;
        std::vector<float> before_aspects;
        bool face_before = false;
        for (std::size_t k = first; k < ci; ++k) {
            const Frame& p = *frames[eyes[k]];
            before_eyes.push_back(p.eye_ratio);
            if (std::isfinite(p.aspect)) before_aspects.push_back(p.aspect);
            const Flag flag = flags[eyes[k]];
            // Strict mode needs a matching face among the baseline frames, while lenient mode
            // needs any known face.
            if (strict ? flag == kMatch : flag != kUnknown) face_before = true;
        }
        const float baseline = median_of(before_eyes);
        // The negated test also turns away a baseline of zero or below.
        if (!(baseline > 0.0f)) continue;
        const std::size_t c = eyes[ci];
        const Frame& closed = *frames[c];
        if (closed.eye_ratio > kClosedShare * baseline) continue;
        if (!face_before || before_aspects.empty()) continue;
        const float aspect = median_of(before_aspects);
        if (!(aspect > 0.0f) || !std::isfinite(closed.aspect) ||
            std::fabs(closed.aspect / aspect - 1.0f) > kAspectSteadiness) {
            continue;
        }
        const float open = kReopenShare * baseline;
        for (std::size_t ri = ci + 1; ri < eyes.size(); ++ri) {
            const std::size_t r = eyes[ri];
            if (frames[r]->t - closed.t > kBlinkMs || frames[r]->eye_ratio < open) continue;
            if (reopened_by_face(run, c, r, open, strict)) return true;
        }
    }
    return false;
}

bool valid_yaw(float yaw) {
    return std::isfinite(yaw) && std::fabs(yaw) <= kMaxYaw;
}

// True when the median gap between frames is at least 150 ms. Gaps of 100, 160 and 200 ms give a
// median of 160, so the camera counts as slow.
bool slow_camera(const Run& run) {
    if (run.frames.size() < 2) return false;
    std::vector<float> gaps;
    for (std::size_t i = 1; i < run.frames.size(); ++i)
        gaps.push_back(run.frames[i]->t - run.frames[i - 1]->t);
    return median_of(std::move(gaps)) >= kSlowCameraMs;
}

// Unknown flags count as matching only between two matching known ones.
std::vector<Flag> filled_flags(const Run& run) {
    const auto& flags = run.flags;
    const std::size_t n = flags.size();
    std::vector<Flag> known_before(n, kUnknown);
    std::vector<Flag> known_after(n, kUnknown);
    for (std::size_t i = 1; i < n; ++i) {
        known_before[i] = flags[i - 1] != kUnknown ? flags[i - 1] : known_before[i - 1];
    }
    // A run is never empty, because split_runs keeps only runs with frames, so n − 1 cannot wrap;
    // the loop visits n − 2 down to 0.
    for (std::size_t i = n - 1; i-- > 0;) {
        known_after[i] = flags[i + 1] != kUnknown ? flags[i + 1] : known_after[i + 1];
    }
    std::vector<Flag> filled(n);
    for (std::size_t i = 0; i < n; ++i) {
        filled[i] = flags[i] != kUnknown                                    ? flags[i]
                    : known_before[i] == kMatch && known_after[i] == kMatch ? kMatch
                                                                            : kNoMatch;
    }
    return filled;
}

// First it checks that the valid yaws span at least 0.2 and that the matched frames include both a
// turned and a frontal pose. It then takes each window of consecutive valid-yaw frames (three, or
// two on a slow camera) whose filled flags all match, and needs the window medians to spread far
// enough.
bool turn_seen(const Run& run) {
    const auto& frames = run.frames;
    const bool slow = slow_camera(run);
    std::vector<std::size_t> valid;
    float lowest = std::numeric_limits<float>::infinity();
    float highest = -std::numeric_limits<float>::infinity();
    bool turned = false;
    bool frontal = false;
    for (std::size_t i = 0; i < frames.size(); ++i) {
        const float yaw = frames[i]->yaw;
        if (!valid_yaw(yaw)) continue;
        valid.push_back(i);
        lowest = std::min(lowest, yaw);
        highest = std::max(highest, yaw);
        if (run.flags[i] == kMatch) {
            if (std::fabs(yaw) >= kTurnedYaw) turned = true;
            if (std::fabs(yaw) <= kFrontalYaw) frontal = true;
        }
    }
    if (valid.empty() || highest - lowest < kYawRange) return false;
    if (!turned || !frontal) return false;

    // The head's pose over short groups of trusted frames must swing, not one stray yaw.
    const std::vector<Flag> filled = filled_flags(run);
    // Example: trusted yaws 0.0, 0.05, 0.1, 0.5, 0.6 and 0.7 give window medians 0.05, 0.1, 0.5
    // and 0.6, a spread of 0.55, which passes.
    const std::size_t group = slow ? 2 : 3;
    float low_median = std::numeric_limits<float>::infinity();
    float high_median = -std::numeric_limits<float>::infinity();
    bool counted = false;
    for (std::size_t j = 0; j + group <= valid.size(); ++j) {
        std::vector<float> yaws;
        bool trusted = true;
        for (std::size_t k = j; k < j + group; ++k) {
            trusted = trusted && filled[valid[k]] == kMatch;
            yaws.push_back(frames[valid[k]]->yaw);
        }
        if (!trusted) continue;
        const float median = median_of(std::move(yaws));
        if (!valid_yaw(median)) continue;
        counted = true;
        low_median = std::min(low_median, median);
        high_median = std::max(high_median, median);
    }
    return counted && high_median - low_median >= (slow ? kSlowTurnSpread : kTurnSpread);
}

// Every template must have the first one's length and pass usable_descriptor; an empty set is
// refused.
bool templates_usable(std::span<const Descriptor> templates) {
    if (templates.empty()) return false;
    const std::size_t length = templates.front().size();
    return std::all_of(templates.begin(), templates.end(),
                       [&](const Descriptor& d) { return d.size() == length && usable_descriptor(d); });
}

}  // namespace

// Mismatched or empty vectors score 0; the sums are kept in doubles to limit rounding over long
// descriptors.
float cosine_similarity(std::span<const float> a, std::span<const float> b) {
    if (a.size() != b.size() || a.empty()) return 0.0f;
    Sums sums;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const double x = a[i];
        const double y = b[i];
        sums.dot += x * y;
        sums.norm_a += x * x;
        sums.norm_b += y * y;
    }
    return cosine_of(sums);
}

// Descriptors with the mean's length are scored four at a time in one pass over the mean.
// Descriptors of another length go through cosine_similarity, which gives 0 on a length mismatch.
// Empty descriptors keep the score 0.
std::vector<float> similarities(std::span<const Frame> frames, std::span<const float> mean) {
    std::vector<float> scores(frames.size(), 0.0f);
    std::vector<std::size_t> alike;  // frames whose descriptor has the mean's length
    for (std::size_t i = 0; i < frames.size(); ++i) {
        const Descriptor& descriptor = frames[i].descriptor;
        if (descriptor.empty()) continue;
        if (descriptor.size() == mean.size()) {
            alike.push_back(i);
        } else {
            scores[i] = cosine_similarity(descriptor, mean);
        }
    }
    for (std::size_t first = 0; first < alike.size(); first += kSideBySide) {
        const std::size_t count = std::min(kSideBySide, alike.size() - first);
        // A short last group repeats its last frame.
        const auto values = [&](std::size_t k) {
            // With six matching frames the second group has two; slots 2 and 3 reread its last
            // frame, and their sums are computed but never stored.
            return frames[alike[first + std::min(k, count - 1)]].descriptor.data();
        };
        const float* v0 = values(0);
        const float* v1 = values(1);
        const float* v2 = values(2);
        const float* v3 = values(3);
        std::array<Sums, kSideBySide> sums{};
        double norm_mean = 0.0;
        for (std::size_t j = 0; j < mean.size(); ++j) {
            const double m = mean[j];
            const double x0 = v0[j];
            const double x1 = v1[j];
            const double x2 = v2[j];
            const double x3 = v3[j];
            norm_mean += m * m;
            sums[0].dot += x0 * m;
            sums[0].norm_a += x0 * x0;
            sums[1].dot += x1 * m;
            sums[1].norm_a += x1 * x1;
            sums[2].dot += x2 * m;
            sums[2].norm_a += x2 * x2;
            sums[3].dot += x3 * m;
            sums[3].norm_a += x3 * x3;
        }
        for (std::size_t k = 0; k < count; ++k) {
            // The mean's norm is the same for all four, so it is set after the loop; the terms are
            // added in the same order as in cosine_similarity.
            sums[k].norm_b = norm_mean;
            scores[alike[first + k]] = cosine_of(sums[k]);
        }
    }
    return scores;
}

// An empty set or templates of mixed lengths give an empty mean, and every cosine against it is 0.
Descriptor mean_template(std::span<const Descriptor> templates) {
    if (templates.empty()) return {};
    const std::size_t length = templates.front().size();
    for (const Descriptor& d : templates) {
        if (d.size() != length) return {};
    }
    Descriptor mean(length);
    const auto count = static_cast<double>(templates.size());
    for (std::size_t i = 0; i < length; ++i) {
        double sum = 0.0;
        for (const Descriptor& d : templates) sum += d[i];
        mean[i] = static_cast<float>(sum / count);
    }
    return mean;
}

// The vector is taken by value so sorting leaves the caller's data alone. An even count averages
// the two middle values. Callers must pass at least one value.
float median_of(std::vector<float> values) {
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    if (values.size() % 2 == 1) return values[middle];
    return (values[middle - 1] + values[middle]) * 0.5f;
}

float face_similarity(std::span<const float> descriptor, std::span<const Descriptor> templates) {
    return cosine_similarity(descriptor, mean_template(templates));
}

// Unusable templates are reported first. An empty burst and one longer than kMaxBurstFrames both
// give too_few_frames, as do fewer frames with descriptors than the required count, which is never
// below 1.
MatchCode decide_face_match(std::span<const Frame> frames, std::span<const Descriptor> templates,
                            const FaceConfig& config) {
    if (!templates_usable(templates)) return MatchCode::templates_unusable;
    if (frames.empty() || frames.size() > kMaxBurstFrames) return MatchCode::too_few_frames;
    const auto with_descriptor = static_cast<std::uint64_t>(
        std::count_if(frames.begin(), frames.end(), [](const Frame& f) { return f.has_descriptor(); }));
    const std::uint64_t required = std::max<std::uint64_t>(config.required_frames, 1);
    if (with_descriptor < required) return MatchCode::too_few_frames;

    const std::vector<float> scores = similarities(frames, mean_template(templates));
    MatchCode outcome = MatchCode::no_match;
    for (Run& run : split_runs(frames)) {
        flag_frames(run, frames.data(), scores, config.threshold);
        // required is at most the burst's size here.
        if (!matches_steadily(run, static_cast<std::size_t>(required))) continue;
        if (blink_seen(run, /*strict=*/true)) {
            // Outside strict mode a strict blink on its own accepts the run.
            if (!config.strict || turn_seen(run)) return MatchCode::accepted;
            if (outcome != MatchCode::no_blink && outcome != MatchCode::blink_by_other) {
                outcome = MatchCode::no_turn;
            }
        } else {
            // A run with no strict blink overwrites any earlier outcome, while no_turn never
            // replaces a blink failure already recorded.
            outcome = blink_seen(run, /*strict=*/false) ? MatchCode::blink_by_other : MatchCode::no_blink;
        }
    }
    return outcome;
}

}  // namespace kelvaris::face
