// The entries the program leaves for the desktop, read and run the way the desktop does: a
// strict reader of key files and of the Desktop Entry rules for Exec (what Dolphin and the
// login session apply), Nemo's own way with its Exec (GLib's key-file reader, a textual
// insertion of the selection's quoted URIs, and GLib's shell parser, as Nemo does), and a
// stand-in program that records the command line it was started with.
#pragma once

#include <fcntl.h>
#include <glib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/expected.hpp"
#include "support/temp_dir.hpp"

namespace kelvaris::testing {

// Groups of keys, each value as written (its escapes not yet applied).
using KeyFile = std::map<std::string, std::map<std::string, std::string>>;

// A key file as the Desktop Entry rules allow it: "[Group]" headers, "Key=Value" lines (blanks
// around "=" allowed), comments and blank lines. A line of any other form, a key outside a
// group or a key given twice in one group is refused.
inline Expected<KeyFile, std::string> read_key_file(std::string_view text) {
    KeyFile file;
    std::string group;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        const std::string line(text.substr(start, end - start));
        start = end + 1;
        if (line.empty() || line.front() == '#') continue;
        if (line.front() == '[') {
            if (line.back() != ']' || line.size() < 3) return unexpected("a bad group header: " + line);
            group = line.substr(1, line.size() - 2);
            if (file.count(group)) return unexpected("group " + group + " twice");
            file[group];
            continue;
        }
        const std::size_t equals = line.find('=');
        if (equals == std::string::npos || equals == 0) return unexpected("not a key: " + line);
        if (group.empty()) return unexpected("a key outside a group: " + line);
        std::string key = line.substr(0, equals);
        while (!key.empty() && key.back() == ' ') key.pop_back();
        std::size_t value_at = equals + 1;
        while (value_at < line.size() && line[value_at] == ' ') ++value_at;
        if (!file[group].emplace(key, line.substr(value_at)).second)
            return unexpected("key " + key + " twice");
    }
    return file;
}

// The escapes of a string value: \s, \n, \t, \r and \\; any other backslash is refused.
inline Expected<std::string, std::string> unescape_value(std::string_view raw) {
    std::string out;
    for (std::size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] != '\\') {
            out += raw[i];
            continue;
        }
        if (i + 1 == raw.size()) return unexpected(std::string("a backslash at the end"));
        switch (raw[++i]) {
            case 's':
                out += ' ';
                break;
            case 'n':
                out += '\n';
                break;
            case 't':
                out += '\t';
                break;
            case 'r':
                out += '\r';
                break;
            case '\\':
                out += '\\';
                break;
            default:
                return unexpected(std::string("an unknown escape \\") + raw[i]);
        }
    }
    return out;
}

// An Exec value, its string escapes applied, split by the Desktop Entry rules: arguments are
// separated by blanks; an argument holding a reserved character must be in double quotes, in
// which `"`, backquote, `$` and `\` are written with a backslash and no other backslash may
// stand; "%%" is a "%"; %F and %U as a whole argument stand for one argument per file, %f and %u
// for the first; any other "%" is refused.
inline Expected<std::vector<std::string>, std::string> split_exec(std::string_view command,
                                                                  const std::vector<std::string>& files) {
    constexpr std::string_view kReserved = "\t\n\"'\\><~|&;$*?#()`";
    std::vector<std::string> args;
    std::size_t i = 0;
    while (i < command.size()) {
        if (command[i] == ' ') {
            ++i;
            continue;
        }
        std::string arg;
        if (command[i] == '"') {
            ++i;
            bool closed = false;
            while (i < command.size()) {
                const char c = command[i];
                if (c == '"') {
                    closed = true;
                    ++i;
                    break;
                }
                if (c == '\\') {
                    const char next = i + 1 < command.size() ? command[i + 1] : '\0';
                    if (next != '"' && next != '`' && next != '$' && next != '\\')
                        return unexpected(std::string("a stray backslash in quotes"));
                    arg += next;
                    i += 2;
                    continue;
                }
                if (c == '`' || c == '$') return unexpected(std::string("an unescaped ") + c + " in quotes");
                if (c == '%') {
                    if (i + 1 >= command.size() || command[i + 1] != '%')
                        return unexpected(std::string("a field code in quotes"));
                    arg += '%';
                    i += 2;
                    continue;
                }
                arg += c;
                ++i;
            }
            if (!closed) return unexpected(std::string("an unclosed quote"));
            if (i < command.size() && command[i] != ' ')
                return unexpected(std::string("a quoted argument runs on"));
            args.push_back(std::move(arg));
            continue;
        }
        const std::size_t end = std::min(command.find(' ', i), command.size());
        const std::string word(command.substr(i, end - i));
        i = end;
        if (word == "%F" || word == "%U") {
            args.insert(args.end(), files.begin(), files.end());
            continue;
        }
        if (word == "%f" || word == "%u") {
            if (!files.empty()) args.push_back(files.front());
            continue;
        }
        for (std::size_t k = 0; k < word.size(); ++k) {
            if (kReserved.find(word[k]) != std::string_view::npos)
                return unexpected("a reserved character outside quotes in " + word);
            if (word[k] == '%') {
                if (k + 1 >= word.size() || word[k + 1] != '%')
                    return unexpected("a stray field code in " + word);
                ++k;
            }
            arg += word[k];
        }
        args.push_back(std::move(arg));
    }
    return args;
}

