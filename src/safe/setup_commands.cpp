// The setup wizard's commands and the recovery: they keep nothing of their own. Everything lives in
// the pending setup behind the state mutex; the slow work (sealing, finishing, recovering) runs on
// the blocking pool in the store's own bodies.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/access.hpp"
#include "core/data_files.hpp"
#include "core/jobs.hpp"
#include "krvault/io.hpp"
#include "protect/protect.hpp"
#include "safe/blocking.hpp"
#include "safe/command_lists.hpp"
#include "safe/contexts.hpp"
#include "safe/gate.hpp"
#include "safe/open.hpp"
#include "safe/open_session.hpp"
#include "safe/secrets_args.hpp"
#include "safe/setup.hpp"
#include "safe/strength.hpp"

namespace kelvaris::safe {
namespace {

using commands::Call;
using commands::Json;
using commands::Reply;
using commands::View;
using commands::Views;

constexpr std::string_view kEnrolFaceFirst =
    "The Safe's first level is your face: enrol it in Settings \u2192 Face first.";
constexpr std::string_view kSafeExists = "A Safe already exists on this computer.";
constexpr std::string_view kSafeDataPresent =
    "This computer already holds Safe data. Open it with your recovery kit instead of making a new Safe.";
constexpr std::string_view kTypeSixDigits = "Type the 6-digit code from the app.";
constexpr std::string_view kNoRecovery = "No recovery is in progress.";
constexpr std::string_view kPickKitFirst = "Pick your recovery kit file first.";
constexpr std::string_view kSealJob = "Setting up the Safe";
constexpr std::string_view kRecoverJob = "Recovering the Safe";

std::string wrong_code_text(std::string_view entry) {
    return "That code is not from this QR code. Use the entry named \u201cKelvaris \u00b7 " +
           std::string(entry) +
           "\u201d in your authenticator app (an entry from an earlier, unfinished setup does not work "
           "here). "
           "If it is that one, check that the phone's clock is right.";
}

bool path_present(const std::filesystem::path& path) {
    return krvault::path_status(path, krvault::Follow::never).has_value();
}

Reply enrolment_reply(SafeResult<Enrolment> built) {
    if (!built) return unexpected(built.error().text());
    return Json(enrolment_json(*built));
}

Reply setup_begin(Call& call) {
    core::Core& core = *call.core;
    if (auto unlocked = core::require_unlocked(core); !unlocked) return unexpected(unlocked.error());
    // The face comes first: without it the Safe folder is not even looked at.
    if (!path_present(core.data_dir / core::kFaceTemplatesFileName))
        return unexpected(std::string(kEnrolFaceFirst));
    const std::uint64_t now = core.safe.clock->now_ms();
    if (path_present(core.safe.folder / kHeaderFile)) return unexpected(std::string(kSafeExists));
    if (safe_files_present(core.safe.folder)) return unexpected(std::string(kSafeDataPresent));

    return core.safe.inner.with([&](core::SafeInner& inner) -> Reply {
        if (inner.finishing != core::Finishing::none) return unexpected(std::string(kFinishingText));
        // A setup of a new Safe still under way is shown again as it is; a timed-out one is
        // dropped (and named as dropped) by current_setup; a re-set is replaced silently.
        const auto current = current_setup(inner, now);
        if (!current || (*current)->reset) inner.pending = new_pending_setup(inner.dropped_entries, now);
        return enrolment_reply(build_enrolment(inner));
    });
}

Reply setup_code(Call& call, std::string code) {
    core::Core& core = *call.core;
    if (auto unlocked = core::require_unlocked(core); !unlocked) return unexpected(unlocked.error());
    const std::uint64_t now = core.safe.clock->now_ms();
    return core.safe.inner.with([&](core::SafeInner& inner) -> Reply {
        auto setup = setup_for_change(inner, now);
        if (!setup) return unexpected(setup.error().text());
        core::PendingSetup& pending = **setup;
        // No replay guard here: nothing has accepted a code of this secret before.
        const auto step = check_totp_code(pending.secret, code, now / 1000, std::nullopt);
        if (!step) {
            if (step.error() == TotpFailure::format) return unexpected(std::string(kTypeSixDigits));
            return unexpected(wrong_code_text(authenticator_entry_name(pending.secret)));
        }
        pending.confirmed_step = *step;
        return Json(nullptr);
    });
}

// Touches no state, so it never waits behind a seal or a finish while the user types.
Reply password_check(Call&, crypto::SecretString password) {
    const std::vector<std::string> messages = check_password_strength(password.view());
    return Json(messages);
}

asio::awaitable<Reply> setup_seal(Call call, crypto::SecretString password, std::uint8_t question,
                                  crypto::SecretString answer, std::vector<std::uint8_t> toys) {
    core::Core& core = *call.core;
    if (auto unlocked = core::require_unlocked(core); !unlocked) co_return unexpected(unlocked.error());
    auto secrets = pack_safe_secrets(std::move(password), question, std::move(answer), toys);
    if (!secrets) co_return unexpected(std::move(secrets).error());
    auto job = core::begin_job(core.jobs.registry, kSealJob);
    if (!job) co_return unexpected(std::move(job).error());

    auto seal = [&] { return seal_setup(core, *secrets); };
    auto sealed = co_await on_blocking_pool(core, seal);
    if (!sealed) co_return unexpected(std::move(sealed).error());
    if (!*sealed) co_return unexpected(std::move(*sealed).error());
    // The recovery code leaves only as the answer, which the page shows once.
    co_return Json(std::string((**sealed).view()));
}

asio::awaitable<Reply> setup_finish(Call call) {
    core::Core& core = *call.core;
    if (auto unlocked = core::require_unlocked(core); !unlocked) co_return unexpected(unlocked.error());

    auto finish = [&] { return finish_setup(core); };
    auto finished = co_await on_blocking_pool(core, finish);
    // Whatever the outcome the Safe may have opened or the setup gone: the window's protection
    // follows, and the page reads the status again.
    protect::update_capture_protection(core);
    emit_safe_changed(core);
    if (!finished) co_return unexpected(std::move(finished).error());
    if (!*finished) co_return unexpected(std::move(*finished).error());
    co_return Json(nullptr);
}

Reply setup_cancel(Call& call) {
    call.core->safe.inner.with([](core::SafeInner& inner) {
        // A finish under way owns the setup until it ends.
        if (inner.finishing == core::Finishing::none) drop_pending_setup(inner);
    });
    return Json(nullptr);
}

Reply setup_resume(Call& call) {
    core::Core& core = *call.core;
    if (auto unlocked = core::require_unlocked(core); !unlocked) return unexpected(unlocked.error());
    const std::uint64_t now = core.safe.clock->now_ms();
    return core.safe.inner.with([&](core::SafeInner& inner) -> Reply {
        auto setup = setup_for_change(inner, now);
        if (!setup) return unexpected(setup.error().text());
        if (!(*setup)->reset) return unexpected(std::string(kNoRecovery));
        return enrolment_reply(build_enrolment(inner));
    });
}

Reply dropped_seen(Call& call) {
    core::Core& core = *call.core;
    if (auto unlocked = core::require_unlocked(core); !unlocked) return unexpected(unlocked.error());
    core.safe.inner.with([](core::SafeInner& inner) { inner.dropped.reset(); });
    return Json(nullptr);
}

asio::awaitable<Reply> recover(Call call, crypto::SecretString code, std::string totp_code) {
    core::Core& core = *call.core;
    if (auto unlocked = core::require_unlocked(core); !unlocked) co_return unexpected(unlocked.error());
    // A copy: a lock meanwhile forgets the picked kit without touching the text this works on.
    std::optional<crypto::SecretString> kit = core.safe.picked_kit.get();
    if (!kit) co_return unexpected(std::string(kPickKitFirst));
    auto job = core::begin_job(core.jobs.registry, kRecoverJob);
    if (!job) co_return unexpected(std::move(job).error());

    auto work = [&] { return recover_safe(core, kit->view(), code.view(), totp_code); };
    auto recovered = co_await on_blocking_pool(core, work);
    if (!recovered) co_return unexpected(std::move(recovered).error());
    // A refused code keeps the kit, so the user can try again without picking the file again.
    if (!*recovered) co_return unexpected(std::move(*recovered).error());
    core.safe.picked_kit.with([](std::optional<crypto::SecretString>& picked) { picked.reset(); });
    co_return Json(enrolment_json(**recovered));
}

}  // namespace

std::vector<commands::Command> setup_commands() {
    std::vector<commands::Command> table;
    table.push_back(commands::immediate<>("safe_setup_begin", {}, Views{View::main}, setup_begin));
    table.push_back(
        commands::immediate<std::string>("safe_setup_code", {"code"}, Views{View::main}, setup_code));
    table.push_back(commands::immediate<crypto::SecretString>("safe_password_check", {"password"},
                                                              Views{View::main}, password_check));
    table.push_back(
        commands::task<crypto::SecretString, std::uint8_t, crypto::SecretString, std::vector<std::uint8_t>>(
            "safe_setup_seal", {"password", "question", "answer", "toys"}, Views{View::main}, setup_seal));
    table.push_back(commands::task<>("safe_setup_finish", {}, Views{View::main}, setup_finish));
    table.push_back(commands::immediate<>("safe_setup_cancel", {}, Views{View::main}, setup_cancel));
    table.push_back(commands::immediate<>("safe_setup_resume", {}, Views{View::main}, setup_resume));
    table.push_back(commands::immediate<>("safe_setup_dropped_seen", {}, Views{View::main}, dropped_seen));
    table.push_back(commands::task<crypto::SecretString, std::string>("safe_recover", {"code", "totpCode"},
                                                                      Views{View::main}, recover));
    return table;
}

}  // namespace kelvaris::safe
