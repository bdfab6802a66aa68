/*
 * Checks and carries out what the app's pages ask for over the script bridge, and serves their
 * files. A raw message goes through read_bridge_message, which parses it and checks the invoke
 * key. The resulting call then goes to one read_page_* function, which checks the calling window
 * and the arguments. The matching answer_page_* function carries out the request and returns the
 * JSON result. bridge_script_with_key and event_script build the scripts that run in a page.
 * models_relative_path, open_confined_file and content_type_for turn a request path into an open
 * file and its type.
 */
#include "shell/page_protocol.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <span>
#include <utility>

#include "base/json_text.hpp"
#include "base/strict_json.hpp"
#include "base/utf8.hpp"
#include "crypto/secret.hpp"

namespace kelvaris::shell {
namespace {

// The slot includes its quotes, so the whole quoted token is replaced by a JSON string literal and
// the script stays valid.
constexpr std::string_view kKeySlot = "\"__KELVARIS_INVOKE_KEY__\"";

// A byte view over the same memory, with no copy; it is valid only while `text` is.
std::span<const std::uint8_t> bytes_of(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

bool is_control(char c) {
    const auto u = static_cast<unsigned char>(c);
    return u < 0x20 || u == 0x7f;
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Decodes each "%XY" into one byte, and fails on a truncated or non-hex escape; "a%2Fb" becomes
// "a/b" and "%4" fails. A decoded "%00" comes out as a NUL byte, which the callers must still
// reject.
std::optional<std::string> percent_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out.push_back(text[i]);
            continue;
        }
        // For "%41" at i = 0 the size is 3, so 0 + 2 >= 3 is false and the two hex digits are
        // read; "%4" stops here.
        if (i + 2 >= text.size()) return std::nullopt;
        const int high = hex_value(text[i + 1]);
        const int low = hex_value(text[i + 2]);
        if (high < 0 || low < 0) return std::nullopt;
        out.push_back(static_cast<char>(high * 16 + low));
        i += 2;
    }
    return out;
}

void replace_all(std::string& text, std::string_view from, std::string_view to) {
    // The next search starts after the inserted text, so a replacement that contains `from` is not
    // scanned again and cannot loop.
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
}

std::string not_allowed(std::string_view cmd, std::string_view caller) {
    return "command " + std::string(cmd) + " is not allowed from window " + std::string(caller);
}

// A text the page gave for the dialog: UTF-8, no control character, at most `limit` bytes, and
// not empty unless `may_be_empty`.
bool is_plain_text(const nlohmann::json& value, std::size_t limit, bool may_be_empty) {
    if (!value.is_string()) return false;
    const auto& text = value.get_ref<const std::string&>();
    // Only bytes below 0x20 and 0x7f count as control characters below, so valid multi-byte UTF-8
    // passes.
    if (text.size() > limit || (text.empty() && !may_be_empty) || !utf8::is_valid(text)) return false;
    return std::none_of(text.begin(), text.end(), is_control);
}

// An extension without the dot: letters, digits, "-" and "_".
bool is_plain_extension(const nlohmann::json& value) {
    if (!value.is_string()) return false;
    const auto& text = value.get_ref<const std::string&>();
    if (text.empty() || text.size() > kMaxExtensionBytes) return false;
    return std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
               c == '_';
    });
}

Expected<FileFilter, std::string> read_filter(const nlohmann::json& value, std::string_view cmd) {
    const auto refuse = [cmd] {
        return unexpected(std::string(cmd) + " needs each filter as {name, extensions}: a name of 1 to " +
                          std::to_string(kMaxFilterNameBytes) +
                          " bytes without control characters and 1 to " +
                          std::to_string(kMaxFilterExtensions) +
                          " extensions without the dot, each of letters, digits, \"-\" and \"_\" (at most " +
                          std::to_string(kMaxExtensionBytes) + ")");
    };
    // Exactly two members, so a filter with any extra member is refused rather than having it
    // ignored.
    if (!value.is_object() || value.size() != 2) return refuse();
    const auto name = value.find("name");
    const auto extensions = value.find("extensions");
    if (name == value.end() || !is_plain_text(*name, kMaxFilterNameBytes, false)) return refuse();
    if (extensions == value.end() || !extensions->is_array() || extensions->empty() ||
        extensions->size() > kMaxFilterExtensions ||
        !std::all_of(extensions->begin(), extensions->end(), is_plain_extension)) {
        return refuse();
    }
    FileFilter filter{name->get<std::string>(), {}};
    for (const auto& extension : *extensions) filter.extensions.push_back(extension.get<std::string>());
    return filter;
}

}  // namespace

