// Core on fakes behind the program's command table, set up, with cheap wrapped keys so that a
// right or wrong secret is answered quickly.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/challenges.hpp"
#include "core/credentials.hpp"
#include "core/meta.hpp"
#include "krvault/atomic_file.hpp"
#include "krvault/key.hpp"
#include "protect/protect.hpp"
#include "support/app_fixtures.hpp"
#include "support/bytes.hpp"

namespace kelvaris::unlock {

// The least Argon2id accepts: the key derivation stays out of the way of what is tested.
inline constexpr crypto::Argon2Cost kCheapCost{8, 1, 1};
inline constexpr std::string_view kPin = "482916";
inline constexpr std::string_view kRecoveryKey = "0123456789ABCDEFGHJKMNPQ";

class UnlockTest : public testing::CommandsOnFakeCoreTest {
  public:
    // Open to the arrangements of table cases.
    using CommandsOnFakeCoreTest::core_;
    using CommandsOnFakeCoreTest::fakes_;

    UnlockTest() { core_->setup.setup_meta.set(core::Meta{1, 1, std::nullopt, 0}); }

    // The main window in front of the user, so that a main challenge may be answered.
    void show_main() {
        shell::WindowSpec spec;
        spec.label = std::string(protect::kMainLabel);
        spec.visible = true;
        spec.focused = true;
        ASSERT_TRUE(fakes_.shell->create_window(spec));
        core_->page.main_focused = true;
        core_->page.main_shown_wanted = true;
    }

    std::string open(const core::ChallengeKind& kind) {
        return core_->unlock.challenges.with(
            [&](core::ChallengeMap& map) { return core::open_challenge(map, kind); });
    }
    std::optional<core::Challenge> challenge(const std::string& id) {
        return core_->unlock.challenges.with(
            [&](core::ChallengeMap& map) { return core::challenge_by_id(map, id); });
    }

    static krvault::WrappedKey wrap(const crypto::Key32& key, std::string_view secret) {
        auto wrapped = krvault::wrap_key_with_cost(key.span(), secret, kCheapCost);
        if (!wrapped) std::abort();
        return *wrapped;
    }
    void store_pin(const crypto::Key32& key, std::string_view pin = kPin) {
        ASSERT_TRUE(core::store_credential(*fakes_.credentials, core::kPinWrapEntry, wrap(key, pin)));
    }
    void store_recovery(const crypto::Key32& key, std::string_view recovery = kRecoveryKey) {
        ASSERT_TRUE(krvault::write_atomic(core::recovery_wrap_path(core_->data_dir), wrap(key, recovery)));
    }
    void set_key_in_memory(const crypto::Key32& key) { core_->unlock.vault_key.set(key); }
    std::optional<crypto::Key32> key_in_memory() { return core_->unlock.vault_key.get(); }
    void set_methods(bool face, bool os, bool pin) {
        core_->setup.settings.write([&](core::Settings& s) { s.methods = {face, os, pin}; });
    }
    void set_intruder_photo(bool on) {
        core_->setup.settings.write([&](core::Settings& s) { s.intruder_photo = on; });
    }

    shell::Resolver::Answer call(std::string command, commands::Json args, std::string window = "main") {
        return testing::invoke(handler_, std::move(command), std::move(args), std::move(window));
    }
    shell::Resolver::Answer verify_pin(const std::string& id, std::string_view pin) {
        return call("verify_pin", {{"id", id}, {"pin", pin}});
    }
    shell::Resolver::Answer verify_recovery(const std::string& id, std::string_view key) {
        return call("verify_recovery", {{"id", id}, {"key", key}});
    }

    core::Guard guard() { return core_->unlock.attempt_guard.get(); }
    std::optional<std::string> guard_file() {
        const auto path = core_->data_dir / core::kGuardFileName;
        if (!std::filesystem::exists(path)) return std::nullopt;
        return testing::read_file(path);
    }
    std::uint64_t now() { return fakes_.clock->now_ms(); }

    const crypto::Key32 key_ = testing::make_key(1);
    const crypto::Key32 other_key_ = testing::make_key(77);
};

// A table case that needs a Core of its own: one fixture per case.
template <class Case>
class UnlockCaseTest : public UnlockTest, public ::testing::WithParamInterface<Case> {};

// Names the cases of a table by their `name` field.
struct CaseName {
    template <class Param>
    std::string operator()(const ::testing::TestParamInfo<Param>& info) const {
        return info.param.name;
    }
};

// The page's answer to a verification, as it sees it.
inline commands::Json result(bool ok, const char* reason, bool capture = false, std::uint64_t retry = 0) {
    return {{"ok", ok},
            {"reason", reason ? commands::Json(reason) : commands::Json(nullptr)},
            {"captureIntruder", capture},
            {"retryAfterMs", retry}};
}

// A verification granted, as the page sees it.
inline const commands::Json kGranted = result(true, nullptr);

inline std::string answered(const shell::Resolver::Answer& answer) {
    return answer ? answer->dump() : "error: " + answer.error();
}

// The answer as JSON, a refusal as the text "error: ...", so that either compares in one check.
inline commands::Json json_of(const shell::Resolver::Answer& answer) {
    return answer ? *answer : commands::Json("error: " + answer.error());
}

}  // namespace kelvaris::unlock
