#include "setup/finish.hpp"

#include <optional>
#include <string>
#include <utility>

#include "core/attempt_guard.hpp"
#include "core/credentials.hpp"
#include "core/meta.hpp"
#include "face/face.hpp"
#include "krvault/atomic_file.hpp"
#include "protect/protect.hpp"
#include "settings/settings.hpp"
#include "setup/session.hpp"
#include "vault/vault.hpp"

namespace kelvaris::setup {
namespace {

// The session setup_finish took out of Core. It goes back, unchanged, when the finish ends
// before its writes have all succeeded, however it ends; until then the slot stays closed, so
// no other session appears beside it.
class TakenSession {
  public:
    TakenSession(core::Core& core, core::SetupSession session) : core_(core), session_(std::move(session)) {}
    TakenSession(const TakenSession&) = delete;
    TakenSession& operator=(const TakenSession&) = delete;
    ~TakenSession() {
        if (put_back_) put_back_unfinished(core_, std::move(session_));
    }

    const core::SetupSession& operator*() const { return session_; }
    const core::SetupSession* operator->() const { return &session_; }
    // Everything is written: from here the session is used up.
    void keep() { put_back_ = false; }

  private:
    core::Core& core_;
    core::SetupSession session_;
    bool put_back_ = true;
};

// What the writes put in force once all of them succeeded.
struct Written {
    core::Settings settings;
    core::Meta meta;
};

// Steps that may fail, in an order that a crash between any two leaves recoverable: the keyring's
// vault key is compared first and stored only after both of its wrapped copies exist. What a
// failure leaves written, a retry writes again.
Expected<Written, std::string> write_setup(core::Core& core, const core::SetupSession& session,
                                           const core::Settings& sent) {
    auto& store = *core.services.credentials;
    auto stored = core::load_vault_key(store);
    if (!stored) return unexpected(std::move(stored).error());
    const bool key_stored = stored->has_value();
    if (key_stored && !crypto::constant_time_equal((*stored)->span(), session.vault_key.span())) {
        return unexpected(std::string(kDifferentVault));
    }

    if (auto saved = krvault::write_atomic(core::recovery_wrap_path(core.data_dir),
                                           session.recovery->recovery_wrapped);
        !saved) {
        return unexpected(saved.error().message());
    }
    if (auto saved = core::store_credential(store, core::kPinWrapEntry, *session.pin_wrapped); !saved) {
        return unexpected(std::move(saved).error());
    }
    if (!key_stored) {
        if (auto saved = core::store_credential(store, core::kVaultKeyEntry, session.vault_key.span());
            !saved) {
            return unexpected(std::move(saved).error());
        }
    }

    const bool face_enrolled = session.face_templates.has_value();
    if (face_enrolled) {
        const crypto::SecretBytes& text = *session.face_templates;
        const std::string_view plain(reinterpret_cast<const char*>(text.data()), text.size());
        if (auto saved = face::save_face_templates(core, session.vault_key, plain); !saved) {
            return unexpected(saved.error().message());
        }
    }

    const bool os_available =
        core.unlock.os_verifier.read([](const core::OsVerifier& os) { return os.available; });
    Written written{core::apply_method_availability(sent, face_enrolled, os_available), {}};
    if (auto saved = core::save_settings(written.settings, core.data_dir / core::kSettingsFileName); !saved) {
        return unexpected(saved.error().message());
    }

    const std::uint64_t now = core.services.clock->now_ms();
    written.meta = core::Meta{now, now, std::nullopt, now};
    if (auto saved = core::save_meta(core.data_dir, written.meta); !saved) {
        return unexpected(std::move(saved).error());
    }
    return written;
}

// Nothing here can fail: Core becomes a set-up program whose session is unlocked, as after a
// granted main challenge.
void put_in_force(core::Core& core, const core::SetupSession& session, const Written& written) {
    core.setup.settings.set(written.settings);
    core::mirror_recovery_wrap(*core.services.credentials, session.recovery->recovery_wrapped);
    core.unlock.attempt_guard.set(core::Guard{});
    core::save_guard(core);
    // The record just written, not read back: a read that failed now would leave setup undone
    // with the session gone and the key stored.
    core.setup.setup_meta.set(written.meta);
    // The key the keyring now holds, with the list it opens (a restored vault has one).
    (void)vault::put_key_in_place(core, session.vault_key, true);
    core.protection.last_grant_at.store(written.meta.setup_at);
    core.protection.last_main_activity_at.store(written.meta.setup_at);
    core.unlock.unlocked.store(true);
    core::clear_setup_key_shown(core.data_dir);
    settings::apply_shell_settings(core, std::nullopt);
    protect::emit_session_changed(core);
}

}  // namespace

asio::awaitable<commands::Reply> finish_setup(commands::Call call, core::Settings sent) {
    core::Core& core = *call.core;
    if (core::is_setup_done(core.setup.setup_meta)) co_return unexpected(std::string(kAlreadySetUp));
    std::optional<core::SetupSession> taken = take_session_to_finish(core);
    if (!taken) co_return unexpected(std::string(kNotStarted));
    TakenSession session(core, std::move(*taken));
    taken.reset();
    if (!session->pin_wrapped || !session->recovery) co_return unexpected(std::string(kFinishTooEarly));

    auto finish = [&]() -> Expected<void, std::string> {
        auto written = write_setup(core, *session, sent);
        if (!written) return unexpected(std::move(written).error());
        session.keep();
        put_in_force(core, *session, *written);
        return {};
    };
    auto finished = co_await core.services.runtime->blocking(finish);
    if (!finished) co_return unexpected(std::move(finished).error());
    co_return commands::Json(nullptr);
}

}  // namespace kelvaris::setup
