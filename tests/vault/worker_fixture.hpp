// Core on fakes with setup done and a vault key in memory, real folders to lock below a
// temporary folder, and the events the worker sent.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "crypto/random.hpp"
#include "krvault/file.hpp"
#include "support/eventually.hpp"
#include "support/fake_core.hpp"
#include "vault/locking.hpp"
#include "vault/vault.hpp"

namespace kelvaris::testing {

// Each call draws a fresh 32-byte key. The fixture uses it for its own key, and tests use another
// call to get a key that does not match.
inline crypto::Key32 random_vault_key() {
    crypto::Key32 key;
    crypto::random_bytes(key.span());
    return key;
}

// What a reporter heard; one call at most.
struct HeardReport {
    // Counts reporter calls, so tests can check that a report is given exactly once.
    int calls = 0;
    std::vector<std::string> done;
    std::vector<vault::RefusedPath> refused;
};

// Every test starts with a fake core built on a temporary folder, setup metadata in place and the
// fixture's key set as the unlocked vault key, so that workers can lock and unlock.
class VaultWorkerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        core_ = make_fake_core(fakes_, dir_);
        core_->setup.setup_meta.set(core::Meta{1, 1, std::nullopt, 0});
        core_->unlock.vault_key.set(key_);
        std::filesystem::create_directories(files_);
    }

    // Waits until no job runs: each worker ends its job once it has settled everything.
    void wait_for_workers() {
        // Polls until the job registry is empty and fails the test if it never empties.
        ASSERT_TRUE(eventually([&] { return core_->jobs.registry->empty(); }));
    }

    // Returns a copy taken under the state's lock, so checks read a snapshot without holding the
    // lock.
    core::VaultState state() const {
        return core_->vault.state.with([](const core::VaultState& s) { return s; });
    }
    std::optional<core::Entry> entry_named(std::string_view name) const {
        const auto entries = state().entries;
        for (const auto& entry : entries)
            if (entry.name == name) return entry;
        return std::nullopt;
    }

    // Emitted events with the given name, in the order the fake shell recorded them.
    std::vector<shell::Json> payloads(std::string_view event) const {
        std::vector<shell::Json> found;
        for (const auto& emitted : fakes_.shell->events())
            if (emitted.event == event) found.push_back(emitted.payload);
        return found;
    }
    std::vector<std::string> errors_sent() const {
        std::vector<std::string> texts;
        for (const auto& payload : payloads("vault://error")) texts.push_back(payload.get<std::string>());
        return texts;
    }

    // The shared pointer is captured by value, so the reporter stays valid after this call
    // returns. Each call overwrites done and refused rather than appending to them.
    vault::LockReporter reporter_into(std::shared_ptr<HeardReport> heard) {
        return [heard](std::vector<std::string> done, std::vector<vault::RefusedPath> refused) {
            ++heard->calls;
            heard->done = std::move(done);
            heard->refused = std::move(refused);
        };
    }

    std::filesystem::path file(std::string_view name, std::string_view content = "some plain words") {
        const auto path = files_ / name;
        std::filesystem::create_directories(path.parent_path());
        write_file(path, content);
        return path;
    }

    FakeServices fakes_;
    TempDir dir_;
    std::shared_ptr<core::Core> core_;
    crypto::Key32 key_ = random_vault_key();
    std::filesystem::path files_ = dir_ / "files";
};

}  // namespace kelvaris::testing