// Returns the page under the app origin, so "settings.html" becomes kAppOrigin + "/settings.html".
// A leading "/", "?" or "#", a backslash, a control character or a scheme ends in none.
std::optional<std::string> app_page_uri(std::string_view page) {
    if (page.empty() || page.front() == '/' || page.front() == '?' || page.front() == '#')
        return std::nullopt;
    for (const char c : page) {
        if (c == '\\' || is_control(c)) return std::nullopt;
    }
    // A scheme ends at the first ":" that comes before any "/", "?" or "#".
    const auto colon = page.find(':');
    const auto path_end = page.find_first_of("/?#");
    // "mailto:x" is refused, while "a/b:c" is allowed because its "/" comes before the colon.
    if (colon != std::string_view::npos && (path_end == std::string_view::npos || colon < path_end)) {
        return std::nullopt;
    }
    return std::string(kAppOrigin) + "/" + std::string(page);
}

// The scheme and the host must match exactly, so a host with a port, user info or an added suffix
// is not an app URI.
bool is_app_uri(std::string_view uri) {
    const auto scheme_end = uri.find("://");
    if (scheme_end == std::string_view::npos || uri.substr(0, scheme_end) != kAppScheme) return false;
    const auto rest = uri.substr(scheme_end + 3);
    const auto authority = rest.substr(0, rest.find_first_of("/?#"));
    return authority == kAppHost;
}

Expected<std::string, std::string> bridge_script_with_key(std::string_view script, std::string_view key) {
    const auto at = script.find(kKeySlot);
    // Fails when the slot is missing or appears more than once, so the key always lands in one
    // known place.
    if (at == std::string_view::npos || script.find(kKeySlot, at + 1) != std::string_view::npos) {
        return unexpected(std::string("the page bridge script has no single key slot"));
    }
    std::string out;
    out.reserve(script.size() + key.size());
    out.append(script.substr(0, at));
    // The key is written as a JSON string with the line separators escaped, so no key text can
    // break out of the literal.
    out.append(script_safe_json(nlohmann::json(std::string(key))));
    out.append(script.substr(at + kKeySlot.size()));
    return out;
}

Expected<BridgeCall, std::string> read_bridge_message(std::string_view text, std::string_view invoke_key) {
    // The size is checked before parsing, and parse_strict also caps the number of values, which
    // bounds the parser's work on hostile input.
    if (text.size() > kMaxBridgeMessage) return unexpected(std::string(kOversizedMessageText));
    // The JSON reader would take a NUL for the end of the text and ignore what follows.
    if (text.find('\0') != std::string_view::npos)
        return unexpected(std::string("the message holds a NUL byte"));
    auto parsed = json::parse_strict(text, kMaxBridgeValues);
    if (!parsed) return unexpected("the message is not JSON: " + parsed.error());
    auto& message = *parsed;
    if (!message.is_object()) return unexpected(std::string("the message is not an object"));
    const auto key = message.find("key");
    const auto cmd = message.find("cmd");
    const auto args = message.find("args");
    if (key == message.end() || !key->is_string()) return unexpected(std::string("the message has no key"));
    if (cmd == message.end() || !cmd->is_string())
        return unexpected(std::string("the message has no command"));
    if (args == message.end() || !args->is_object()) {
        return unexpected(std::string("the message has no argument object"));
    }
    const auto& given = key->get_ref<const std::string&>();
    // Different lengths may be told apart; the contents never by timing.
    if (given.size() != invoke_key.size() ||
        !crypto::constant_time_equal(bytes_of(given), bytes_of(invoke_key))) {
        return unexpected(std::string("the message carries a wrong invoke key"));
    }
    // The argument object is moved out of the parsed message, which is discarded afterwards.
    return BridgeCall{cmd->get<std::string>(), std::move(*args)};
}

Expected<PageEmit, std::string> read_page_emit(const BridgeCall& call, std::string_view caller) {
    // Only the main window may emit, and `target`, `event` and `payload` come from its own
    // arguments.
    if (caller != kMainWindowLabel) return unexpected(not_allowed(call.cmd, caller));
    const auto target = call.args.find("target");
    const auto event = call.args.find("event");
    if (target == call.args.end() || !target->is_string() || event == call.args.end() ||
        !event->is_string()) {
        return unexpected(call.cmd + " needs a target window and an event");
    }
    PageEmit emit{target->get<std::string>(), event->get<std::string>(), nullptr};
    // The only event one page sends another: the shortcut to the main window's settings.
    if (emit.event != "ui://navigate" || emit.target != kMainWindowLabel) {
        return unexpected("the page may not send " + emit.event);
    }
    // The payload is optional and stays null when it is missing.
    if (const auto payload = call.args.find("payload"); payload != call.args.end()) emit.payload = *payload;
    return emit;
}

