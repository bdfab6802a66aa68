// The commands on single logins of the open Safe, and the password generator. Each takes the state
// mutex once for its lookup, change and index write; the checks of a save run before it, the
// event after it.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "core/access.hpp"
#include "safe/command_lists.hpp"
#include "safe/generator.hpp"
#include "safe/index.hpp"
#include "safe/items.hpp"
#include "safe/login_input.hpp"
#include "safe/logins.hpp"
#include "safe/open_session.hpp"
#include "safe/totp_setup.hpp"
#include "safe/unicode.hpp"

namespace kelvaris::safe {
namespace {

using commands::Call;
using commands::Json;
using commands::Reply;
using commands::View;
using commands::Views;

// The one refusal given by get, save of an existing id, reveal and totp when no login has the id.
constexpr std::string_view kNoSuchLogin = "No such login.";

SafeError no_such_login() {
    return SafeError::message(std::string(kNoSuchLogin));
}

// The reply holds a plain std::string copy of the secret text.
Json text_of(const crypto::SecretString& text) {
    return Json(std::string(text.view()));
}

// The page's view never carries the password. It carries the key text only when that text gives no
// codes, as unusableTotp with the stored value and the parser's refusal; otherwise unusableTotp is
// null.
Json login_view(const core::Login& login) {
    const auto unusable = unusable_totp_reason(login);
    Json view = Json::object();
    view["id"] = login.id;
    view["title"] = login.title;
    view["url"] = login.url;
    view["username"] = text_of(login.username);
    view["notes"] = text_of(login.notes);
    view["hasTotp"] = login_has_totp(login);
    view["unusableTotp"] =
        unusable ? Json{{"value", unusable->value}, {"why", unusable->why}} : Json(nullptr);
    view["updated"] = login.updated;
    return view;
}

// The two-factor change a save asks for: keep the saved key, remove it, or store this text.
struct KeyChange {
    // The default is keep, which is what an input without totpSecret produces.
    enum class Kind : std::uint8_t { keep, remove, store } kind = Kind::keep;
    crypto::SecretString text;  // the trimmed key, for `store`
};

// The checks of a save, made before the state mutex is taken.
Expected<KeyChange, std::string> check_save(const LoginInput& input) {
    // A title that is only whitespace counts as empty.
    if (trim_white_space(input.title).empty()) return unexpected(std::string("Give it a name."));
    // Without a new password an empty one is measured, so the saved password is never checked
    // against the limit here.
    const std::string_view password = input.password ? input.password->view() : std::string_view();
    if (auto refusal = login_length_refusal(input.title, input.url, input.username.view(), password,
                                            input.notes.view())) {
        return unexpected(std::move(*refusal));
    }
    if (!input.totp_secret) return KeyChange{};
    const std::string_view key = trim_white_space(input.totp_secret->view());
    // A key that trims to nothing, such as "  ", removes the saved key instead of being parsed.
    if (key.empty()) return KeyChange{KeyChange::Kind::remove, {}};
    // The parsed secret wipes itself here; only the text is kept.
    if (auto parsed = parse_totp_setup(key); !parsed) return unexpected(std::move(parsed).error());
    // The trimmed text is what gets stored, not the parsed form; it is parsed again each time
    // codes are needed.
    return KeyChange{KeyChange::Kind::store, crypto::SecretString(key)};
}

// Moves the text out of change, so change must not be applied twice.
void apply_key(core::Login& login, KeyChange& change) {
    switch (change.kind) {
        case KeyChange::Kind::keep:
            break;
        case KeyChange::Kind::remove:
            login.totp_secret.reset();
            break;
        case KeyChange::Kind::store:
            login.totp_secret = std::move(change.text);
            break;
    }
}

// Reports the lock error before any session lookup; a missing id becomes the no-such-login
// message.
Reply login_get(Call& call, std::string id) {
    core::Core& core = *call.core;
    if (auto unlocked = core::require_unlocked(core); !unlocked) return unexpected(unlocked.error());
    return safe_reply(with_open_session(core.safe, [&](core::SafeSession& session) -> SafeResult<Json> {
        const core::Login* login = find_login(session.index.logins, id);
        if (!login) return fail(no_such_login());
        return login_view(*login);
    }));
}

// Order: lock check, then the field checks outside the state mutex, then the time and the trimmed
// texts, then the locked update and write, and finally the event.
Reply login_save(Call& call, LoginInput input) {
    core::Core& core = *call.core;
    if (auto unlocked = core::require_unlocked(core); !unlocked) return unexpected(unlocked.error());
    auto change = check_save(input);
    if (!change) return unexpected(std::move(change).error());
    // The time is read once before the mutex, so a new login and an edited one both get this value
    // as updated.
    const std::uint64_t now = core.safe.clock->now_ms();
    const std::string title(trim_white_space(input.title));
    const std::string url(trim_white_space(input.url));

    auto saved = with_open_session(core.safe, [&](core::SafeSession& session) -> SafeResult<std::string> {
        core::Login* login = nullptr;
        if (input.id) {
            login = find_login(session.index.logins, *input.id);
            if (!login) return fail(no_such_login());
        } else {
            // A new login is appended with a fresh id prefixed "l-", and that id is the reply.
            login = &session.index.logins.emplace_back();
            login->id = new_record_id("l-");
        }
        // Title and url are stored trimmed, while username and notes are stored as given.
        login->title = title;
        login->url = url;
        login->username = std::move(input.username);
        login->notes = std::move(input.notes);
        if (input.password) login->password = std::move(*input.password);
        apply_key(*login, *change);
        login->updated = now;
        // The id is copied out while the login pointer is still valid inside the session.
        std::string id = login->id;
        // A failed write leaves the change in memory; the next save that succeeds writes it.
        if (auto written = save_index(core.safe.folder, session.key.span(), session.index); !written) {
            return fail(std::move(written).error());
        }
        return id;
    });
    // On failure only the error's text reaches the page, and no change event is sent.
    if (!saved) return unexpected(saved.error().text());
    emit_safe_changed(core);
    return Json(std::move(*saved));
}

// Removes every login whose id matches, then rewrites the whole index under the session key.
Reply login_delete(Call& call, std::string id) {
    core::Core& core = *call.core;
    if (auto unlocked = core::require_unlocked(core); !unlocked) return unexpected(unlocked.error());
    auto deleted = with_open_session(core.safe, [&](core::SafeSession& session) -> SafeResult<void> {
        std::erase_if(session.index.logins, [&](const core::Login& login) { return login.id == id; });
        return save_index(core.safe.folder, session.key.span(), session.index);
    });
    if (!deleted) return unexpected(deleted.error().text());
    emit_safe_changed(core);
    return Json(nullptr);
}

// Returns the saved password as a JSON string.
Reply login_reveal(Call& call, std::string id) {
    core::Core& core = *call.core;
    if (auto unlocked = core::require_unlocked(core); !unlocked) return unexpected(unlocked.error());
    return safe_reply(with_open_session(core.safe, [&](core::SafeSession& session) -> SafeResult<Json> {
        const core::Login* login = find_login(session.index.logins, id);
        if (!login) return fail(no_such_login());
        return text_of(login->password);
    }));
}

// Example: with a period of 30 and t = 1000 seconds, 1000 % 30 = 10, so 20 seconds remain. At an
// exact boundary the remainder is 0 and a full 30 is reported.
Reply login_totp(Call& call, std::string id) {
    core::Core& core = *call.core;
    if (auto unlocked = core::require_unlocked(core); !unlocked) return unexpected(unlocked.error());
    return safe_reply(with_open_session(core.safe, [&](core::SafeSession& session) -> SafeResult<Json> {
        const core::Login* login = find_login(session.index.logins, id);
        if (!login) return fail(no_such_login());
        auto params = login_totp_params(*login);
        if (!params) return fail(SafeError::message(std::move(params).error()));
        // Milliseconds are truncated to whole seconds before the period arithmetic.
        const std::uint64_t t = core.safe.clock->now_ms() / 1000;
        Json code = Json::object();
        code["code"] = login_totp_code(*params, t);
        code["secondsLeft"] = params->period - t % params->period;
        code["period"] = params->period;
        return code;
    }));
}

// length and symbols go to the generator exactly as the page sent them, with the system's random
// source.
Reply generate(Call&, std::uint64_t length, bool symbols) {
    const crypto::SecretString password = generate_password(length, symbols, system_random());
    return text_of(password);
}

}  // namespace

// Each command runs immediately, is callable only from the main view, and names its arguments in
// the order the handler takes them.
std::vector<commands::Command> login_commands() {
    const Views main{View::main};
    return {
        commands::immediate<std::string>("safe_login_get", {"id"}, main, login_get),
        commands::immediate<LoginInput>("safe_login_save", {"login"}, main, login_save),
        commands::immediate<std::string>("safe_login_delete", {"id"}, main, login_delete),
        commands::immediate<std::string>("safe_login_reveal", {"id"}, main, login_reveal),
        commands::immediate<std::string>("safe_login_totp", {"id"}, main, login_totp),
        commands::immediate<std::uint64_t, bool>("safe_generate_password", {"length", "symbols"}, main,
                                                 generate),
    };
}

}  // namespace kelvaris::safe