// Reads one key of a desktop entry file and splits it as an Exec value.
inline Expected<std::vector<std::string>, std::string> desktop_exec(const std::filesystem::path& file,
                                                                    const std::string& group,
                                                                    const std::vector<std::string>& files) {
    auto keys = read_key_file(read_file(file));
    if (!keys) return unexpected(keys.error());
    const auto found_group = keys->find(group);
    if (found_group == keys->end()) return unexpected("no group " + group);
    const auto exec = found_group->second.find("Exec");
    if (exec == found_group->second.end()) return unexpected(std::string("no Exec"));
    auto command = unescape_value(exec->second);
    if (!command) return unexpected(command.error());
    return split_exec(*command, files);
}

// A path's file URI, as Nemo gets it from GLib.
inline std::string file_uri(const std::filesystem::path& path) {
    gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
    std::string out = uri ? uri : "";
    g_free(uri);
    return out;
}

// The command line Nemo makes from its action: GLib's key-file reader gives Exec; the first
// "%" of it must be the URI-list code, which is replaced by each URI in double quotes (its
// "Quote=double"), separated by blanks; GLib's shell parser splits the result.
inline Expected<std::vector<std::string>, std::string> nemo_command(const std::filesystem::path& action,
                                                                    const std::vector<std::string>& uris) {
    GKeyFile* keys = g_key_file_new();
    GError* error = nullptr;
    std::string exec;
    std::string quote;
    if (g_key_file_load_from_file(keys, action.c_str(), G_KEY_FILE_NONE, &error)) {
        if (gchar* value = g_key_file_get_string(keys, "Nemo Action", "Exec", &error)) {
            exec = value;
            g_free(value);
        }
        if (gchar* value = g_key_file_get_string(keys, "Nemo Action", "Quote", nullptr)) {
            quote = value;
            g_free(value);
        }
    }
    g_key_file_free(keys);
    if (error) {
        std::string text = error->message;
        g_error_free(error);
        return unexpected("the action cannot be read: " + text);
    }
    if (quote != "double") return unexpected(std::string("the action does not quote its URIs"));
    const std::size_t code = exec.find('%');
    if (code == std::string::npos || exec.compare(code, 2, "%U") != 0)
        return unexpected(std::string("Nemo would find no URI list in ") + exec);
    std::string list;
    for (const auto& uri : uris) list += (list.empty() ? "\"" : " \"") + uri + "\"";
    exec.replace(code, 2, list);
    gint argc = 0;
    gchar** argv = nullptr;
    if (!g_shell_parse_argv(exec.c_str(), &argc, &argv, &error)) {
        std::string text = error->message;
        g_error_free(error);
        return unexpected("Nemo could not split its command: " + text);
    }
    std::vector<std::string> args(argv, argv + argc);
    g_strfreev(argv);
    return args;
}

// Runs a program without a shell in `cwd` and waits for it; its exit status, or -1.
inline int run_program(const std::vector<std::string>& args, const std::filesystem::path& cwd) {
    std::vector<char*> argv;
    for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    const pid_t child = ::fork();
    if (child < 0) return -1;
    if (child == 0) {
        const int null = ::open("/dev/null", O_RDONLY);
        if (null >= 0) ::dup2(null, 0);
        if (::chdir(cwd.c_str()) == 0) ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    int status = 0;
    if (::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

// A program at a chosen path that writes the command line it was started with (its own path
// first) to "<path>.args", each argument ended by a NUL byte.
class StandIn {
  public:
    explicit StandIn(std::filesystem::path path) : path_(std::move(path)) {
        std::filesystem::create_directories(path_.parent_path());
        write_file(path_, "#!/bin/sh\nprintf '%s\\0' \"$0\" \"$@\" > \"$0.args\"\n");
        std::filesystem::permissions(path_, std::filesystem::perms::owner_all);
    }

    const std::filesystem::path& path() const { return path_; }

    // What the last start recorded, taken away; none when nothing started it.
    std::optional<std::vector<std::string>> take_command() const {
        auto record = path_;
        record += ".args";
        if (!std::filesystem::exists(record)) return std::nullopt;
        const std::string text = read_file(record);
        std::filesystem::remove(record);
        std::vector<std::string> args;
        std::size_t start = 0;
        for (std::size_t end; (end = text.find('\0', start)) != std::string::npos; start = end + 1)
            args.push_back(text.substr(start, end - start));
        return args;
    }

  private:
    std::filesystem::path path_;
};

}  // namespace kelvaris::testing
