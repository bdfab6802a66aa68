/*
 * Tests the frame that hands a command line and working folder to another instance of the program.
 * encode_handover writes a header of kHandoverHeaderSize bytes holding the text's length, then the
 * JSON text. handover_text_length reads only that header and refuses a length above
 * kMaxHandoverText before any text is read. parse_handover accepts only an object with exactly one
 * "args" list of strings and one "cwd" string.
 */
#include "shell/instance_message.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace kelvaris::shell {
namespace {

using namespace std::string_literals;

// Builds the expected header with the length's lowest byte first. For example, 300 gives 0x2C,
// 0x01 and then zero bytes.
std::string header(std::size_t length) {
    std::string bytes(kHandoverHeaderSize, '\0');
    for (std::size_t i = 0; i < kHandoverHeaderSize; ++i)
        bytes[i] = static_cast<char>((length >> (8 * i)) & 0xff);
    return bytes;
}

TEST(InstanceMessage, AFrameIsTheTextsLengthThenTheText) {
    const auto frame = encode_handover({{"kelvaris", "--lock", "a b"}, "/home/u"});
    ASSERT_TRUE(frame);
    const std::string text = R"({"args":["kelvaris","--lock","a b"],"cwd":"/home/u"})";
    EXPECT_EQ(*frame, header(text.size()) + text);
    // The header alone must give back the text's length, so a reader can size its read before
    // taking the text.
    EXPECT_EQ(handover_text_length(frame->substr(0, kHandoverHeaderSize)), text.size());
    EXPECT_EQ(parse_handover(frame->substr(kHandoverHeaderSize)),
              (Handover{{"kelvaris", "--lock", "a b"}, "/home/u"}));
}

TEST(InstanceMessage, TheAnnouncedLengthIsBoundedBeforeAnyTextIsRead) {
    EXPECT_EQ(handover_text_length(header(0)), 0u);
    EXPECT_EQ(handover_text_length(header(kMaxHandoverText)), kMaxHandoverText);
    EXPECT_EQ(handover_text_length(header(kMaxHandoverText + 1)), std::nullopt);
    // An all-0xff header announces far more than the bound and is refused, and a header one byte
    // short of its size is refused rather than read as a smaller number.
    EXPECT_EQ(handover_text_length("\xff\xff\xff\xff"), std::nullopt);
    EXPECT_EQ(handover_text_length("\x01\x00\x00"s), std::nullopt);

    // A command line that would not fit is never sent.
    const std::string long_arg(kMaxHandoverText, 'a');
    // One argument of kMaxHandoverText bytes plus the JSON around it goes over the bound, so
    // encoding fails instead of producing a frame the receiver would refuse.
    EXPECT_EQ(encode_handover({{"kelvaris", long_arg}, "/"}), std::nullopt);
}

TEST(InstanceMessage, OnlyAnObjectOfArgumentsAndAFolderIsAHandOver) {
    // Key order does not matter and unknown keys are ignored. Empty args and an empty cwd are
    // still a valid hand-over.
    EXPECT_EQ(parse_handover(R"({"cwd":"","args":[],"more":1})"), (Handover{{}, ""}));
    // Every row is refused: a missing key, a wrong type, a non-string argument, a null folder, a
    // duplicated "cwd", trailing text, or a NUL anywhere, even inside an argument string.
    const std::string refused[] = {
        "",
        "not json",
        "[]",
        R"({"args":[]})",
        R"({"cwd":""})",
        R"({"args":"kelvaris","cwd":""})",
        R"({"args":["kelvaris",7],"cwd":""})",
        R"({"args":[],"cwd":null})",
        R"({"args":[],"cwd":"","cwd":"/"})",
        R"({"args":[],"cwd":""} trailing)",
        // A NUL, which the JSON reader would take for the end of the text, refuses it.
        R"({"args":[],"cwd":""})" + "\0trailing"s,
        R"({"args":[],"cwd":""})" + "\0"s,
        R"({"args":["a)" + "\0"s + R"("],"cwd":""})",
    };
    for (const auto& text : refused) EXPECT_EQ(parse_handover(text), std::nullopt) << text;
}

}  // namespace
}  // namespace kelvaris::shell
