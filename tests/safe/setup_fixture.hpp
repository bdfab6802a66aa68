// Core on fakes with the program's commands, a cheap KDF and helpers that put a pending setup
// (begun, confirmed, sealed) into the Safe state without the page's commands.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>

#include "base/codec.hpp"
#include "core/meta.hpp"
#include "crypto/random.hpp"
#include "safe/gate.hpp"
#include "safe/setup.hpp"
#include "support/app_fixtures.hpp"

namespace kelvaris::safe {

inline constexpr std::string_view kStrongPassword = "Quiet harbor lantern 58";
inline constexpr std::string_view kNotAKit = "That is not a Kelvaris Safe recovery kit.";

class SafeSetupTest : public testing::CommandsOnFakeCoreTest {
  protected:
    void SetUp() override {
        core_->safe.kdf_defaults = {8, 1, 1};
        std::filesystem::create_directories(core_->safe.folder);
        core_->setup.setup_meta.set(core::Meta{1, 1, std::nullopt, 0});
        core_->unlock.unlocked = true;
    }

    std::uint64_t now() const { return fakes_.clock->now_ms(); }

    // A pending setup of a new Safe, begun now and confirmed unless asked otherwise.
    core::PendingSetup make_setup(bool confirmed = true, bool reset = false) const {
        core::PendingSetup setup;
        if (confirmed) setup.confirmed_step = now() / 30000;
        setup.safe_id = crypto::random_hex(12);
        setup.secret.resize(kTotpSecretSize);
        crypto::random_bytes(setup.secret);
        crypto::random_bytes(setup.safe_key.span());
        setup.started = now();
        setup.reset = reset;
        return setup;
    }
    void begin(core::PendingSetup setup) {
        core_->safe.inner.with([&](core::SafeInner& inner) { inner.pending = std::move(setup); });
    }
    // A setup with a sealed pair whose kit has these fields (nothing in it is opened here).
    core::Kit begin_sealed(bool reset = false) {
        core::PendingSetup setup = make_setup(true, reset);
        core::Kit kit = some_kit(setup.safe_id, now() / 1000);
        setup.sealed.emplace(core::Header{}, kit);
        begin(std::move(setup));
        return kit;
    }
    // Replaces the sealed pair as a second seal does.
    core::Kit seal_again(std::uint64_t created) {
        return core_->safe.inner.with([&](core::SafeInner& inner) {
            core::PendingSetup& setup = *inner.pending;
            core::Kit kit = some_kit(setup.safe_id, created);
            setup.superseded_kits.push_back(setup.sealed->second);
            setup.sealed.emplace(core::Header{}, kit);
            setup.kit_saved = false;
            return kit;
        });
    }
    static core::Kit some_kit(std::string id, std::uint64_t created) {
        core::Kit kit;
        kit.id = std::move(id);
        kit.wrap = codec::base64_encode(crypto::random_array<106>());
        kit.totp = codec::base64_encode(crypto::random_array<61>());
        kit.created = created;
        return kit;
    }
    template <class F>
    decltype(auto) with_inner(F&& f) {
        return core_->safe.inner.with(std::forward<F>(f));
    }
    bool kit_saved() {
        return with_inner([](core::SafeInner& inner) { return inner.pending && inner.pending->kit_saved; });
    }
    shell::Resolver::Answer call(const std::string& command, commands::Json args = commands::Json::object()) {
        return testing::invoke(handler_, command, std::move(args));
    }
};

}  // namespace kelvaris::safe
