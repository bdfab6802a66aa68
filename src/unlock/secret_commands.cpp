// verify_pin and verify_recovery: a wrapped copy of the vault key is unwrapped with what the
// user typed, and the key it gives must be this computer's vault key.
#include <string>
#include <vector>

#include "core/atomic_file.hpp"
#include "core/credentials.hpp"
#include "core/meta.hpp"
#include "krvault/key.hpp"
#include "unlock/command_lists.hpp"
#include "unlock/verification.hpp"

namespace kelvaris::unlock {
namespace {

using commands::Call;
using commands::Reply;
using Wrapped = std::vector<std::uint8_t>;

const Method kPin{.name = "pin",
                  .when_unavailable = "methodDisabled",
                  .guard = GuardUse::shared,
                  .shown_again_before_grant = false,
                  .when_check_lost = std::nullopt};
// Always offered: the way in when every other one is gone.
const Method kRecovery{.name = "recovery",
                       .when_unavailable = std::nullopt,
                       .guard = GuardUse::shared,
                       .shown_again_before_grant = false,
                       .when_check_lost = std::nullopt};

// The PIN's copy from the keyring; a keyring that cannot be read, or no copy, refuses the
// command before any attempt counts.
Expected<Wrapped, Reply> load_pin_copy(core::Core& core) {
    auto wrapped = core::load_pin_wrap(*core.services.credentials);
    if (!wrapped) return unexpected(Reply(unexpected(std::move(wrapped).error())));
    if (!*wrapped) return unexpected(Reply(unexpected(std::string("no PIN is set"))));
    return std::move(**wrapped);
}

// The recovery file as a regular file only: a link, a folder, a FIFO or a file too large to be
// a wrapped key is a failure like a missing file, and the keyring's mirror is not asked.
Expected<Wrapped, Reply> load_recovery_file(core::Core& core) {
    const auto fail = [](std::error_code error) {
        return unexpected(Reply(unexpected("recovery data missing: " + error.message())));
    };
    auto read = core::read_whole_file(core::recovery_wrap_path(core.data_dir), krvault::Follow::never);
    if (!read) return fail(read.error());
    if (!*read) return fail(std::make_error_code(std::errc::no_such_file_or_directory));
    const std::string& bytes = **read;
    return Wrapped(bytes.begin(), bytes.end());
}

// Any failure of the unwrap (a wrong secret, a damaged or foreign wrap) and a key that is not
// this computer's vault key are the same wrong answer.
Verdict unwrap_and_accept(core::Core& core, const Wrapped& wrapped, std::string_view secret,
                          std::string_view wrong) {
    auto key = krvault::unwrap_key(wrapped, secret);
    if (!key || !accept_vault_key(core, *key)) return Verdict::wrong(wrong);
    return Verdict::verified();
}

asio::awaitable<Reply> verify_pin(Call call, std::string id, crypto::SecretString pin) {
    core::Core& core = *call.core;
    auto check = [&](const Wrapped& wrapped) {
        return unwrap_and_accept(core, wrapped, pin.view(), "wrongPin");
    };
    co_return co_await verify(call, std::move(id), kPin, load_pin_copy, check);
}

asio::awaitable<Reply> verify_recovery(Call call, std::string id, crypto::SecretString typed) {
    core::Core& core = *call.core;
    auto check = [&](const Wrapped& wrapped) {
        // A malformed key counts as a wrong one: both were tries.
        const auto canonical = krvault::parse_recovery_key(typed);
        if (!canonical) return Verdict::wrong("wrongKey");
        const Verdict verdict = unwrap_and_accept(core, wrapped, canonical->view(), "wrongKey");
        if (verdict.kind == Verdict::Kind::verified) {
            const std::uint64_t now = core.services.clock->now_ms();
            // Held across the write so that two writers of the record leave the later one on disk.
            core.setup.setup_meta.with([&](std::optional<core::Meta>& meta) {
                if (!meta) return;
                meta->recovery_last_used_at = now;
                (void)core::save_meta(core.data_dir, *meta);
            });
        }
        return verdict;
    };
    co_return co_await verify(call, std::move(id), kRecovery, load_recovery_file, check);
}

}  // namespace

std::vector<commands::Command> secret_commands() {
    std::vector<commands::Command> table;
    table.push_back(commands::task<std::string, crypto::SecretString>(
        "verify_pin", {"id", "pin"}, commands::kLockScreenViews, verify_pin));
    table.push_back(commands::task<std::string, crypto::SecretString>(
        "verify_recovery", {"id", "key"}, commands::kLockScreenViews, verify_recovery));
    return table;
}

}  // namespace kelvaris::unlock