Expected<OpenDialog, std::string> read_page_pick(const BridgeCall& call, std::string_view caller) {
    if (caller != kMainWindowLabel) return unexpected(not_allowed(call.cmd, caller));
    const auto& args = call.args;
    // All four keys must be present even though the title may be empty; "startDir" is the only
    // optional key.
    for (const char* key : {"title", "filters", "folders", "multiple"}) {
        if (!args.contains(key)) return unexpected(call.cmd + " needs " + key);
    }
    const auto& title = args.at("title");
    if (!is_plain_text(title, kMaxPickTitleBytes, true)) {
        return unexpected(call.cmd + " needs a title of at most " + std::to_string(kMaxPickTitleBytes) +
                          " bytes without control characters");
    }
    const auto& folders = args.at("folders");
    const auto& multiple = args.at("multiple");
    if (!folders.is_boolean() || !multiple.is_boolean())
        return unexpected(call.cmd + " needs folders and multiple as true or false");
    const auto& filters = args.at("filters");
    if (!filters.is_array() || filters.size() > kMaxPickFilters) {
        return unexpected(call.cmd + " needs filters as a list of at most " +
                          std::to_string(kMaxPickFilters));
    }
    OpenDialog dialog;
    dialog.title = title.get<std::string>();
    dialog.folders = folders.get<bool>();
    dialog.multiple = multiple.get<bool>();
    // The dialog is parented to the calling window, which the check above limits to the main
    // window.
    dialog.parent_window = std::string(caller);
    for (const auto& value : filters) {
        auto filter = read_filter(value, call.cmd);
        // The first bad filter fails the whole request, and its message says the full rule.
        if (!filter) return unexpected(std::move(filter).error());
        dialog.filters.push_back(std::move(*filter));
    }
    // A relative folder would be taken from the program's working folder, which the page cannot know.
    if (const auto start = args.find("startDir"); start != args.end()) {
        // An empty value fails is_plain_text before front() is read, so front() is never called on
        // an empty string.
        if (!is_plain_text(*start, kMaxPickStartDirBytes, false) ||
            start->get_ref<const std::string&>().front() != '/') {
            return unexpected(call.cmd + " needs startDir as an absolute path of at most " +
                              std::to_string(kMaxPickStartDirBytes) + " bytes without control characters");
        }
        dialog.start_dir = std::filesystem::path(start->get<std::string>());
    }
    return dialog;
}

// Returns the chosen paths as a JSON array of strings, or the dialog's own error text.
Expected<nlohmann::json, std::string> answer_page_pick(Dialogs& dialogs, const OpenDialog& dialog) {
    auto chosen = dialogs.pick(dialog);
    if (!chosen) return unexpected(std::move(chosen).error());
    auto paths = nlohmann::json::array();
    for (const auto& path : *chosen) {
        // Replaced characters would name another file.
        if (!utf8::is_valid(path.native()))
            return unexpected(std::string("the name of a chosen file is not UTF-8 text"));
        paths.push_back(path.native());
    }
    return paths;
}

// Needs `enable` as a JSON boolean, so 0, 1 or "true" are refused.
Expected<bool, std::string> read_page_autostart(const BridgeCall& call, std::string_view caller) {
    if (caller != kMainWindowLabel) return unexpected(not_allowed(call.cmd, caller));
    const auto enable = call.args.find("enable");
    if (enable == call.args.end() || !enable->is_boolean())
        return unexpected(call.cmd + " needs enable as true or false");
    return enable->get<bool>();
}

Expected<nlohmann::json, std::string> answer_page_autostart(platform::Autostart* autostart, bool enable) {
    // A null autostart means the platform does not offer the feature; this returns an error and
    // does not crash.
    if (!autostart) return unexpected(std::string("starting at login is not available"));
    auto switched = enable ? autostart->enable() : autostart->disable();
    if (!switched) return unexpected(std::move(switched).error());
    // On success the page receives JSON null.
    return nlohmann::json(nullptr);
}

std::string script_safe_json(const nlohmann::json& value) {
    std::string text = json::write_compact(value);
    // JSON allows the line and paragraph separators raw inside strings; older script engines do not.
    replace_all(text, "\xE2\x80\xA8", "\\u2028");
    replace_all(text, "\xE2\x80\xA9", "\\u2029");
    return text;
}

