/*
 * Turns a command line into the text the desktop reads back: check_command_path refuses paths that
 * cannot be carried, exec_argument quotes one argument for an Exec key as written in the key file,
 * and shell_word quotes one for a POSIX script. exec_arguments runs the Exec rules the other way,
 * on a value whose key-file escapes were already undone, so it sees one backslash where
 * exec_argument wrote two.
 */
#include "platform/linux/desktop_entry.hpp"

#include "base/utf8.hpp"

namespace kelvaris::platform::xdg {
namespace {

// The letters allowed after a "%"; any other makes exec_arguments treat the entry as malformed.
bool is_field_code(char c) {
    static constexpr std::string_view kCodes = "fFuUickdDnNvm";
    return kCodes.find(c) != std::string_view::npos;
}

}  // namespace

Expected<void, std::string> check_command_path(const std::filesystem::path& path, std::string_view what) {
    const std::string& text = path.native();
    if (!path.is_absolute()) return unexpected(std::string(what) + " is not absolute: " + text);
    if (!utf8::is_valid(text)) return unexpected(std::string(what) + " is not UTF-8 text");
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        // Bytes from 0x80 up pass, as the UTF-8 check above already vetted them.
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
                // A "$" is written \\$ in the file; the key file reads that as \$, and the Exec
                // quoting as "$".
                quoted += "\\\\";  // the quoting's backslash, itself escaped for the key file
                quoted += c;
                break;
            case '\\':
                // Four backslashes: the key file leaves two, the Exec quoting one.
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

std::optional<std::vector<std::string>> exec_arguments(std::string_view exec) {
    std::vector<std::string> arguments;
    std::string current;
    bool started = false;  // something of the argument was read, even a field code or ""
    bool kept = false;     // it holds text or quotes, so it stays even when empty
    bool quoted = false;
    const auto finish = [&] {
        if (started && kept) arguments.push_back(std::move(current));
        current.clear();
        started = kept = false;
    };
    for (std::size_t i = 0; i < exec.size(); ++i) {
        const char c = exec[i];
        if (c == '%') {
            // A lone "%" at the end is malformed.
            if (i + 1 == exec.size()) return std::nullopt;
            const char code = exec[++i];
            started = true;
            if (code == '%') {
                current += '%';
                kept = true;
            } else if (!is_field_code(code)) {
                return std::nullopt;
            }
            continue;
        }
        if (quoted) {
            if (c == '"') {
                quoted = false;
            } else if (c == '\\' && i + 1 < exec.size() &&
                       std::string_view("\"`$\\").find(exec[i + 1]) != std::string_view::npos) {
                current += exec[++i];
            } else {
                current += c;
            }
            continue;
        }
        if (c == ' ' || c == '\t' || c == '\n') {
            finish();
        } else if (c == '"') {
            // An opening quote marks the argument kept, so "" yields one empty argument.
            quoted = started = kept = true;
        } else {
            current += c;
            started = kept = true;
        }
    }
    if (quoted) return std::nullopt;
    finish();
    return arguments;
}

std::string shell_word(std::string_view text) {
    std::string quoted = "'";
    for (const char c : text) {
        if (c == '\'') {
            // Closes the quote, adds an escaped quote, reopens: it's becomes 'it'\''s'.
            quoted += "'\\''";
        } else {
            quoted += c;
        }
    }
    quoted += '\'';
    return quoted;
}

}  // namespace kelvaris::platform::xdg
