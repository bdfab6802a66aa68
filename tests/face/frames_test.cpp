/*
 * Tests for the frame reader parse_frames_arg and the descriptor list readers: each case builds
 * JSON, reads it, and checks either the frames read, compared field by field with expect_same, or
 * the exact error text. A frame comes either as an object with named keys or as an array of up to
 * five values in the order descriptor, eyeRatio, yaw, aspect, t, and a missing or null value takes
 * its default. One bad frame refuses the whole burst. Two tests first pass a full page message
 * through shell::read_bridge_message, so the limits and duplicate keys are checked on the path a
 * real message takes.
 */
#include "face/frames.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "shell/page_protocol.hpp"

namespace kelvaris::face {
namespace {

using Json = nlohmann::json;

// The reader turns numbers beyond the float range into infinities rather than refusing them, so
// cases expect this value.
constexpr float kInf = std::numeric_limits<float>::infinity();

// Compares as the decision reads a frame: NaN equals NaN.
void expect_same(const Frame& got, const Frame& want) {
    // NaN never equals itself, so a plain == would fail every case where eye_ratio or aspect keeps
    // its unknown default; two NaNs count as the same here.
    const auto same = [](float a, float b) { return (std::isnan(a) && std::isnan(b)) || a == b; };
    EXPECT_EQ(got.descriptor, want.descriptor);
    EXPECT_TRUE(same(got.eye_ratio, want.eye_ratio)) << got.eye_ratio;
    EXPECT_TRUE(same(got.yaw, want.yaw)) << got.yaw;
    EXPECT_TRUE(same(got.aspect, want.aspect)) << got.aspect;
    EXPECT_TRUE(same(got.t, want.t)) << got.t;
}

// The arguments follow Frame's member order, which is also the positional order of the array form:
// [[], 0.5, 0.25, 2, 40] reads as frame({}, 0.5, 0.25, 2, 40).
Frame frame(Descriptor d, float eye, float yaw, float aspect, float t) {
    return Frame{std::move(d), eye, yaw, aspect, t};
}

struct ReadCase {
    const char* name;
    // Only one frame's JSON text; the loop wraps it in a one-element list, because
    // parse_frames_arg reads the whole frames list.
    const char* element;  // one element of `frames`
    Frame want;
};

TEST(FramesTest, ReadsEachFormWithItsDefaults) {
    // Defaults as the cases show them: empty descriptor, unknown eye ratio and aspect, yaw and t
    // of 0, with null treated as missing. An infinite yaw or t falls back to 0, while an infinite
    // eye ratio or aspect is kept. Numbers round to the nearest float: 16777217 becomes 16777216,
    // and 1e-50 and 1e-46 become 0.
    const float nan = kUnknown;
    const ReadCase cases[] = {
        {"empty object", "{}", frame({}, nan, 0, nan, 0)},
        {"null yaw and eye ratio", R"({"yaw":null,"eyeRatio":null})", frame({}, nan, 0, nan, 0)},
        {"null aspect and t", R"({"aspect":null,"t":null})", frame({}, nan, 0, nan, 0)},
        {"every key", R"({"t":12.5,"aspect":1.25,"yaw":-0.5,"eyeRatio":0.25,"descriptor":[1,-2]})",
         frame({1, -2}, 0.25f, -0.5f, 1.25f, 12.5f)},
        {"other keys ignored", R"({"box":[1,2],"pitch":"up","t":3})", frame({}, nan, 0, nan, 3)},
        {"empty descriptor", R"({"descriptor":[]})", frame({}, nan, 0, nan, 0)},
        {"array with two values", "[[0.1, 0.2], 0.3]", frame({0.1f, 0.2f}, 0.3f, 0, nan, 0)},
        {"array with five values", "[[], 0.5, 0.25, 2, 40]", frame({}, 0.5f, 0.25f, 2, 40)},
        {"empty array", "[]", frame({}, nan, 0, nan, 0)},
        {"array with nulls", "[[], null, null, null, null]", frame({}, nan, 0, nan, 0)},
        {"numbers to floats", R"({"descriptor":[1e-50, 16777217, -3, 0.1], "t":1e-46})",
         frame({0.0f, 16777216.0f, -3.0f, 0.1f}, nan, 0, nan, 0)},
        {"beyond the float range is infinite",
         R"({"descriptor":[1e39,-1e39],"eyeRatio":1e39,"aspect":-1e39})",
         frame({kInf, -kInf}, kInf, 0, -kInf, 0)},
        {"an infinite yaw or t is 0", R"({"yaw":1e39,"t":-1e39})", frame({}, nan, 0, nan, 0)},
        {"whole numbers beyond 64 bits", R"({"descriptor":[18446744073709551615, -9223372036854775808]})",
         frame({1.8446744e19f, -9.223372e18f}, nan, 0, nan, 0)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto read = parse_frames_arg(Json::array({Json::parse(c.element)}));
        ASSERT_TRUE(read) << read.error();
        ASSERT_EQ(read->size(), 1u);
        expect_same(read->front(), c.want);
    }
}

// A frame counts as present with any descriptor, even [0], or with an eye ratio and an aspect
// together; one of them alone is not enough, and an eye ratio read as infinite does not count.
TEST(FramesTest, PresenceNeedsADescriptorOrBothEyeAndShape) {
    const struct {
        const char* element;
        bool present;
    } cases[] = {
        {"{}", false},
        {R"({"descriptor":[0]})", true},
        {R"({"eyeRatio":0.3})", false},
        {R"({"aspect":1})", false},
        {R"({"eyeRatio":0.3,"aspect":1})", true},
        {R"({"eyeRatio":1e39,"aspect":1})", false},
    };
    for (const auto& c : cases) {
        auto read = parse_frames_arg(Json::array({Json::parse(c.element)}));
        ASSERT_TRUE(read) << c.element;
        EXPECT_EQ(read->front().present(), c.present) << c.element;
    }
}

// Errors name the first bad frame by its 0-based index and give no partial list. A descriptor must
// be a list that holds only numbers, and any other value for the scalar keys is refused by name,
// in both the object and the array form.
TEST(FramesTest, RefusesTheWholeBurstForOneBadFrame) {
    const struct {
        const char* frames;
        const char* error;
    } cases[] = {
        {"{}", "expected a list of frames"},
        {"null", "expected a list of frames"},
        {R"("frames")", "expected a list of frames"},
        {"[{}, [[], 1, 2, 3, 4, 5]]", "frame 1: 6 values, at most 5"},
        {"[3]", "frame 0: neither an object nor an array"},
        {"[null]", "frame 0: neither an object nor an array"},
        {R"([{"descriptor":null}])", "frame 0: descriptor: expected a list of numbers"},
        {"[[null]]", "frame 0: descriptor: expected a list of numbers"},
        {R"([{"descriptor":{"0":1}}])", "frame 0: descriptor: expected a list of numbers"},
        {R"([{"descriptor":[1,"2"]}])", "frame 0: descriptor: expected a list of numbers"},
        {R"([{"descriptor":[1,null]}])", "frame 0: descriptor: expected a list of numbers"},
        {R"([{"eyeRatio":"0.3"}])", "frame 0: eyeRatio is not a number"},
        {R"([{}, {}, {"yaw":true}])", "frame 2: yaw is not a number"},
        {R"([[[], 0.3, 0, [1]]])", "frame 0: aspect is not a number"},
        {R"([{"t":{}}])", "frame 0: t is not a number"},
    };
    for (const auto& c : cases) {
        auto read = parse_frames_arg(Json::parse(c.frames));
        ASSERT_FALSE(read) << c.frames;
        EXPECT_EQ(read.error(), c.error) << c.frames;
    }
}

// The limits are 240 frames and 2048 descriptor values: a count exactly at a limit is read, one
// more is refused. The descriptor limit applies to the object and the array form alike.
TEST(FramesTest, ReadsUpToABurstOfFramesWithDescriptorsOfTheGreatestLength) {
    auto none = parse_frames_arg(Json::array());
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());
    // 240 empty objects, each a valid frame with every default.
    auto most = parse_frames_arg(Json(std::vector<Json>(kMaxBurstFrames, Json::object())));
    ASSERT_TRUE(most);
    EXPECT_EQ(most->size(), kMaxBurstFrames);
    auto widest = parse_frames_arg(Json::array({{{"descriptor", Descriptor(kMaxDescriptorValues, 0.5f)}}}));
    ASSERT_TRUE(widest);
    EXPECT_EQ(widest->front().descriptor.size(), kMaxDescriptorValues);

    const struct {
        Json frames;
        const char* error;
    } cases[] = {
        {Json(std::vector<Json>(kMaxBurstFrames + 1, Json::object())), "241 frames, at most 240"},
        // Counted before any frame is read: the bad frame in it is never looked at.
        {Json(std::vector<Json>(kMaxBurstFrames + 1, nullptr)), "241 frames, at most 240"},
        {Json::array({Json::object(), {{"descriptor", Descriptor(kMaxDescriptorValues + 1, 0.5f)}}}),
         "frame 1: descriptor: 2049 values, at most 2048"},
        {Json::array({Json::array({Descriptor(kMaxDescriptorValues + 1, 0.5f)})}),
         "frame 0: descriptor: 2049 values, at most 2048"},
    };
    for (const auto& c : cases) {
        auto read = parse_frames_arg(c.frames);
        ASSERT_FALSE(read) << c.error;
        EXPECT_EQ(read.error(), c.error);
    }
}

// The largest message a page sends, verify_face with a whole burst of frames whose descriptors
// have the greatest length, fits what the shell reads of a message.
TEST(FramesTest, TheLargestBurstMessageIsReadWhole) {
    // Builds the largest message a page sends: 240 frames, each with 2048 values of "0.5" and t
    // rising by 66 per frame.
    std::string descriptor = "[";
    for (std::size_t i = 0; i < kMaxDescriptorValues; ++i) descriptor += i == 0 ? "0.5" : ",0.5";
    descriptor += "]";
    std::string message = R"({"key":"k","cmd":"verify_face","args":{"id":"ch-1","frames":[)";
    for (std::size_t i = 0; i < kMaxBurstFrames; ++i) {
        if (i > 0) message += ",";
        message += R"({"descriptor":)" + descriptor + R"(,"eyeRatio":0.3,"yaw":0,"aspect":1.2,"t":)" +
                   std::to_string(i * 66) + "}";
    }
    message += "]}}";
    // The size is checked first, so that a burst too large for kMaxBridgeMessage fails here with
    // the size instead of as a read error.
    ASSERT_LE(message.size(), shell::kMaxBridgeMessage);
    // "k" matches the key the message carries.
    auto read = shell::read_bridge_message(message, "k");
    ASSERT_TRUE(read) << read.error();
    // The frames reach the reader as the message's args["frames"], as they do for a page's
    // verify_face.
    auto frames = parse_frames_arg(read->args["frames"]);
    ASSERT_TRUE(frames) << frames.error();
    EXPECT_EQ(frames->size(), kMaxBurstFrames);
    EXPECT_EQ(frames->back().descriptor.size(), kMaxDescriptorValues);
}

// A key given twice in a frame never reaches the reader: the page's whole message is refused.
TEST(FramesTest, AKeyGivenTwiceRefusesThePagesMessage) {
    // The frame gives "t" twice; the bridge's JSON reading refuses the message, so
    // parse_frames_arg never gets to choose either value.
    const std::string message =
        R"({"key":"k","cmd":"verify_face","args":{"id":"ch-1","frames":[{"t":1,"eyeRatio":0.3,"t":2}]}})";
    auto read = shell::read_bridge_message(message, "k");
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error(), R"(the message is not JSON: duplicate key "t")");
}

TEST(FramesTest, ReadsDescriptorLists) {
    // A single descriptor list keeps 1e39 as infinity; usability is not checked at this stage.
    auto one = parse_descriptor_arg(Json::parse("[0.5, 2, 1e39]"));
    ASSERT_TRUE(one);
    EXPECT_EQ(*one, (Descriptor{0.5f, 2.0f, kInf}));
    // An empty inner list is accepted; only the list shape and the number types are checked.
    auto many = parse_descriptors_arg(Json::parse("[[1], [], [2, 3]]"));
    ASSERT_TRUE(many);
    EXPECT_EQ(*many, (std::vector<Descriptor>{{1}, {}, {2, 3}}));

    const struct {
        const char* value;
        const char* error;
    } bad[] = {
        {"null", "expected a list of lists of numbers"},
        {"[1, 2]", "item 0: expected a list of numbers"},
        {"[[1], null]", "item 1: expected a list of numbers"},
        {R"([[1], [true]])", "item 1: expected a list of numbers"},
    };
    for (const auto& c : bad) {
        auto read = parse_descriptors_arg(Json::parse(c.value));
        ASSERT_FALSE(read) << c.value;
        EXPECT_EQ(read.error(), c.error) << c.value;
    }
    // An object is refused even when empty.
    EXPECT_FALSE(parse_descriptor_arg(Json::parse("{}")));
}

}  // namespace
}  // namespace kelvaris::face
