// The setup session's commands: starting it, the face and the PIN it keeps, finishing it; and
// the PIN's later change. Slow work (the PIN's key derivation, the keyring, files) runs on the
// blocking pool with a copy of the key, and its result is kept only while the session it
// started from is still there.
#include <string>
#include <utility>

#include "core/access.hpp"
#include "core/credentials.hpp"
#include "core/meta.hpp"
#include "crypto/random.hpp"
#include "face/args.hpp"
#include "face/enrolment.hpp"
#include "settings/settings.hpp"
#include "setup/command_lists.hpp"
#include "setup/finish.hpp"
#include "setup/pin.hpp"
#include "setup/session.hpp"
#include "unlock/unlock.hpp"

namespace kelvaris::setup {
namespace {

using commands::Call;
using commands::Json;
using commands::Reply;
using commands::View;
using commands::Views;

// Changes the session only when it is still the one whose key `key` is: a session finished,
// dropped or replaced by a restore meanwhile takes nothing made under another key.
template <class Change>
bool change_same_session(core::Core& core, const crypto::Key32& key, Change&& change) {
    return core.setup.session.with([&](std::optional<core::SetupSession>& session) {
        if (!session || !crypto::constant_time_equal(session->vault_key.span(), key.span())) return false;
        change(*session);
        return true;
    });
}

asio::awaitable<Reply> setup_begin(Call call) {
    core::Core& core = *call.core;
    // A finish under way or done answers as setup done: its session is the only one.
    if (core::is_setup_done(core.setup.setup_meta) || session_slot_closed(core))
        co_return unexpected(std::string(kAlreadySetUpLong));
    const bool restored = core.setup.session.with(
        [](const std::optional<core::SetupSession>& session) { return session && session->restored; });
    // A restored session is continued: the vault it found is the one it restores.
    if (restored) co_return Json(nullptr);
    auto check = [&] { return core::vault_exists(core.data_dir, *core.services.credentials); };
    if (auto existing = co_await core.services.runtime->blocking(check))
        co_return unexpected(std::move(*existing));
    // A session already there (an unfinished one, or a restore seeded meanwhile) is kept whole.
    const bool open = change_open_slot(core, [](std::optional<core::SetupSession>& session) {
        if (session) return;
        session.emplace();
        crypto::random_bytes(session->vault_key.span());
    });
    if (!open) co_return unexpected(std::string(kAlreadySetUpLong));
    co_return Json(nullptr);
}

Reply setup_enrol_face(Call& call, face::SamplesArg samples) {
    auto enrolment = face::consolidate_face_samples(samples.values);
    if (!enrolment) return unexpected(std::move(enrolment).error());
    crypto::SecretBytes text(enrolment->text.begin(), enrolment->text.end());
    crypto::secure_zero(enrolment->text.data(), enrolment->text.size());
    const bool kept = call.core->setup.session.with([&](std::optional<core::SetupSession>& session) {
        if (!session) return false;
        session->face_templates = std::move(text);
        return true;
    });
    if (!kept) return unexpected(std::string(kNotStarted));
    return Json(enrolment->count);
}

asio::awaitable<Reply> setup_set_pin(Call call, crypto::SecretString pin) {
    core::Core& core = *call.core;
    auto key = copy_session_key(core);
    if (!key) co_return unexpected(std::move(key).error());
    auto wrap = [&] { return wrap_with_pin(pin, *key); };
    auto wrapped = co_await core.services.runtime->blocking(wrap);
    if (!wrapped) co_return unexpected(std::move(wrapped).error());
    const bool kept =
        change_same_session(core, *key, [&](core::SetupSession& session) { session.pin_wrapped = *wrapped; });
    if (!kept) co_return unexpected(std::string(kNotStarted));
    co_return Json(nullptr);
}

// The old PIN is not asked for: the unlocked session is the proof. The keyring entry is written
// last, so a refused or failed change leaves the old copy whole.
asio::awaitable<Reply> change_pin(Call call, crypto::SecretString pin) {
    core::Core& core = *call.core;
    if (auto unlocked = core::require_unlocked(core); !unlocked) co_return unexpected(unlocked.error());
    const auto key = core::vault_key_to_store_under(core);
    if (!key) co_return unexpected(key.error());
    auto change = [&]() -> Expected<void, std::string> {
        auto wrapped = wrap_with_pin(pin, *key);
        if (!wrapped) return unexpected(std::move(wrapped).error());
        return core::store_credential(*core.services.credentials, core::kPinWrapEntry, *wrapped);
    };
    auto changed = co_await core.services.runtime->blocking(change);
    if (!changed) co_return unexpected(std::move(changed).error());
    co_return Json(nullptr);
}

}  // namespace

std::vector<commands::Command> session_commands() {
    std::vector<commands::Command> table;
    table.push_back(commands::task<>("setup_begin", {}, Views{View::main}, setup_begin));
    table.push_back(commands::immediate<face::SamplesArg>("setup_enrol_face", {"descriptors"},
                                                          Views{View::main}, setup_enrol_face));
    table.push_back(
        commands::task<crypto::SecretString>("setup_set_pin", {"pin"}, Views{View::main}, setup_set_pin));
    table.push_back(
        commands::task<crypto::SecretString>("change_pin", {"pin"}, Views{View::main}, change_pin));
    table.push_back(
        commands::task<core::Settings>("setup_finish", {"settings"}, Views{View::main}, finish_setup));
    return table;
}

}  // namespace kelvaris::setup