// Produces window.__kelvarisEmit(name, text), where the payload is first written as JSON text and
// then passed again as a string. The page therefore receives a string it must parse. The && guard
// skips the call when the page has not defined the function.
std::string event_script(std::string_view name, const nlohmann::json& payload) {
    const std::string payload_text = json::write_compact(payload);
    return "window.__kelvarisEmit&&window.__kelvarisEmit(" +
           script_safe_json(nlohmann::json(std::string(name))) + "," +
           script_safe_json(nlohmann::json(payload_text)) + ")";
}

// Turns "/models/voices/en.bin" into "voices/en.bin". Each segment is percent-decoded and must be
// non-empty and must not start with ".". This rules out ".", "..", hidden names, a trailing slash
// and "//".
std::optional<std::string> models_relative_path(std::string_view request_path) {
    constexpr std::string_view kPrefix = "/models/";
    if (request_path.substr(0, kPrefix.size()) != kPrefix) return std::nullopt;
    std::string_view rest = request_path.substr(kPrefix.size());
    std::string out;
    while (true) {
        const auto slash = rest.find('/');
        const auto raw = rest.substr(0, slash);
        const auto segment = percent_decode(raw);
        // "/models/" alone leaves an empty rest, so the first segment is empty and the result is
        // none.
        if (!segment || segment->empty() || segment->front() == '.') return std::nullopt;
        for (const char c : *segment) {
            // Checked after decoding, so "a%2Fb" decodes to "a/b", which holds a "/" and is
            // refused rather than becoming two segments.
            if (c == '/' || c == '\\' || c == '\0') return std::nullopt;
        }
        if (!out.empty()) out.push_back('/');
        out.append(*segment);
        if (slash == std::string_view::npos) break;
        rest = rest.substr(slash + 1);
    }
    return out;
}

// Walks `relative` one folder at a time with openat, starting from `folder`. It returns a
// descriptor the caller must close, or -1. Each step's descriptor is closed once the next is open,
// so no descriptor is left open on any path out.
int open_confined_file(const std::filesystem::path& folder, std::string_view relative) {
    if (relative.empty()) return -1;
    int at = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (at < 0) return -1;
    for (;;) {
        const auto slash = relative.find('/');
        const std::string segment(relative.substr(0, slash));
        // These checks repeat the ones in models_relative_path for direct callers, and they also
        // catch "a//b".
        if (segment.empty() || segment == "." || segment == "..") {
            ::close(at);
            return -1;
        }
        if (slash == std::string_view::npos) {
            // Non-blocking, so that a FIFO planted in the folder never holds the opener.
            const int file = ::openat(at, segment.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
            ::close(at);
            if (file < 0) return -1;
            struct stat info {};
            // Only a regular file is returned; a folder, FIFO or device is closed and refused.
            if (::fstat(file, &info) != 0 || !S_ISREG(info.st_mode)) {
                ::close(file);
                return -1;
            }
            return file;
        }
        // O_NOFOLLOW refuses a symlinked folder at any step, so the walk cannot leave `folder`
        // through a link.
        const int next = ::openat(at, segment.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        ::close(at);
        if (next < 0) return -1;
        at = next;
        relative = relative.substr(slash + 1);
    }
}

// Picks the type from the text after the last dot of the last path segment, comparing
// case-sensitively. "a.b/readme" has no dot in "readme"; "x.PNG" and "x.tar.gz" fall back to
// "application/octet-stream".
std::string_view content_type_for(std::string_view path) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 11> kTypes{{
        {".html", "text/html; charset=utf-8"},
        {".js", "text/javascript; charset=utf-8"},
        {".mjs", "text/javascript; charset=utf-8"},
        {".css", "text/css; charset=utf-8"},
        {".json", "application/json; charset=utf-8"},
        {".svg", "image/svg+xml; charset=utf-8"},
        {".png", "image/png"},
        {".jpg", "image/jpeg"},
        {".jpeg", "image/jpeg"},
        {".webp", "image/webp"},
        {".bin", "application/octet-stream"},
    }};
    // The search starts after the last slash, so a dot in a folder name is never taken as the
    // extension.
    const auto slash = path.rfind('/');
    const auto name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    const auto dot = name.rfind('.');
    if (dot != std::string_view::npos) {
        const auto extension = name.substr(dot);
        for (const auto& [known, type] : kTypes) {
            if (extension == known) return type;
        }
    }
    return "application/octet-stream";
}

}  // namespace kelvaris::shell
