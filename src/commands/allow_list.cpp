/*
 * Maps each window label to a view and each view to a fixed list of command names, then answers
 * whether a window may call a command by finding the name in its view's list. The lists are built
 * at compile time by joining smaller groups, so the same lock-screen names and test hooks sit in
 * every view that needs them. view_of_window has to recognise the label before any list is
 * consulted, and a label it does not recognise reaches no list and so no command.
 */
#include "commands/allow_list.hpp"

#include <algorithm>
#include <array>
#include <cctype>

namespace kelvaris::commands {
namespace {

using namespace std::string_view_literals;

// Concatenates arrays of names into one array whose size is the sum of theirs, in argument order:
// the fold copies each part at the running offset and then advances the offset by that part's
// size. For example, parts of 7, 1 and 2 names give an array of 10, with the single name at index
// 7.
template <std::size_t... N>
constexpr auto join(const std::array<std::string_view, N>&... parts) {
    std::array<std::string_view, (N + ...)> out{};
    std::size_t at = 0;
    ((std::copy(parts.begin(), parts.end(), out.begin() + static_cast<std::ptrdiff_t>(at)), at += N), ...);
    return out;
}

// Hooks of automated end-to-end runs; they do nothing, so every view may call them.
constexpr std::array kTestHooks = {"e2e_log"sv, "e2e_wake"sv};

// What the lock screen calls, in every window that shows it.
constexpr std::array kLockScreen = {"challenge_info"sv,  "verify_face"sv, "face_hint"sv,    "verify_pin"sv,
                                    "verify_recovery"sv, "verify_os"sv,   "save_intruder"sv};

constexpr std::array kMainPages = {
    // status and settings
    "app_status"sv, "get_settings"sv, "set_settings"sv, "notices_take"sv, "open_support"sv, "page_alive"sv,
    "hide_main"sv, "lock_now"sv, "pause"sv,
    // setup wizard
    "setup_begin"sv, "setup_enrol_face"sv, "setup_set_pin"sv, "setup_recovery_key"sv, "setup_save_recovery"sv,
    "setup_finish"sv, "restore_vault"sv, "restore_with_pin"sv,
    // the lock screen inside the main window opens its own check, and cancels a quit check
    "challenge_open"sv, "challenge_cancel"sv,
    // face and keys
    "reenrol_face"sv, "face_diagnose"sv, "change_pin"sv, "recovery_status"sv, "regenerate_recovery"sv,
    "recovery_waiting"sv, "recovery_closed"sv, "save_recovery_file"sv,
    // apps
    "list_running_apps"sv, "app_rule_from_path"sv, "app_icon"sv,
    // vault
    "vault_list"sv, "vault_add"sv, "vault_interrupted_seen"sv, "vault_open"sv, "vault_unlock"sv,
    "vault_forget"sv, "vault_thumbnail"sv, "vault_relock_session"sv, "vault_scan"sv, "vault_lock_new"sv,
    "vault_kept_open"sv, "vault_kept_clear"sv, "vault_restored_dismiss"sv,
    // activity
    "intruder_list"sv, "intruder_clear"sv, "intruder_mark_seen"sv,
    // the settings page's update check
    "update_check"sv,
    // Safe
    "safe_status"sv, "safe_cut_short_dismiss"sv, "safe_questions"sv, "safe_page"sv, "safe_touch"sv,
    "safe_lock"sv, "safe_attempt_start"sv, "safe_verify_face"sv, "safe_verify_code"sv, "safe_unlock"sv,
    "safe_save_intruder"sv, "safe_setup_begin"sv, "safe_setup_code"sv, "safe_password_check"sv,
    "safe_setup_seal"sv, "safe_setup_save_kit"sv, "safe_setup_finish"sv, "safe_setup_cancel"sv,
    "safe_setup_resume"sv, "safe_setup_dropped_seen"sv, "safe_recover_pick_kit"sv, "safe_recover"sv,
    "safe_list"sv, "safe_add_pick"sv, "safe_add_paths"sv, "safe_export"sv, "safe_delete"sv, "safe_rename"sv,
    "safe_photo"sv, "safe_login_get"sv, "safe_login_save"sv, "safe_login_delete"sv, "safe_login_reveal"sv,
    "safe_login_copy"sv, "safe_login_totp"sv, "safe_generate_password"sv, "safe_import_csv"sv,
    "safe_import_delete_file"sv, "safe_interrupted_dismiss"sv};

constexpr auto kMain = join(kMainPages, kLockScreen, kTestHooks);
// A cover's wake check cannot be cancelled; the cover reports when it has faded out.
constexpr auto kCover = join(kLockScreen, std::array{"cover_done"sv}, kTestHooks);
// App, quit and pause checks can be cancelled.
constexpr auto kAppLock = join(kLockScreen, std::array{"challenge_cancel"sv}, kTestHooks);
// The presence window may only report presence, besides the test hooks.
constexpr auto kSentinel = join(std::array{"presence"sv}, kTestHooks);
constexpr auto kUpdate =
    join(std::array{"update_info"sv, "update_download"sv, "update_install"sv, "update_later"sv,
                    "update_skip"sv, "update_restart"sv, "update_open_download_page"sv},
         kTestHooks);

// True only for a non-empty run of ASCII digits. The empty check matters because all_of is true on
// an empty range, and without it "cover--1" or "cover-1-" would pass.
bool all_digits(std::string_view text) {
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

// Exact labels are compared first. The prefixed forms need a non-empty tail, so a bare "cover-" or
// "applock-" names no view.
std::optional<View> view_of_window(std::string_view label) {
    if (label == "main") return View::main;
    if (label == "sentinel") return View::sentinel;
    if (label == "update") return View::update;
    if (label.starts_with("cover-")) {
        // substr(6) skips "cover-". find takes the first dash: "cover-3-1" gives "3" and "1", both
        // digits, so it is a cover. "cover-3-1-2" leaves "1-2" after the dash, which fails
        // all_digits.
        const std::string_view rest = label.substr(6);
        const auto dash = rest.find('-');
        if (dash != std::string_view::npos && all_digits(rest.substr(0, dash)) &&
            all_digits(rest.substr(dash + 1))) {
            return View::cover;
        }
        // A label that starts with "cover-" but has the wrong shape gets nothing; it is not tried
        // as any other view.
        return std::nullopt;
    }
    // size() > 8 requires at least one character after "applock-"; what that key contains is not
    // checked.
    if (label.starts_with("applock-") && label.size() > 8) return View::applock;
    return std::nullopt;
}

// The switch covers every enumerator. The empty span after it is reached only for a value outside
// the enumeration, and it grants no command.
std::span<const std::string_view> commands_of_view(View view) {
    switch (view) {
        case View::main:
            return kMain;
        case View::cover:
            return kCover;
        case View::applock:
            return kAppLock;
        case View::sentinel:
            return kSentinel;
        case View::update:
            return kUpdate;
    }
    return {};
}

// The linear search compares names exactly, so a name that differs in case or spacing is refused.
bool window_may_call(std::string_view label, std::string_view command) {
    const auto view = view_of_window(label);
    if (!view) return false;
    const auto commands = commands_of_view(*view);
    return std::find(commands.begin(), commands.end(), command) != commands.end();
}

std::string not_allowed_text(std::string_view command, std::string_view label) {
    return "command " + std::string(command) + " is not allowed from window " + std::string(label);
}

}  // namespace kelvaris::commands
