// The Safe's commands, one list per job; safe_commands() joins them.
#pragma once

#include <vector>

#include "commands/command.hpp"

namespace kelvaris::safe {

std::vector<commands::Command> kit_commands();      // safe_setup_save_kit, safe_recover_pick_kit
std::vector<commands::Command> status_commands();   // safe_status, safe_page, safe_touch, safe_lock,
                                                    // safe_questions, safe_cut_short_dismiss
std::vector<commands::Command> unlock_commands();   // safe_attempt_start, safe_verify_face,
                                                    // safe_verify_code, safe_unlock, safe_save_intruder
std::vector<commands::Command> setup_commands();    // safe_setup_begin/code/seal/finish/cancel/resume,
                                                    // safe_setup_dropped_seen, safe_password_check,
                                                    // safe_recover
std::vector<commands::Command> content_commands();  // safe_list, safe_rename, safe_delete
std::vector<commands::Command> login_commands();    // safe_login_get/save/delete/reveal/totp,
                                                    // safe_generate_password
std::vector<commands::Command> copy_commands();     // safe_login_copy

}  // namespace kelvaris::safe
