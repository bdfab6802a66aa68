// The rules between the shell and its pages that need no window system: where the front end
// lives, which addresses count as the program's own, how a page's call is read and checked,
// how an event is written as script, and which model files may be served. The GTK backend
// applies them; keeping them here lets tests pin them down without a display.
#pragma once

#include <cstddef>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "base/expected.hpp"
#include "platform/autostart.hpp"
#include "shell/dialogs.hpp"

namespace kelvaris::shell {

// The front end is served on a scheme of its own, under one origin.
inline constexpr std::string_view kAppScheme = "kelvaris";
inline constexpr std::string_view kAppHost = "app";
inline constexpr std::string_view kAppOrigin = "kelvaris://app";

// Sent with every page response; the same policy the page carries in its own meta tag.
inline constexpr std::string_view kContentSecurityPolicy =
    "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self' data: blob:; "
    "media-src 'self' blob:; font-src 'self'; connect-src 'self'; worker-src 'self'; frame-src 'none'; "
    "object-src 'none'; base-uri 'none'; form-action 'none'";

// The name of the script message handler the bridge script posts to.
inline constexpr std::string_view kBridgeHandlerName = "kelvaris";
// Calls whose name starts with this are answered by the shell itself.
inline constexpr std::string_view kShellCallPrefix = "shell:";
// The answer to a call that fails the sender checks; it never says which check failed.
inline constexpr std::string_view kRefusedCallText = "this page may not call Kelvaris";
// A posted message above this size is refused before it is read, so that no page can hold the
// main thread or its memory with one call.
inline constexpr std::size_t kMaxBridgeMessage = std::size_t{8} << 20;
inline constexpr std::string_view kOversizedMessageText = "the message is larger than 8 MiB";
// A message holds at most this many JSON values and keys (each number, text, true, false, null,
// list, object and key counts one); the reader refuses more as soon as it comes to them, before
// it builds them. The largest message a page sends, verify_face with a whole burst of frames
// whose descriptors have the greatest length, holds about 494,000 (face/commands.cpp checks
// that it fits). So reading any message builds some 40 MB at most, about five times the largest
// message, where 8 MiB of empty frames would otherwise build over 300 MB.
inline constexpr std::size_t kMaxBridgeValues = std::size_t{1} << 19;
// The window whose page runs the program's main view.
inline constexpr std::string_view kMainWindowLabel = "main";

// The address of a page of the front end, such as "index.html?view=cover&challenge=ch-1";
// none when the page is not a plain relative address (a scheme, "//", a leading "/", a
// backslash or a control character).
std::optional<std::string> app_page_uri(std::string_view page);

// True when the address belongs to the program's own origin exactly: scheme "kelvaris", host
// "app", no user information and no port. Nothing is matched by prefix, so
// "kelvaris://app.example/" and "kelvaris://app@x/" are foreign.
bool is_app_uri(std::string_view uri);

// The bridge script with the invoke key in its one key slot, written as a JSON string.
Expected<std::string, std::string> bridge_script_with_key(std::string_view script, std::string_view key);

// One call as the page posted it, after the first two checks.
struct BridgeCall {
    std::string cmd;
    nlohmann::json args;  // always an object
};

// Reads a posted message, the JSON text {"key": ..., "cmd": ..., "args": {...}} given as bytes
// with their length, and checks the invoke key in constant time. A message above
// kMaxBridgeMessage or holding a NUL byte is refused before it is parsed, and one of more than
// kMaxBridgeValues values while it is parsed. The error says what was
// wrong, without the key or the arguments, for the error output; the page only ever gets
// kRefusedCallText.
Expected<BridgeCall, std::string> read_bridge_message(std::string_view text, std::string_view invoke_key);

// An event one page sends another window through the shell ("shell:emit_to").
struct PageEmit {
    std::string target;  // the label of the window that gets the event
    std::string event;
    nlohmann::json payload;  // null when the page gave none
};

// Reads a "shell:emit_to" call made from the window labelled `caller` (the label the shell knows
// for the calling web view, never one the page sent). Only the main window may send, and only
// "ui://navigate" to the main window. The error is the text the page gets.
Expected<PageEmit, std::string> read_page_emit(const BridgeCall& call, std::string_view caller);

// What a page may ask of the file dialog ("shell:pick"): texts of sane length without control
// characters, a handful of filters, extensions of plain characters.
inline constexpr std::size_t kMaxPickTitleBytes = 256;
inline constexpr std::size_t kMaxPickFilters = 8;
inline constexpr std::size_t kMaxFilterNameBytes = 64;
inline constexpr std::size_t kMaxFilterExtensions = 8;
inline constexpr std::size_t kMaxExtensionBytes = 16;
inline constexpr std::size_t kMaxPickStartDirBytes = 4096;  // the system's longest path

// Reads a "shell:pick" call, {title, filters: [{name, extensions}], folders, multiple, startDir},
// made from the window labelled `caller`; only the main window may open it, and the dialog belongs
// to that window. Every key but startDir (an absolute path the dialog starts in) is required, and
// all are read strictly. The error is the text the page gets.
Expected<OpenDialog, std::string> read_page_pick(const BridgeCall& call, std::string_view caller);

// Opens the page's file dialog and waits for the user: the chosen paths as a list of texts, empty
// when cancelled. A path that is not UTF-8 text cannot reach the page intact and fails the call.
// Blocks: never on the main thread, never under a lock of Core.
Expected<nlohmann::json, std::string> answer_page_pick(Dialogs& dialogs, const OpenDialog& dialog);

// Reads a "shell:autostart" call, {enable}, made from the window labelled `caller` (main only):
// whether to start at login.
Expected<bool, std::string> read_page_autostart(const BridgeCall& call, std::string_view caller);

// Switches starting at login on or off; the page's answer is null.
Expected<nlohmann::json, std::string> answer_page_autostart(platform::Autostart* autostart, bool enable);

// The script that hands an event to a page. The name and the payload's JSON text travel as
// string literals and the page parses the payload with JSON.parse, so nothing in an event is
// ever run as script.
std::string event_script(std::string_view name, const nlohmann::json& payload);

// Any value as JSON text that is safe inside a script: invalid UTF-8 becomes U+FFFD and the
// two line separators that end a script line are escaped.
std::string script_safe_json(const nlohmann::json& value);

// The path of a model file below the models folder, from the request path "/models/...":
// every segment percent-decoded and checked (no empty segment, no "." or "..", no "/" or "\"
// or NUL inside a segment, no leading dot). None for anything else.
std::optional<std::string> models_relative_path(std::string_view request_path);

// Opens a file below `folder` by a path from models_relative_path without following any link on
// the way, and only when it is a regular file; the descriptor, or -1.
int open_confined_file(const std::filesystem::path& folder, std::string_view relative);

// The content type of a served file by its extension; text types carry "charset=utf-8".
std::string_view content_type_for(std::string_view path);

}  // namespace kelvaris::shell
