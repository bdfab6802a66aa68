/*
 * Tests how window labels map to views, and views to the commands each may call. view_of_window
 * must recognise only exact labels and well-formed cover and applock labels. Across the five
 * views, commands_of_view must name each command from one fixed list at most once per view, and
 * together cover the whole list. Every row of command_table must be in that list. window_may_call
 * then joins the two checks, so a window reaches a command only when its label gives a view that
 * lists it.
 */
#include "commands/allow_list.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>

#include "commands/command_table.hpp"

namespace kelvaris::commands {
namespace {

// Labels match exactly: a change of case, a trailing space or a missing part gives no view. A
// cover label needs two non-empty digit fields, as in cover-3-0 or cover-12-10. An applock label
// needs something after the dash, such as an app identifier, quit or pause:1.
TEST(AllowList, KnowsTheViewOfEveryLabelTheProgramGives) {
    struct Case {
        const char* label;
        std::optional<View> view;
    };
    const Case cases[] = {
        {"main", View::main},
        {"sentinel", View::sentinel},
        {"update", View::update},
        {"cover-3-0", View::cover},
        {"cover-12-10", View::cover},
        {"applock-app-0123456789abcdef", View::applock},
        {"applock-quit", View::applock},
        {"applock-pause:1", View::applock},
        {"", std::nullopt},
        {"Main", std::nullopt},
        {"main ", std::nullopt},
        {"cover-", std::nullopt},
        {"cover-3", std::nullopt},
        {"cover-3-", std::nullopt},
        {"cover-a-0", std::nullopt},
        {"cover--0", std::nullopt},
        {"applock-", std::nullopt},
        {"quit", std::nullopt},
    };
    // The label is quoted in the failure message so an empty label or a trailing space stays
    // visible.
    for (const Case& c : cases) EXPECT_EQ(view_of_window(c.label), c.view) << '"' << c.label << '"';
}

// Every command the page can call, and nothing else.
const std::set<std::string> kAllCommands = {"app_icon",
                                            "app_rule_from_path",
                                            "app_status",
                                            "challenge_cancel",
                                            "challenge_info",
                                            "challenge_open",
                                            "change_pin",
                                            "cover_done",
                                            "e2e_log",
                                            "e2e_wake",
                                            "face_diagnose",
                                            "face_hint",
                                            "get_settings",
                                            "hide_main",
                                            "intruder_clear",
                                            "intruder_list",
                                            "intruder_mark_seen",
                                            "list_running_apps",
                                            "lock_now",
                                            "notices_take",
                                            "open_support",
                                            "page_alive",
                                            "pause",
                                            "presence",
                                            "recovery_closed",
                                            "recovery_status",
                                            "recovery_waiting",
                                            "reenrol_face",
                                            "regenerate_recovery",
                                            "restore_vault",
                                            "restore_with_pin",
                                            "safe_add_paths",
                                            "safe_add_pick",
                                            "safe_attempt_start",
                                            "safe_cut_short_dismiss",
                                            "safe_delete",
                                            "safe_export",
                                            "safe_generate_password",
                                            "safe_import_csv",
                                            "safe_import_delete_file",
                                            "safe_interrupted_dismiss",
                                            "safe_list",
                                            "safe_lock",
                                            "safe_login_copy",
                                            "safe_login_delete",
                                            "safe_login_get",
                                            "safe_login_reveal",
                                            "safe_login_save",
                                            "safe_login_totp",
                                            "safe_page",
                                            "safe_password_check",
                                            "safe_photo",
                                            "safe_questions",
                                            "safe_recover",
                                            "safe_recover_pick_kit",
                                            "safe_rename",
                                            "safe_save_intruder",
                                            "safe_setup_begin",
                                            "safe_setup_cancel",
                                            "safe_setup_code",
                                            "safe_setup_dropped_seen",
                                            "safe_setup_finish",
                                            "safe_setup_resume",
                                            "safe_setup_save_kit",
                                            "safe_setup_seal",
                                            "safe_status",
                                            "safe_touch",
                                            "safe_unlock",
                                            "safe_verify_code",
                                            "safe_verify_face",
                                            "save_intruder",
                                            "save_recovery_file",
                                            "set_settings",
                                            "setup_begin",
                                            "setup_enrol_face",
                                            "setup_finish",
                                            "setup_recovery_key",
                                            "setup_save_recovery",
                                            "setup_set_pin",
                                            "update_check",
                                            "update_download",
                                            "update_info",
                                            "update_install",
                                            "update_later",
                                            "update_open_download_page",
                                            "update_restart",
                                            "update_skip",
                                            "vault_add",
                                            "vault_forget",
                                            "vault_interrupted_seen",
                                            "vault_kept_clear",
                                            "vault_kept_open",
                                            "vault_list",
                                            "vault_lock_new",
                                            "vault_open",
                                            "vault_relock_session",
                                            "vault_restored_dismiss",
                                            "vault_scan",
                                            "vault_thumbnail",
                                            "vault_unlock",
                                            "verify_face",
                                            "verify_os",
                                            "verify_pin",
                                            "verify_recovery"};

TEST(AllowList, EveryCommandBelongsToAViewAndEveryViewNamesOnlyCommands) {
    // Pinning the size at 104 catches a name added to or dropped from the set by mistake.
    ASSERT_EQ(kAllCommands.size(), 104u);
    std::set<std::string> used;
    // Each of these five views is checked in turn.
    for (View view : {View::main, View::cover, View::applock, View::sentinel, View::update}) {
        // once is reset for each view: a command may belong to several views, but may appear only
        // once within one view.
        std::set<std::string> once;
        for (std::string_view command : commands_of_view(view)) {
            EXPECT_TRUE(kAllCommands.count(std::string(command))) << command;
            EXPECT_TRUE(once.insert(std::string(command)).second) << "twice: " << command;
            used.insert(std::string(command));
        }
    }
    // The union must equal the list. Every command is reachable from some view, and the check
    // above already showed no view names anything outside it.
    EXPECT_EQ(used, kAllCommands);
    // Every row of command_table must also name a listed command, so a table entry cannot exist
    // that no view covers.
    for (const Command& row : command_table()) EXPECT_TRUE(kAllCommands.count(row.name)) << row.name;
}

// Each row gives the expected answer for one window of each view, using labels that view_of_window
// accepts. e2e_log is open to all five views, while most commands belong to main alone.
TEST(AllowList, EachWindowReachesOnlyWhatItsViewCalls) {
    struct Case {
        const char* command;
        bool main, cover, applock, sentinel, update;
    };
    const Case cases[] = {
        {"verify_face", true, true, true, false, false},
        {"challenge_info", true, true, true, false, false},
        {"challenge_cancel", true, false, true, false, false},
        {"challenge_open", true, false, false, false, false},
        {"cover_done", false, true, false, false, false},
        {"presence", false, false, false, true, false},
        {"update_install", false, false, false, false, true},
        {"update_check", true, false, false, false, false},
        {"hide_main", true, false, false, false, false},
        {"page_alive", true, false, false, false, false},
        {"safe_status", true, false, false, false, false},
        {"vault_unlock", true, false, false, false, false},
        {"set_settings", true, false, false, false, false},
        {"e2e_log", true, true, true, true, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(window_may_call("main", c.command), c.main) << c.command;
        EXPECT_EQ(window_may_call("cover-1-0", c.command), c.cover) << c.command;
        EXPECT_EQ(window_may_call("applock-quit", c.command), c.applock) << c.command;
        EXPECT_EQ(window_may_call("sentinel", c.command), c.sentinel) << c.command;
        EXPECT_EQ(window_may_call("update", c.command), c.update) << c.command;
        // devtools gives no view, so it is refused every command, even e2e_log.
        EXPECT_FALSE(window_may_call("devtools", c.command)) << c.command;
    }
}

}  // namespace
}  // namespace kelvaris::commands
