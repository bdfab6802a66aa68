#include "platform/linux/desktop_entry.hpp"

#include "base/utf8.hpp"

namespace kelvaris::platform::xdg {

Expected<void, std::string> check_command_path(const std::filesystem::path& path, std::string_view what) {
    const std::string& text = path.native();
    if (!path.is_absolute()) return unexpected(std::string(what) + " is not absolute: " + text);
    if (!utf8::is_valid(text)) return unexpected(std::string(what) + " is not UTF-8 text");
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f) {
            return unexpected(std::string(what) +
                              " holds a line break or another control character, which no command line "
                              "of the desktop can carry");
        }
    }
    return {};
}

std::string exec_argument(std::string_view text) {
    std::string quoted = "\"";
    for (const char c : text) {
        switch (c) {
            case '"':
            case '`':
            case '$':
                quoted += "\\\\";  // the quoting's backslash, itself escaped for the key file
                quoted += c;
                break;
            case '\\':
                quoted += "\\\\\\\\";
                break;
            case '%':
                quoted += "%%";
                break;
            default:
                quoted += c;
        }
    }
    quoted += '"';
    return quoted;
}

std::string shell_word(std::string_view text) {
    std::string quoted = "'";
    for (const char c : text) {
        if (c == '\'') {
            quoted += "'\\''";
        } else {
            quoted += c;
        }
    }
    quoted += '\'';
    return quoted;
}

}  // namespace kelvaris::platform::xdg
