// Core on fakes with the program's commands and an open Safe: its index written to disk as the
// store writes it and held by the session, as after an unlock, without the answers and levels.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "core/meta.hpp"
#include "crypto/random.hpp"
#include "safe/contexts.hpp"
#include "safe/index.hpp"
#include "support/app_fixtures.hpp"

namespace kelvaris::safe {

class OpenSafeTest : public testing::CommandsOnFakeCoreTest {
  protected:
    void SetUp() override {
        std::filesystem::create_directories(folder() / kBlobsFolder);
        core_->setup.setup_meta.set(core::Meta{1, 1, std::nullopt, 0});
        core_->unlock.unlocked = true;
        crypto::random_bytes(key_.span());
    }

    std::filesystem::path folder() const { return core_->safe.folder; }

    // Writes the index and opens a session holding it.
    void open(core::Index index) {
        ASSERT_TRUE(save_index(folder(), key_.span(), index));
        core::SafeSession session;
        session.index = std::move(index);
        session.token = crypto::SecretString(crypto::random_hex(24));
        session.key = key_;
        session.generation = 1;
        core_->safe.inner.with([&](core::SafeInner& inner) { inner.session = std::move(session); });
    }
    void lock_safe() {
        core_->safe.inner.with([](core::SafeInner& inner) { inner.session.reset(); });
    }

    core::Index in_memory() {
        return core_->safe.inner.with([](core::SafeInner& inner) { return inner.session.value().index; });
    }
    core::Index on_disk() {
        auto parsed = parse_index(key_.span(), folder() / kIndexFile);
        if (auto* index = std::get_if<core::Index>(&parsed)) return std::move(*index);
        ADD_FAILURE() << "the index on disk cannot be read";
        return {};
    }
    std::string token() {
        return core_->safe.inner.with(
            [](core::SafeInner& inner) { return std::string(inner.session.value().token.view()); });
    }

    // The names of the events sent so far.
    std::vector<std::string> events() const {
        std::vector<std::string> names;
        for (const auto& emitted : fakes_.shell->events()) names.push_back(emitted.event);
        return names;
    }

    shell::Resolver::Answer call(const std::string& command, commands::Json args) {
        return testing::invoke(handler_, command, std::move(args));
    }

    crypto::Key32 key_;
};

}  // namespace kelvaris::safe
