// The security questions the Safe offers. A question number anywhere in the Safe (the setup, an
// unlock, the recovery) is an index into this list, so the order never changes.
#pragma once

#include <array>
#include <string_view>

namespace kelvaris::safe {

inline constexpr std::array<std::string_view, 12> kSecurityQuestions = {
    "What was the name of your first pet?",
    "In which town was your mother born?",
    "What was the first name of your best friend at school?",
    "What was the name of the street you grew up on?",
    "What was your childhood nickname?",
    "What was the name of your favourite teacher?",
    "What was the make of your first car or bike?",
    "What was the first film you saw in a cinema?",
    "What is your maternal grandmother's first name?",
    "In which city did your parents meet?",
    "What was the name of your first school?",
    "Which food did you hate as a child?",
};

}  // namespace kelvaris::safe
