// The text operations app lock's names and paths need: Unicode white space, and case.
#pragma once

#include <string>
#include <string_view>

namespace kelvaris::applock {

// Unicode white space removed at both ends; bytes that are not UTF-8 count as text.
std::string_view trim_white_space(std::string_view text);
// Full Unicode case folding, for comparing names without regard to case.
std::string case_folded(std::string_view text);
// Unicode lower case (root locale), for ordering names.
std::string lower_cased(std::string_view text);

}  // namespace kelvaris::applock
