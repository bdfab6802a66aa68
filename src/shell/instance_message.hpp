// The message a later start sends the running instance over the instance socket: a frame of
// the text's length as 4 bytes, least significant first, then the JSON text
// {"args": [...], "cwd": "..."}. Kept apart from the socket so that it can be checked without one.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "shell/single_instance.hpp"

namespace kelvaris::shell {

inline constexpr std::size_t kHandoverHeaderSize = 4;
// A frame announcing a longer text is refused before any of the text is read.
inline constexpr std::size_t kMaxHandoverText = std::size_t{1} << 20;

// The whole frame. Arguments need not be UTF-8; what is not is written with replacement
// characters. None when the text would be longer than kMaxHandoverText.
std::optional<std::string> encode_handover(const Handover& handover);

// The length of the text that follows a frame's header; none when `header` is not
// kHandoverHeaderSize bytes or announces more than kMaxHandoverText.
std::optional<std::size_t> handover_text_length(std::string_view header);

// The hand-over in a frame's text: exactly a JSON object with "args", an array of strings, and
// "cwd", a string; other keys are ignored. None for anything else, a key given twice, or a NUL
// byte anywhere in the text.
std::optional<Handover> parse_handover(std::string_view text);

}  // namespace kelvaris::shell
