// Core on fakes, set up and unlocked, with real locked files and folders on its list, reached
// through the page's commands; the workers' events and the default app's calls are recorded.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/meta.hpp"
#include "crypto/random.hpp"
#include "krvault/file.hpp"
#include "krvault/folder.hpp"
#include "krvault/names.hpp"
#include "support/app_fixtures.hpp"
#include "support/eventually.hpp"
#include "vault/locking.hpp"
#include "vault/opened.hpp"
#include "vault/opening.hpp"
#include "vault/vault.hpp"

namespace kelvaris::vault {

class VaultOpenTest : public testing::CommandsOnFakeCoreTest {
  protected:
    using Json = commands::Json;

    void SetUp() override {
        core_->setup.setup_meta.set(core::Meta{1, 1, std::nullopt, 0});
        core_->unlock.unlocked = true;
        core_->unlock.vault_key.set(key_);
    }
    // Detached workers must be done before the test's folder goes.
    void TearDown() override { wait_for_workers(); }

    shell::Resolver::Answer call(const std::string& command, Json args = Json::object()) {
        return testing::invoke(handler_, command, std::move(args));
    }
    shell::Resolver::Answer call_id(const std::string& command, const std::string& id) {
        return call(command, {{"id", id}});
    }
    void wait_for_workers() {
        ASSERT_TRUE(testing::eventually([&] { return core_->jobs.registry->empty(); }));
    }

    static std::string new_id() { return "v-" + crypto::random_hex(8); }

    void list_entry(const core::Entry& entry) {
        core_->vault.state.with([&](core::VaultState& state) { state.entries.push_back(entry); });
    }
    // A plain file locked beside where it was, listed as an item.
    core::Entry locked_file_item(const std::string& name, std::string_view content,
                                 const crypto::Key32* key = nullptr) {
        const std::filesystem::path plain = files_ / name;
        std::filesystem::create_directories(plain.parent_path());
        testing::write_file(plain, content);
        const auto locked =
            krvault::lock_file(key ? *key : key_, plain,
                               plain.parent_path() / krvault::locked_file_name(plain.filename().string()));
        EXPECT_TRUE(locked) << locked.error().message();
        core::Entry entry;
        entry.id = new_id();
        entry.path = locked ? locked->string() : plain.string();
        entry.name = plain.filename().string();
        entry.kind = core::EntryKind::file;
        entry.size = content.size();
        entry.file_count = 1;
        entry.added_at = 1;
        list_entry(entry);
        return entry;
    }
    // A folder of these files (relative path -> content) locked in place, listed as an item.
    core::Entry locked_folder_item(const std::string& name,
                                   const std::map<std::string, std::string>& contents) {
        const std::filesystem::path folder = files_ / name;
        std::filesystem::create_directories(folder);
        for (const auto& [relative, content] : contents) {
            std::filesystem::create_directories((folder / relative).parent_path());
            testing::write_file(folder / relative, content);
        }
        auto locked = lock_folder_in_place(key_, folder, new_id(), {});
        EXPECT_TRUE(locked) << (locked ? "" : locked.error());
        core::Entry entry = locked ? locked->entry : core::Entry{};
        entry.added_at = 1;
        list_entry(entry);
        return entry;
    }
    // The locked files of a folder in the order a walk takes them.
    static std::vector<std::filesystem::path> walk_order(const std::filesystem::path& folder) {
        krvault::FolderReport report;
        std::vector<std::filesystem::path> paths;
        for (const auto& found : krvault::scan_folder(folder, report, krvault::locked_only_filter()))
            paths.push_back(found.path);
        return paths;
    }
    // Spoils the last byte of a locked file: its header still opens, its body does not.
    static void spoil_body(const std::filesystem::path& locked) {
        std::string bytes = testing::read_file(locked);
        bytes.back() = static_cast<char>(bytes.back() ^ 0x5a);
        testing::write_file(locked, bytes);
    }

    core::VaultState state() const {
        return core_->vault.state.with([](const core::VaultState& s) { return s; });
    }
    std::vector<Json> payloads(std::string_view event) const {
        std::vector<Json> found;
        for (const auto& emitted : fakes_.shell->events())
            if (emitted.event == event) found.push_back(emitted.payload);
        return found;
    }
    std::filesystem::path session(const std::string& id) const {
        return core_->local_data_dir / "session" / id;
    }
    std::filesystem::path kept_folder() const { return core_->local_data_dir / "kept"; }
    // Every regular file below a folder, relative to it, with its content.
    static std::map<std::string, std::string> files_below(const std::filesystem::path& folder) {
        std::map<std::string, std::string> found;
        for (const auto& file : list_files_recursive(folder))
            found[file.lexically_relative(folder).generic_string()] = testing::read_file(file);
        return found;
    }
    std::vector<std::string> opened_by_app() const { return fakes_.opener->opened; }

    // Opens the item and waits for its worker.
    void open_and_wait(const std::string& id) {
        const auto answer = call_id("vault_open", id);
        ASSERT_TRUE(answer) << answer.error();
        EXPECT_EQ(*answer, Json(nullptr));
        wait_for_workers();
    }

    crypto::Key32 key_{crypto::random_array<32>()};
    std::filesystem::path files_ = dir_ / "files";
};

}  // namespace kelvaris::vault
