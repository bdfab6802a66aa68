/*
 * Runs decide_face_match over synthetic bursts and checks the MatchCode each one gets. The tests
 * cover template checks, frame-count limits, similarity to the templates, runs split by absent
 * frames, the bounds of a blink, whose blink it was, the strict head-turn check, and which run's
 * failure is reported. Builders assemble bursts with times in milliseconds, and run_cases checks a
 * table of named cases against one template set. The last two tests pin down the helpers the
 * decision uses: per-frame similarities, mean_template, median_of and face_similarity.
 */
#include "face/decision.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "face/face_samples.hpp"

namespace kelvaris::face {
namespace {

using samples::face_a;
using samples::face_b;

// Eye values for an open and a closed frame. With kOpen at 0.5 the closing bound in BlinkBounds is
// 0.375, so kClosed at 0.25 clears it easily.
constexpr float kOpen = 0.5f;
constexpr float kClosed = 0.25f;

// Frames of a synthetic burst: the enrolled face, a stranger's, eyes measured without a
// descriptor, and nobody at all.
Frame me(float t, float eye = kOpen, float yaw = 0.0f, float aspect = 1.0f) {
    // Frame fields run descriptor, eye, yaw, aspect, time, and every builder below keeps that
    // order.
    return {face_a(), eye, yaw, aspect, t};
}
Frame stranger(float t, float eye = kOpen, float yaw = 0.0f, float aspect = 1.0f) {
    return {face_b(), eye, yaw, aspect, t};
}
Frame eyes(float t, float eye = kOpen, float yaw = 0.0f, float aspect = 1.0f) {
    return {{}, eye, yaw, aspect, t};
}
Frame nobody(float t) {
    // An unknown eye and aspect with no descriptor make an absent frame;
    // RunsSplitAtTheThirdAbsentFrame shows that an unknown aspect alone is enough.
    return {{}, kUnknown, 0.0f, kUnknown, t};
}

using Burst = std::vector<Frame>;

// Parts are appended in order with their own timestamps unchanged, so a joined burst may restart
// its times at each part.
Burst join(std::initializer_list<Burst> parts) {
    Burst out;
    for (const Burst& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}

// Three open frames, a closed one, an open one: a blink by the enrolled face.
Burst blink(float t0 = 0.0f) {
    // Three open frames give the blink its baseline, and the reopen comes 100 ms after the close,
    // far inside the 1000 ms limit.
    return {me(t0), me(t0 + 100), me(t0 + 200), me(t0 + 300, kClosed), me(t0 + 400)};
}

// The default templates for run_cases are two samples of face_a; me() frames match them,
// stranger() frames do not.
const std::vector<Descriptor> kTemplates = {face_a(1), face_a(2)};

// FaceConfig fields are required frames, similarity threshold and strict liveness, the order
// FaceCheckTest reads back; standard leaves the head-turn check off.
FaceConfig standard(std::uint64_t required = 3) {
    return {required, 0.72f, false};
}
FaceConfig strict(std::uint64_t required = 3) {
    return {required, 0.72f, true};
}

struct Case {
    std::string name;
    Burst frames;
    FaceConfig config;
    MatchCode want;
};

// EXPECT_EQ rather than ASSERT lets every case run even after one fails, and the case name tags
// each failure.
void run_cases(const std::vector<Case>& cases, const std::vector<Descriptor>& templates = kTemplates) {
    for (const Case& c : cases) {
        EXPECT_EQ(decide_face_match(c.frames, templates, c.config), c.want) << c.name;
    }
}

// Returns the next representable float up or down, so a boundary case can sit one step past an
// inclusive bound.
float above(float value) {
    return std::nextafter(value, std::numeric_limits<float>::infinity());
}
float below(float value) {
    return std::nextafter(value, -std::numeric_limits<float>::infinity());
}

// Every unusable template set gives templates_unusable, even with an empty burst that would
// otherwise give too_few_frames, so templates are judged before frames. A set is refused when
// empty, when lengths differ, or when any template has under 128 or over 2048 values, is all zero,
// or holds a NaN.
TEST(FaceDecisionTest, TemplatesComeFirst) {
    const auto with = [](std::size_t size, float value) { return Descriptor(size, value); };
    Descriptor nan_inside = face_a();
    nan_inside[5] = kUnknown;
    const std::vector<std::vector<Descriptor>> unusable = {
        {},
        {with(127, 1.0f)},
        {with(2049, 1.0f)},
        {with(128, 0.0f)},
        {face_a(), with(128, 0.0f)},
        {face_a(0, 128), face_a(0, 256)},
        {nan_inside},
    };
    for (std::size_t i = 0; i < unusable.size(); ++i) {
        EXPECT_EQ(decide_face_match(blink(), unusable[i], standard()), MatchCode::templates_unusable) << i;
        EXPECT_EQ(decide_face_match({}, unusable[i], standard()), MatchCode::templates_unusable) << i;
    }
    EXPECT_EQ(decide_face_match(blink(), std::vector<Descriptor>{face_a(0, 2048)}, standard()),
              MatchCode::no_match);  // usable, but no frame has its length
}

// A burst of exactly kMaxBurstFrames is accepted, and one frame more gets too_few_frames, the same
// code as an empty burst.
TEST(FaceDecisionTest, FrameCounts) {
    // Pads a blink with matching open frames 100 ms apart until it holds kMaxBurstFrames.
    Burst longest = blink();
    while (longest.size() < kMaxBurstFrames) longest.push_back(me(longest.back().t + 100));
    Burst too_long = longest;
    too_long.push_back(me(too_long.back().t + 100));
    // Only frames with a descriptor count toward required_frames, and a required count of 0
    // behaves as 1, so a burst with no descriptor at all still fails.
    run_cases({
        {"no frame", {}, standard(), MatchCode::too_few_frames},
        {"240 frames", longest, standard(), MatchCode::accepted},
        {"241 frames", too_long, standard(), MatchCode::too_few_frames},
        {"three descriptors of three required",
         {me(0), me(100), eyes(200, kClosed), me(300), eyes(400)},
         standard(3),
         MatchCode::accepted},
        {"two descriptors of three required",
         {me(0), me(100), eyes(200), eyes(300, kClosed), eyes(400)},
         standard(3),
         MatchCode::too_few_frames},
        {"required 0 counts as 1: a blink with two descriptors",
         {me(0), eyes(100), eyes(200, kClosed), me(300)},
         standard(0),
         MatchCode::accepted},
        {"required 0 counts as 1: no descriptor at all",
         {eyes(0), eyes(100), eyes(200, kClosed), eyes(300)},
         standard(0),
         MatchCode::too_few_frames},
        {"required beyond the frames", blink(), standard(6), MatchCode::too_few_frames},
    });
}

TEST(FaceDecisionTest, SteadyMatching) {
    // This is the score of the very sample the me() frames carry. A threshold equal to it is
    // accepted and the next float up is not, so the comparison is inclusive.
    const float exact = face_similarity(face_a(), kTemplates);
    // Known flags 1,1,1 around an eyes-only closed frame, then strangers.
    const Burst three_matches = {me(0), me(100), eyes(200, kClosed), me(300)};
    const auto strangers = [](std::size_t n) {
        Burst out;
        for (std::size_t i = 0; i < n; ++i) out.push_back(stranger(400 + 100 * static_cast<float>(i)));
        return out;
    };
    // Eyes-only frames are not known frames: three matches among six known still pass, three among
    // seven do not, so at least half must match. The last two cases place four matches at the same
    // times and differ only in where the strangers fall, so the outcome depends on how the matches
    // sit among the known frames.
    run_cases({
        {"the enrolled face", blink(), standard(), MatchCode::accepted},
        {"a stranger's blink",
         {stranger(0), stranger(100), stranger(200), stranger(300, kClosed), stranger(400)},
         standard(),
         MatchCode::no_match},
        {"similarity exactly at the threshold", blink(), {3, exact, false}, MatchCode::accepted},
        {"similarity just below the threshold", blink(), {3, above(exact), false}, MatchCode::no_match},
        {"1,1,1,0,0,0: half match", join({three_matches, strangers(3)}), standard(3), MatchCode::accepted},
        {"1,1,1,0,0,0,0: fewer than half", join({three_matches, strangers(4)}), standard(3),
         MatchCode::no_match},
        {"matches spread wider than the window",
         {me(0), me(100, kOpen), stranger(150), eyes(200, kClosed), stranger(250), me(300), stranger(350),
          stranger(360), me(400)},
         standard(4),
         MatchCode::no_match},
        {"the same matches close enough together",
         {me(0), me(100, kOpen), stranger(150), eyes(200, kClosed), me(300), stranger(350), me(400),
          stranger(410), stranger(420)},
         standard(4),
         MatchCode::accepted},
    });
}

// Two absent frames in a row keep one run, and a third splits it, cutting the closed frame off
// from the open frames before it. A frame with eyes but an unknown aspect counts as absent. In the
// last case only one open frame precedes the close, because the absent frames give the baseline
// nothing.
TEST(FaceDecisionTest, RunsSplitAtTheThirdAbsentFrame) {
    run_cases({
        {"two absent frames keep one run",
         {me(0), me(100), nobody(200), nobody(300), me(400, kClosed), me(500)},
         standard(1),
         MatchCode::accepted},
        {"three absent frames split it",
         {me(0), me(100), nobody(200), nobody(300), nobody(350), me(400, kClosed), me(500)},
         standard(1),
         MatchCode::no_blink},
        {"eyes without a face shape are absent",
         {me(0), me(100), eyes(200, kOpen, 0, kUnknown), eyes(250, kOpen, 0, kUnknown),
          eyes(300, kOpen, 0, kUnknown), me(400, kClosed), me(500)},
         standard(1),
         MatchCode::no_blink},
        {"absent frames are not part of the run's baseline",
         {me(0), nobody(100), nobody(200), me(300, kClosed), me(400)},
         standard(1),
         MatchCode::no_blink},
    });
}

TEST(FaceDecisionTest, BlinkBounds) {
    // The closed eye must be at most 0.75 of the baseline: 0.375 with kOpen.
    const float closed = 0.75f * kOpen;
    // The reopened eye must be at least 0.85 of the baseline: 0.425 with kOpen.
    const float reopened = 0.85f * kOpen;
    // The closed frame's aspect may differ from the open frames' 1.0 by at most 6 % either way,
    // bound included.
    const float shape = 1.0f + 0.06f;
    // Builds three open frames, a closed frame at 300 ms with the given eye and aspect, then a
    // reopening at the given time and eye.
    const auto with_closed = [](float eye, float aspect = 1.0f, float reopen_t = 400.0f,
                                float reopen = kOpen) {
        return Burst{me(0), me(100), me(200), me(300, eye, 0, aspect), me(reopen_t, reopen)};
    };
    // The reopen must come within 1000 ms of the close at 300 ms: 1300 passes, 1300.1 fails. In
    // the last-five case the close at 0.375 and reopen at 0.5 need a baseline between 0.5 and
    // about 0.59. The last five open eyes (2, 2, 0.5, 0.5, 0.5) can give that; all six open frames
    // or their mean, 1.1, could not. A single open frame before the close, or no open eye at all,
    // yields no blink.
    run_cases({
        {"closed at exactly 0.75 of the baseline", with_closed(closed), standard(), MatchCode::accepted},
        {"closed just above 0.75 of the baseline", with_closed(above(closed)), standard(),
         MatchCode::no_blink},
        {"reopened exactly 1000 ms later", with_closed(kClosed, 1, 1300), standard(), MatchCode::accepted},
        {"reopened 1000.1 ms later", with_closed(kClosed, 1, 1300.1f), standard(), MatchCode::no_blink},
        {"reopened at exactly 0.85 of the baseline", with_closed(kClosed, 1, 400, reopened), standard(),
         MatchCode::accepted},
        {"reopened just below 0.85 of the baseline", with_closed(kClosed, 1, 400, below(reopened)),
         standard(), MatchCode::no_blink},
        {"shape 5 % wider", with_closed(kClosed, 1.05f), standard(), MatchCode::accepted},
        {"shape 5 % narrower", with_closed(kClosed, 0.95f), standard(), MatchCode::accepted},
        {"shape exactly 6 % wider", with_closed(kClosed, shape), standard(), MatchCode::accepted},
        {"shape just over 6 % wider", with_closed(kClosed, above(shape)), standard(), MatchCode::no_blink},
        {"shape 7 % wider", with_closed(kClosed, 1.07f), standard(), MatchCode::no_blink},
        {"shape 7 % narrower", with_closed(kClosed, 0.93f), standard(), MatchCode::no_blink},
        {"closed frame without a shape", with_closed(kClosed, kUnknown), standard(), MatchCode::no_blink},
        {"one open frame before is too few",
         {me(0), me(100, kClosed), me(200), me(300)},
         standard(),
         MatchCode::no_blink},
        {"the baseline is the last five open frames",
         {me(0, 2.0f), me(100, 2.0f), me(200, 2.0f), me(300), me(400), me(500), me(600, 0.375f), me(700)},
         standard(),
         MatchCode::accepted},
        {"no baseline without an open eye",
         {me(0, 0), me(100, 0), me(200, 0), me(300, 0)},
         standard(),
         MatchCode::no_blink},
    });
}

// A blink whose frames lack a descriptor is attributed to nearby known faces.
TEST(FaceDecisionTest, WhoseBlinkItWas) {
    const Burst matched = {me(0), me(100), me(200)};
    // With only eyes-only frames between the last match and the close, the blink is owned by
    // nobody. With a stranger as the last face before the close, it is blink_by_other.
    const Burst unknown_before = {eyes(300), eyes(400), eyes(500), eyes(600), eyes(700)};
    const Burst one_stranger_before = {eyes(300), eyes(400), eyes(500), eyes(600), stranger(700)};
    // An eyes-only reopen takes its owner from the next known face within 1000 ms of the close:
    // 900 ms is accepted, 1001 ms gives no_blink. A stranger with open eyes after the close, or
    // reopening as a stranger, gives blink_by_other. A stranger whose eyes are still closed does
    // not count against the blink.
    run_cases({
        {"every frame before it had no descriptor",
         join({matched, unknown_before, {eyes(800, kClosed), me(900)}}), standard(), MatchCode::no_blink},
        {"a stranger's face before it", join({matched, one_stranger_before, {eyes(800, kClosed), me(900)}}),
         standard(), MatchCode::blink_by_other},
        {"reopened eyes only, then the face",
         {me(0), me(100), me(200), me(300, kClosed), eyes(400), me(500, kClosed)},
         standard(),
         MatchCode::accepted},
        {"reopened eyes only, the face 900 ms after closing",
         {me(0), me(100), me(200), me(300, kClosed), eyes(400), me(1200, kClosed)},
         standard(),
         MatchCode::accepted},
        {"reopened eyes only, the face 1001 ms after closing",
         {me(0), me(100), me(200), me(300, kClosed), eyes(400), me(1301, kClosed)},
         standard(),
         MatchCode::no_blink},
        {"reopened eyes only, then a stranger",
         {me(0), me(100), me(200), me(300, kClosed), eyes(400), stranger(500, kClosed)},
         standard(),
         MatchCode::blink_by_other},
        {"reopened eyes only, nothing known after",
         {me(0), me(100), me(200), me(300, kClosed), eyes(400)},
         standard(),
         MatchCode::no_blink},
        {"a stranger with open eyes between",
         {me(0), me(100), me(200), me(300, kClosed), stranger(350), eyes(400), me(500, kClosed)},
         standard(),
         MatchCode::blink_by_other},
        {"a stranger with closed eyes between",
         {me(0), me(100), me(200), me(300, kClosed), stranger(350, kClosed), eyes(400), me(500, kClosed)},
         standard(),
         MatchCode::accepted},
        {"reopened as a stranger",
         {me(0), me(100), me(200), me(300, kClosed), stranger(400), me(500, kClosed)},
         standard(),
         MatchCode::blink_by_other},
    });
}

TEST(FaceDecisionTest, StrictLivenessAsksForAHeadTurn) {
    // Appends three open frames at 500–700 ms with the given face builder and yaw after a blink.
    const auto turn = [](Frame (*who)(float, float, float, float), float yaw) {
        return Burst{who(500, kOpen, yaw, 1), who(600, kOpen, yaw, 1), who(700, kOpen, yaw, 1)};
    };
    // Evenly spaced frames, a blink, and one frame turned by 0.8 between frontal ones.
    const auto paced = [](float gap) {
        Burst out;
        const float eye[] = {kOpen, kOpen, kOpen, kClosed, kOpen, kOpen, kOpen};
        const float yaw[] = {0, 0, 0, 0, 0, 0.8f, 0};
        for (std::size_t i = 0; i < 7; ++i) out.push_back(me(gap * static_cast<float>(i), eye[i], yaw[i], 1));
        return out;
    };
    // The turn must show in matching frames; an eyes-only frame counts only when matches surround
    // it. Yaw beyond pi/2 is refused, and a 0.6 swing from 0.2 to 0.8 still fails, so frames near
    // yaw 0 are needed as well as turned ones. The paced cases differ only by 150 versus 149 ms
    // spacing, which equals the median gap when spacing is even. That one step alone turns
    // accepted into no_turn.
    run_cases({
        {"blink and turn", join({blink(), turn(me, 0.6f)}), strict(), MatchCode::accepted},
        {"blink and turn the other way", join({blink(), turn(me, -0.6f)}), strict(), MatchCode::accepted},
        {"blink without a turn", join({blink(), turn(me, 0.0f)}), strict(), MatchCode::no_turn},
        {"without a turn, standard", join({blink(), turn(me, 0.0f)}), standard(), MatchCode::accepted},
        {"turned only while not matching", join({blink(), turn(stranger, 0.6f)}), strict(),
         MatchCode::no_turn},
        {"turned only in frames without a descriptor",
         join({blink(), {eyes(500, kOpen, 0.6f), eyes(600, kOpen, 0.6f), eyes(700, kOpen, 0.6f), me(800)}}),
         strict(), MatchCode::no_turn},
        {"turned too far to be a yaw", join({blink(), turn(me, 1.6f)}), strict(), MatchCode::no_turn},
        {"turned to exactly pi/2", join({blink(), turn(me, 1.5707964f)}), strict(), MatchCode::accepted},
        {"turned only a little", join({blink(), turn(me, 0.5f)}), strict(), MatchCode::no_turn},
        {"eyes only between two matches is trusted",
         join({blink(), {me(500, kOpen, 0.6f), eyes(600, kOpen, 0.6f), me(700, kOpen, 0.6f)}}), strict(),
         MatchCode::accepted},
        {"eyes only before a stranger is not",
         join({blink(), {me(500, kOpen, 0.6f), eyes(600, kOpen, 0.6f), stranger(700, kOpen, 0.6f)}}),
         strict(), MatchCode::no_turn},
        {"never frontal",
         {me(0, kOpen, 0.2f), me(100, kOpen, 0.2f), me(200, kOpen, 0.2f), me(300, kClosed, 0.2f),
          me(400, kOpen, 0.2f), me(500, kOpen, 0.8f), me(600, kOpen, 0.8f), me(700, kOpen, 0.8f)},
         strict(),
         MatchCode::no_turn},
        {"groups swing by exactly 0.45",
         join({blink(), {me(500, kOpen, 0.45f), me(600, kOpen, 0.6f), me(700, kOpen, 0.45f)}}), strict(),
         MatchCode::accepted},
        {"groups swing by 0.42 only",
         join({blink(), {me(500, kOpen, 0.42f), me(600, kOpen, 0.6f), me(700, kOpen, 0.42f)}}), strict(),
         MatchCode::no_turn},
        {"median gap 150 ms: groups of 2, spread 0.4", paced(150), strict(), MatchCode::accepted},
        {"median gap 149 ms: groups of 3, spread 0.45", paced(149), strict(), MatchCode::no_turn},
    });
}

TEST(FaceDecisionTest, TheLastRunDecidesBetweenItsFailures) {
    // Three absent frames split the burst into separate runs; every part restarts its times at 0.
    const Burst gap = {nobody(0), nobody(0), nobody(0)};
    const Burst no_blink = {me(0), me(100), me(200), me(300)};
    const Burst no_turn = blink();
    // The stranger at 600 ms is the last face before the eyes-only close, making this run
    // blink_by_other as in WhoseBlinkItWas.
    const Burst by_other = {me(0),     me(100),       eyes(200),          eyes(300), eyes(400),
                            eyes(500), stranger(600), eyes(700, kClosed), me(800)};
    const Burst no_match = {stranger(0), stranger(100), stranger(200), stranger(300, kClosed), stranger(400)};
    const Burst turned = join({blink(), {me(500, kOpen, 0.6f), me(600, kOpen, 0.6f), me(700, kOpen, 0.6f)}});
    // An accepted run wins wherever it falls, and no_turn gives way to no_blink or blink_by_other
    // in either order. Between no_blink and blink_by_other, the later run's code is reported.
    // no_blink before a no-match run still reports no_blink.
    run_cases({
        {"no turn, then no blink", join({no_turn, gap, no_blink}), strict(), MatchCode::no_blink},
        {"no blink, then no turn", join({no_blink, gap, no_turn}), strict(), MatchCode::no_blink},
        {"by another, then no turn", join({by_other, gap, no_turn}), strict(), MatchCode::blink_by_other},
        {"no blink, then by another", join({no_blink, gap, by_other}), strict(), MatchCode::blink_by_other},
        {"by another, then no blink", join({by_other, gap, no_blink}), strict(), MatchCode::no_blink},
        {"no blink, then no match", join({no_blink, gap, no_match}), strict(), MatchCode::no_blink},
        {"no match, then accepted", join({no_match, gap, turned}), strict(), MatchCode::accepted},
        {"no turn, then accepted", join({no_turn, gap, turned}), strict(), MatchCode::accepted},
    });
}

// The decision scores frames several at a time; each score must still be the one
// cosine_similarity gives, to the bit, wherever the frame falls in a group.
TEST(FaceDecisionTest, SimilaritiesAreCosinesToTheBit) {
    const Descriptor mean = mean_template(kTemplates);
    Descriptor with_nan = face_b(3);
    with_nan[9] = kUnknown;
    Descriptor with_inf = face_a(2);
    with_inf[0] = std::numeric_limits<float>::infinity();
    // Odd inputs sit among ordinary samples: a longer descriptor, an empty one, an all-zero one, a
    // NaN and an infinity.
    const std::vector<Descriptor> pool = {face_a(0), face_b(1), face_a(3, 256), {},
                                          face_a(4), with_nan,  face_b(2),      Descriptor(128, 0),
                                          with_inf,  face_a(7), face_b(8)};
    // Every prefix length from 0 to the whole pool is scored, so the last frames fall sometimes in
    // a full group and sometimes in a shorter tail.
    for (std::size_t n = 0; n <= pool.size(); ++n) {
        Burst frames;
        for (std::size_t i = 0; i < n; ++i) frames.push_back({pool[i], kOpen, 0, 1, 0});
        const std::vector<float> scores = similarities(frames, mean);
        ASSERT_EQ(scores.size(), n);
        for (std::size_t i = 0; i < n; ++i) {
            // An empty descriptor is expected to score 0 without calling cosine_similarity; every
            // other frame must give exactly its cosine.
            const float want = pool[i].empty() ? 0.0f : cosine_similarity(pool[i], mean);
            // Comparing bit patterns makes NaN equal NaN and tells -0 from +0, which float
            // equality would not.
            EXPECT_EQ(std::bit_cast<std::uint32_t>(scores[i]), std::bit_cast<std::uint32_t>(want))
                << "frame " << i << " of " << n;
        }
    }
}

TEST(FaceDecisionTest, Helpers) {
    const float nan = kUnknown;
    const float inf = std::numeric_limits<float>::infinity();
    const struct {
        const char* name;
        Descriptor a;
        Descriptor b;
        float want;
    } cosines[] = {
        {"same direction", {1, 2, 3}, {2, 4, 6}, 1.0f},
        {"opposite", {1, 0}, {-3, 0}, -1.0f},
        {"orthogonal", {1, 1}, {1, -1}, 0.0f},
        {"45 degrees", {1, 0}, {1, 1}, static_cast<float>(1.0 / std::sqrt(2.0))},
        {"lengths differ", {1, 2}, {1, 2, 3}, 0.0f},
        {"empty", {}, {}, 0.0f},
        {"a zero norm", {0, 0}, {1, 1}, 0.0f},
        {"a NaN", {1, nan}, {1, 1}, 0.0f},
        {"an infinity", {1, 1}, {inf, 1}, 0.0f},
        {"squares beyond the float range", {3e38f, 3e38f}, {3e38f, 3e38f}, 1.0f},
    };
    // A length mismatch, an empty pair, a zero norm, a NaN or an infinity all give 0. In the last
    // case 3e38 squared is beyond the float range, yet the expected cosine is still 1.
    for (const auto& c : cosines) EXPECT_EQ(cosine_similarity(c.a, c.b), c.want) << c.name;

    // The mean is taken value by value: (1 + 2 + 4) / 3 = 7/3 and (2 + 3 + 5) / 3 = 10/3.
    EXPECT_EQ(mean_template(std::vector<Descriptor>{{1, 2}, {2, 3}, {4, 5}}),
              (Descriptor{7.0f / 3.0f, 10.0f / 3.0f}));
    // Two values of 3e38 average to 3e38 even though their float sum would overflow.
    EXPECT_EQ(mean_template(std::vector<Descriptor>{{3e38f}, {3e38f}}), (Descriptor{3e38f}));
    // An empty set and templates of differing length both give an empty mean.
    EXPECT_TRUE(mean_template(std::vector<Descriptor>{}).empty());
    EXPECT_TRUE(mean_template(std::vector<Descriptor>{{1, 2}, {1}}).empty());

    // An odd count gives the middle value after sorting; an even count gives the mean of the two
    // middle ones, so 1, 2, 3, 4 gives 2.5.
    EXPECT_EQ(median_of({3.0f}), 3.0f);
    EXPECT_EQ(median_of({5.0f, 1.0f, 3.0f}), 3.0f);
    EXPECT_EQ(median_of({4.0f, 1.0f, 2.0f, 3.0f}), 2.5f);
    EXPECT_EQ(median_of({-1.0f, 1.0f}), 0.0f);

    // {1,1} and {1,-1} average to {1,0}, whose cosine with the probe is 1, whereas each template
    // alone would give about 0.707.
    EXPECT_EQ(face_similarity(Descriptor{1, 0}, std::vector<Descriptor>{{1, 1}, {1, -1}}), 1.0f);
    EXPECT_EQ(face_similarity(Descriptor{1, 0, 0}, std::vector<Descriptor>{{1, 1}}), 0.0f);
}

}  // namespace
}  // namespace kelvaris::face
