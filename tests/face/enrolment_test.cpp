/*
 * Tests consolidate_face_samples, which turns enrolment samples into the stored templates text.
 * Only usable samples count: fewer than 4 of them is refused, and so are more than
 * kMaxEnrolmentSamples inputs counted before any are dropped. Samples of one face are kept, in
 * capture order and at most twelve, when they outnumber the rest; each kept sample is scaled to
 * norm one. Expected text is built by scaling the wanted samples with next_usable_sample and
 * passing them to templates_text. kept() reads the result back with read_templates_text, so both
 * directions are checked.
 */
#include "face/enrolment.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "face/face_samples.hpp"
#include "face/templates.hpp"

namespace kelvaris::face {
namespace {

using samples::face_a;
using samples::face_b;

// Mixed lengths and two faces splitting the samples both produce this one message.
constexpr std::string_view kDisagreed =
    "the face samples did not agree; try again in even light, alone in front of the camera";

// Collects samples first to first + count - 1 of one face, each 128 values long.
std::vector<Descriptor> faces(Descriptor (*face)(std::size_t, std::size_t), std::size_t count,
                              std::size_t first = 0) {
    std::vector<Descriptor> out;
    for (std::size_t k = first; k < first + count; ++k) out.push_back(face(k, 128));
    return out;
}

std::vector<Descriptor> join(std::vector<Descriptor> a, const std::vector<Descriptor>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The templates a consolidation kept, read back from its text.
std::vector<Descriptor> kept(const Enrolment& enrolment) {
    return read_templates_text(enrolment.text).templates;
}

std::vector<Descriptor> scaled(const std::vector<Descriptor>& descriptors) {
    std::vector<Descriptor> out;
    // next_usable_sample consumes rest from the front, skipping unusable samples, and returns
    // nothing once none is left.
    std::span<const Descriptor> rest = descriptors;
    while (auto sample = next_usable_sample(rest)) out.push_back(std::move(*sample));
    return out;
}

TEST(EnrolmentTest, RefusesTooFewOrDisagreeingSamples) {
    // Empty, 127 values, all zero and 2049 values are each unusable, so these never count toward
    // the four needed.
    const std::vector<Descriptor> unusable = {
        {}, Descriptor(127, 1), Descriptor(128, 0), Descriptor(2049, 1)};
    const struct {
        const char* name;
        std::vector<Descriptor> samples;
        std::string error;
    } cases[] = {
        {"none", {}, "only 0 usable face samples; need 4"},
        {"three usable among unusable ones", join(faces(face_a, 3), unusable),
         "only 3 usable face samples; need 4"},
        {"only unusable ones", unusable, "only 0 usable face samples; need 4"},
        {"mixed lengths", join(faces(face_a, 4), {face_a(5, 512)}), std::string(kDisagreed)},
        {"two faces, four each", join(faces(face_a, 4), faces(face_b, 4)), std::string(kDisagreed)},
        {"three and three", join(faces(face_a, 3), faces(face_b, 3)), std::string(kDisagreed)},
        {"one more than a page may send", faces(face_a, kMaxEnrolmentSamples + 1),
         "too many face samples: 65 (at most 64)"},
        {"unusable ones count too",
         join(faces(face_a, 4), std::vector<Descriptor>(kMaxEnrolmentSamples, Descriptor{})),
         "too many face samples: 68 (at most 64)"},
    };
    for (const auto& c : cases) {
        auto result = consolidate_face_samples(c.samples);
        // The count limit uses the raw input: four good samples plus 64 empty ones is reported as
        // 68.
        ASSERT_FALSE(result) << c.name;
        EXPECT_EQ(result.error(), c.error) << c.name;
    }
}

TEST(EnrolmentTest, KeepsTheAgreeingSamplesInCaptureOrder) {
    const std::vector<Descriptor> unusable = {Descriptor(128, 0), {1, 2}};
    const std::vector<Descriptor> five_three = join(faces(face_a, 5), faces(face_b, 3));
    const std::vector<Descriptor> three_five = join(faces(face_b, 3), faces(face_a, 5));
    const std::vector<Descriptor> twenty = faces(face_a, 20);
    const std::vector<Descriptor> interleaved = {face_a(0), face_b(0), face_a(1), face_a(2),
                                                 face_b(1), face_a(3), face_a(4)};
    const struct {
        const char* name;
        std::vector<Descriptor> samples;
        std::vector<Descriptor> want;  // before scaling
    } cases[] = {
        {"four alike", faces(face_a, 4), faces(face_a, 4)},
        {"five of one face and three of another", five_three, faces(face_a, 5)},
        {"three of another face first", three_five, faces(face_a, 5)},
        {"another face in between", interleaved, {face_a(0), face_a(1), face_a(2), face_a(3), face_a(4)}},
        {"twenty alike: the first twelve", twenty, faces(face_a, 12)},
        {"as many as a page may send", faces(face_a, kMaxEnrolmentSamples), faces(face_a, 12)},
        {"unusable ones skipped", join(unusable, join(faces(face_a, 2), join(unusable, faces(face_a, 2, 2)))),
         faces(face_a, 4)},
        {"2048 values",
         {face_a(0, 2048), face_a(1, 2048), face_a(2, 2048), face_a(3, 2048)},
         {face_a(0, 2048), face_a(1, 2048), face_a(2, 2048), face_a(3, 2048)}},
    };
    // Four face_b samples among eight do not stop five face_a samples from being kept. Only the
    // first twelve of twenty alike are kept, and 2048-value samples are accepted.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto result = consolidate_face_samples(c.samples);
        ASSERT_TRUE(result) << result.error();
        EXPECT_EQ(result->count, c.want.size());
        EXPECT_EQ(result->text, templates_text(scaled(c.want)));
        EXPECT_EQ(kept(*result), scaled(c.want));
    }
}

TEST(EnrolmentTest, ScalesEachKeptSampleToNormOne) {
    Descriptor three_four(128, 0.0f);
    three_four[0] = 3.0f;
    three_four[1] = -4.0f;
    // The leading all-zero sample is skipped, and 3, -4 has norm 5, so it scales to 0.6, -0.8.
    std::vector<Descriptor> input = {Descriptor(128, 0), three_four};
    std::span<const Descriptor> rest = input;
    auto first = next_usable_sample(rest);
    ASSERT_TRUE(first);
    EXPECT_TRUE(rest.empty());
    EXPECT_EQ((*first)[0], 0.6f);
    EXPECT_EQ((*first)[1], -0.8f);
    EXPECT_EQ((*first)[2], 0.0f);
    EXPECT_FALSE(next_usable_sample(rest));

    // Both constant-valued extremes are kept with the six face_a samples, giving 8, and still
    // scale to norm one within 1e-6.
    auto result =
        consolidate_face_samples(join(faces(face_a, 6), {Descriptor(128, 1e30f), Descriptor(128, 1e-30f)}));
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->count, 8u);
    for (const Descriptor& t : kept(*result)) {
        // The check sums in double so its own arithmetic stays well inside the 1e-6 tolerance.
        double squares = 0.0;
        for (const float v : t) squares += static_cast<double>(v) * v;
        EXPECT_NEAR(std::sqrt(squares), 1.0, 1e-6);
    }
}

}  // namespace
}  // namespace kelvaris::face
