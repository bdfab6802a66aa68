// The Safe error's display text: the one outside form of every Safe failure.
#include "safe/error.hpp"

#include <gtest/gtest.h>

#include <string>

namespace kelvaris::safe {
namespace {

// One error and the exact text it must render.
struct Rendering {
    SafeError error;
    std::string text;
};

TEST(SafeErrorText, RendersEachKindExactly) {
    // Fixed kinds render a set sentence, message and io render their text bare, and unreadable and
    // keychain add a prefix.
    const Rendering rows[] = {
        {SafeError::wrong_answers(), "One or more answers are wrong."},
        {SafeError::locked(), "The Safe is locked."},
        {SafeError::not_set_up(), "The Safe is not set up yet."},
        {SafeError::message("Choose another name."), "Choose another name."},
        {SafeError::io("No space left on device"), "No space left on device"},
        {SafeError::unreadable("index is damaged: invalid JSON at byte 3"),
         "The Safe's data could not be read: index is damaged: invalid JSON at byte 3"},
        {SafeError::keychain("the entry is not usable"), "Keychain: the entry is not usable"},
        // An empty carried text renders as the prefix alone, or as nothing.
        {SafeError::message(""), ""},
        {SafeError::io(""), ""},
        {SafeError::unreadable(""), "The Safe's data could not be read: "},
        {SafeError::keychain(""), "Keychain: "},
    };
    // Each row is checked on its own, so one wrong rendering does not hide the others.
    for (const Rendering& row : rows) EXPECT_EQ(row.error.text(), row.text);
}

// Fixed kinds have an empty detail, text kinds keep theirs verbatim, and io and message with the
// same text compare unequal, so equality also compares the kind.
TEST(SafeErrorText, FixedKindsCarryNoTextAndTextKindsKeepTheirs) {
    EXPECT_TRUE(SafeError::locked().detail().empty());
    EXPECT_EQ(SafeError::unreadable("R").detail(), "R");
    EXPECT_EQ(SafeError::keychain("R").kind(), SafeError::Kind::Keychain);
    EXPECT_NE(SafeError::io("x"), SafeError::message("x"));
}

}  // namespace
}  // namespace kelvaris::safe
