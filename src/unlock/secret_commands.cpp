// verify_pin and verify_recovery: a wrapped copy of the vault key is unwrapped with what the
// user typed, and the key it gives must be this computer's vault key.
#include <exception>
#include <string>
#include <vector>

#include "core/atomic_file.hpp"
#include "core/challenges.hpp"
#include "core/credentials.hpp"
#include "core/meta.hpp"
#include "krvault/key.hpp"
#include "protect/protect.hpp"
#include "unlock/command_lists.hpp"
#include "unlock/unlock.hpp"

namespace kelvaris::unlock {
namespace {

using commands::Call;
using commands::Json;
using commands::Reply;

bool challenge_pending(core::Core& core, std::string_view id) {
    return core.unlock.challenges.with(
        [&](const core::ChallengeMap& map) { return core::challenge_by_id(map, id).has_value(); });
}

// The recovery file as a regular file only: a link, a folder, a FIFO or a file too large to be
// a wrapped key is a failure like a missing file, and the keyring's mirror is not asked.
Expected<std::vector<std::uint8_t>, std::string> read_recovery_file(const std::filesystem::path& data_dir) {
    const auto fail = [](std::error_code error) {
        return unexpected("recovery data missing: " + error.message());
    };
    auto read = core::read_whole_file(core::recovery_wrap_path(data_dir), krvault::Follow::never);
    if (!read) return fail(read.error());
    if (!*read) return fail(std::make_error_code(std::errc::no_such_file_or_directory));
    const std::string& bytes = **read;
    return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
}

// Unwraps on the blocking pool; any failure of the unwrap (a wrong secret, a damaged or foreign
// wrap) is no key. A failure of the pool itself is the command's.
asio::awaitable<Expected<std::optional<crypto::Key32>, std::string>> unwrap_off_the_task_pool(
    core::Core& core, const std::vector<std::uint8_t>& wrapped, const crypto::SecretString& secret) {
    auto work = [&]() -> std::optional<crypto::Key32> {
        auto key = krvault::unwrap_key(wrapped, secret);
        if (!key) return std::nullopt;
        return std::move(*key);
    };
    try {
        co_return co_await core.services.runtime->blocking(work);
    } catch (const std::exception& error) {
        co_return unexpected(std::string(error.what()));
    }
}

// The end shared by both secrets once the unwrap has answered.
Reply finish(core::Core& core, const std::string& id, const std::optional<crypto::Key32>& key,
             std::string_view wrong, std::string_view method, bool note_recovery_use) {
    if (!key || !accept_vault_key(core, *key))
        return verify_result_json(fail_verification(core, id, wrong, method));
    if (note_recovery_use) {
        const std::uint64_t now = core.services.clock->now_ms();
        // Held across the write so that two writers of the record leave the later one on disk.
        core.setup.setup_meta.with([&](std::optional<core::Meta>& meta) {
            if (!meta) return;
            meta->recovery_last_used_at = now;
            (void)core::save_meta(core.data_dir, *meta);
        });
    }
    protect::grant_challenge(core, id);
    return verify_result_json(VerifyResult{true, std::nullopt, false, 0});
}

asio::awaitable<Reply> verify_pin(Call call, std::string id, crypto::SecretString pin) {
    core::Core& core = *call.core;
    if (!challenge_pending(core, id)) co_return verify_result_json(verify_refusal("unknownChallenge"));
    if (auto hidden = check_challenge_shown(core, id)) co_return verify_result_json(*hidden);
    if (!method_enabled(core, "pin")) co_return verify_result_json(verify_refusal("methodDisabled"));
    auto wrapped = core::load_pin_wrap(*core.services.credentials);
    if (!wrapped) co_return unexpected(std::move(wrapped).error());
    if (!*wrapped) co_return unexpected(std::string("no PIN is set"));
    if (auto refused = charge_unlock_attempt(core)) co_return verify_result_json(*refused);
    auto key = co_await unwrap_off_the_task_pool(core, **wrapped, pin);
    if (!key) co_return unexpected(std::move(key).error());
    co_return finish(core, id, *key, "wrongPin", "pin", false);
}

asio::awaitable<Reply> verify_recovery(Call call, std::string id, crypto::SecretString typed) {
    core::Core& core = *call.core;
    if (!challenge_pending(core, id)) co_return verify_result_json(verify_refusal("unknownChallenge"));
    if (auto hidden = check_challenge_shown(core, id)) co_return verify_result_json(*hidden);
    auto wrapped = read_recovery_file(core.data_dir);
    if (!wrapped) co_return unexpected(std::move(wrapped).error());
    if (auto refused = charge_unlock_attempt(core)) co_return verify_result_json(*refused);
    // A malformed key counts as a wrong one: both were tries.
    auto canonical = krvault::parse_recovery_key(typed);
    if (!canonical) co_return verify_result_json(fail_verification(core, id, "wrongKey", "recovery"));
    auto key = co_await unwrap_off_the_task_pool(core, *wrapped, *canonical);
    if (!key) co_return unexpected(std::move(key).error());
    co_return finish(core, id, *key, "wrongKey", "recovery", true);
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
