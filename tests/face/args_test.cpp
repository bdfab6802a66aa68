/*
 * Checks how the face commands' arguments decode through the dispatcher's shared decoder. Each
 * case pairs an "id" text key with one face argument and decodes them as a command with those keys
 * would. A bad frames, descriptor or descriptors value gives the dispatcher's "invalid args" text,
 * naming the command, the key and, where there is one, the first bad frame or item counted from 0.
 * Good values decode, and numbers beyond float range become infinities.
 */
#include <gtest/gtest.h>

#include <array>
#include <limits>
#include <string>
#include <tuple>

#include "face/commands.hpp"

namespace kelvaris::face {
namespace {

using commands::Json;

// Decodes {"id", then the face argument} as a command with those keys would.
template <class Arg>
Expected<std::tuple<std::string, Arg>, std::string> decode(const char* command, const char* key,
                                                           const char* args) {
    // The keys pair with the tuple's types in order: "id" decodes as std::string and `key` as Arg.
    const std::array<std::string, 2> keys = {"id", key};
    return commands::detail::decode_args<std::string, Arg>(command, keys, Json::parse(args));
}

// A missing key gets the "missing required key" form rather than "invalid args". An array-form
// frame of 6 values is refused because that form holds at most 5. A numeric id fails on `id` even
// when frames is a valid empty list.
TEST(FaceArgsTest, ABadFaceArgumentIsTheDispatchersArgumentError) {
    const struct {
        const char* args;
        const char* error;
    } frames[] = {
        {R"({"id":"ch-1"})", "command verify_face missing required key frames"},
        {R"({"id":"ch-1","frames":{}})",
         "invalid args `frames` for command `verify_face`: expected a list of frames"},
        {R"({"id":"ch-1","frames":[[[],1,2,3,4,5]]})",
         "invalid args `frames` for command `verify_face`: frame 0: 6 values, at most 5"},
        {R"({"id":"ch-1","frames":[{"descriptor":null}]})",
         "invalid args `frames` for command `verify_face`: frame 0: descriptor: expected a list of numbers"},
        {R"({"id":"ch-1","frames":[{"eyeRatio":"open"}]})",
         "invalid args `frames` for command `verify_face`: frame 0: eyeRatio is not a number"},
        {R"({"id":7,"frames":[]})", "invalid args `id` for command `verify_face`: expected text"},
    };
    for (const auto& c : frames) {
        auto decoded = decode<std::vector<Frame>>("verify_face", "frames", c.args);
        ASSERT_FALSE(decoded) << c.args;
        EXPECT_EQ(decoded.error(), c.error);
    }
    auto hint = decode<DescriptorArg>("face_hint", "descriptor", R"({"id":"ch-1","descriptor":[1,"2"]})");
    ASSERT_FALSE(hint);
    EXPECT_EQ(hint.error(), "invalid args `descriptor` for command `face_hint`: expected a list of numbers");
    // An empty id is still text and passes; the error names item 1, the bare 2, counting from 0.
    auto samples = decode<SamplesArg>("reenrol_face", "descriptors", R"({"id":"","descriptors":[[1],2]})");
    ASSERT_FALSE(samples);
    EXPECT_EQ(samples.error(),
              "invalid args `descriptors` for command `reenrol_face`: item 1: expected a list of numbers");
}

// An empty object decodes as a frame, and an array-form frame may hold only its descriptor; 1e39
// lies past float's largest value, about 3.4e38, so it becomes infinity.
TEST(FaceArgsTest, DecodesTheFaceArguments) {
    auto frames =
        decode<std::vector<Frame>>("verify_face", "frames", R"({"id":"ch-1","frames":[{}, [[1e39]]]})");
    ASSERT_TRUE(frames) << frames.error();
    ASSERT_EQ(std::get<1>(*frames).size(), 2u);
    EXPECT_EQ(std::get<1>(*frames)[1].descriptor, Descriptor{std::numeric_limits<float>::infinity()});

    auto hint = decode<DescriptorArg>("face_hint", "descriptor", R"({"id":"ch-1","descriptor":[0.5,-1e39]})");
    ASSERT_TRUE(hint) << hint.error();
    EXPECT_EQ(std::get<1>(*hint).values, (Descriptor{0.5f, -std::numeric_limits<float>::infinity()}));

    // An empty descriptor is not refused at decoding.
    auto samples = decode<SamplesArg>("reenrol_face", "descriptors", R"({"id":"","descriptors":[[1],[]]})");
    ASSERT_TRUE(samples) << samples.error();
    EXPECT_EQ(std::get<1>(*samples).values, (std::vector<Descriptor>{{1.0f}, {}}));
}

}  // namespace
}  // namespace kelvaris::face
