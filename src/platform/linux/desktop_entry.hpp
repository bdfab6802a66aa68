// Writing a command line into the files the desktop reads: a desktop entry's Exec key (the
// Desktop Entry rules, which file managers and the login session apply before they start the
// program) and a POSIX shell script. Each function quotes one argument so that it reaches the
// started program as exactly that one argument. And reading an Exec key back by the same rules,
// to learn which program an installed application's entry starts.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/expected.hpp"

namespace kelvaris::platform::xdg {

// Refuses a path that no command line can carry safely: one that is not absolute, is not
// UTF-8 (desktop entries are UTF-8), or holds a line break or another control character.
// `what` names the path in the refusal ("the program's path").
Expected<void, std::string> check_command_path(const std::filesystem::path& path, std::string_view what);

// One argument of an Exec value: in double quotes, with `"`, backquote, `$` and `\` escaped
// by a backslash, `%` doubled, and then every backslash doubled for the key file's own
// escaping. Only for text that check_command_path accepted (no control characters).
std::string exec_argument(std::string_view text);

// The arguments of an Exec value whose key-file escapes were already undone, as the desktop
// reads it: split at blanks; a double-quoted argument with `"`, backquote, `$` and `\` escaped
// by a backslash; "%%" a "%"; the field codes (%f %F %u %U %i %c %k, and the deprecated %d %D
// %n %N %v %m) dropped, and an argument that was only a field code dropped whole, as with
// nothing to open. None for an unterminated quote or an unknown field code: a malformed entry.
std::optional<std::vector<std::string>> exec_arguments(std::string_view exec);

// One word of a POSIX shell script: in single quotes, each `'` written as '\''.
std::string shell_word(std::string_view text);

}  // namespace kelvaris::platform::xdg
