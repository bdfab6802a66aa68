// safe_login_copy: one field of a login onto the clipboard, cleared again 20 s later.
#include <optional>
#include <string>
#include <utility>

#include "core/access.hpp"
#include "safe/clipboard.hpp"
#include "safe/command_lists.hpp"
#include "safe/error.hpp"
#include "safe/logins.hpp"
#include "safe/totp_setup.hpp"

namespace kelvaris::safe {
namespace {

using commands::Call;
using commands::Json;
using commands::Reply;
using commands::View;
using commands::Views;

// The field's text, read under the state mutex; copying is not Safe activity.
Expected<crypto::SecretString, std::string> field_text(core::Core& core, std::string_view id,
                                                       std::string_view field, std::uint64_t now_ms) {
    return core.safe.inner.with(
        [&](const core::SafeInner& inner) -> Expected<crypto::SecretString, std::string> {
            if (!inner.session) return unexpected(SafeError::locked().text());
            const core::Login* login = find_login(inner.session->index.logins, id);
            if (!login) return unexpected(std::string("No such login."));
            if (field == "username") return login->username;
            if (field == "password") return login->password;
            if (field == "totp") {
                auto params = login_totp_params(*login);
                if (!params) return unexpected(std::move(params).error());
                // Whole seconds: a code copied at 59.999 s is the one of the period that began at 30 s.
                return crypto::SecretString(login_totp_code(*params, now_ms / 1000));
            }
            return unexpected(std::string("unknown field"));
        });
}

Reply copy_login_field(Call& call, std::string id, std::string field) {
    core::Core& core = *call.core;
    if (auto unlocked = core::require_unlocked(core); !unlocked) return unexpected(unlocked.error());
    const std::uint64_t now_ms = core.safe.clock->now_ms();
    auto text = field_text(core, id, field, now_ms);
    if (!text) return unexpected(std::move(text).error());
    if (auto copied = copy_to_clipboard(core, std::move(*text)); !copied) return unexpected(copied.error());
    return Json(nullptr);
}

}  // namespace

std::vector<commands::Command> copy_commands() {
    std::vector<commands::Command> table;
    table.push_back(commands::immediate<std::string, std::string>("safe_login_copy", {"id", "field"},
                                                                  Views{View::main}, copy_login_field));
    return table;
}

}  // namespace kelvaris::safe
