// Locked files and folders made with the real library, and plain copies of them in "session" as
// opening leaves them, on Core with a vault key.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "crypto/random.hpp"
#include "krvault/file.hpp"
#include "krvault/names.hpp"
#include "vault/opened.hpp"
#include "worker_fixture.hpp"

namespace kelvaris::testing {

struct LockedItem {
    core::Entry entry;
    std::vector<std::pair<std::string, std::string>> files;  // a folder's files: relative path, content
};

class LockedItemsTest : public VaultWorkerTest {
  protected:
    void SetUp() override {
        VaultWorkerTest::SetUp();
        std::filesystem::create_directories(session_);
    }

    // Empties the local data folder and the locked items, for the next row of a table.
    void start_afresh() {
        std::filesystem::remove_all(local_);
        std::filesystem::remove_all(files_);
        std::filesystem::create_directories(session_);
        std::filesystem::create_directories(files_);
    }

    // Writes a file, making its folders first.
    static void put(const std::filesystem::path& path, std::string_view content) {
        std::filesystem::create_directories(path.parent_path());
        write_file(path, content);
    }

    static std::string new_id() { return "v-" + crypto::random_hex(8); }

    LockedItem locked_file(const std::string& name, std::string_view content) {
        const auto source = files_ / name;
        write_file(source, content);
        const auto locked = krvault::lock_file(key_, source, files_ / krvault::locked_file_name(name));
        EXPECT_TRUE(locked.has_value());
        LockedItem item;
        item.entry.id = new_id();
        item.entry.path = locked ? locked->string() : std::string();
        item.entry.name = name;
        item.entry.kind = core::EntryKind::file;
        item.entry.file_count = 1;
        return item;
    }

    LockedItem locked_folder(const std::string& name,
                             std::vector<std::pair<std::string, std::string>> files) {
        const auto folder = files_ / name;
        for (const auto& [relative, content] : files) {
            const auto source = folder / relative;
            std::filesystem::create_directories(source.parent_path());
            write_file(source, content);
            const auto locked = krvault::lock_file(
                key_, source, source.parent_path() / krvault::locked_file_name(source.filename().string()));
            EXPECT_TRUE(locked.has_value());
        }
        LockedItem item;
        item.entry.id = new_id();
        item.entry.path = folder.string();
        item.entry.name = name;
        item.entry.kind = core::EntryKind::folder;
        item.entry.file_count = files.size();
        item.files = std::move(files);
        return item;
    }

    // A file item's copy as opening writes it: the locked file's content, name and time.
    std::filesystem::path open_copy(const LockedItem& item) {
        const auto copy = krvault::decrypt_to(key_, item.entry.path, session_ / item.entry.id);
        EXPECT_TRUE(copy.has_value());
        return copy ? *copy : std::filesystem::path();
    }
    std::vector<std::filesystem::path> open_folder_copies(const LockedItem& item) {
        std::vector<std::filesystem::path> copies;
        for (const auto& [relative, content] : item.files) {
            const std::filesystem::path rel(relative);
            const auto locked = std::filesystem::path(item.entry.path) / rel.parent_path() /
                                krvault::locked_file_name(rel.filename().string());
            const auto copy = krvault::decrypt_to(key_, locked, session_ / item.entry.id / rel.parent_path());
            EXPECT_TRUE(copy.has_value());
            if (copy) copies.push_back(*copy);
        }
        return copies;
    }

    // The record opening keeps of a copy.
    static core::OpenedFile record_of(const std::filesystem::path& copy, std::string name,
                                      std::filesystem::path locked) {
        core::OpenedFile record;
        record.plain = copy;
        record.name = std::move(name);
        record.locked = std::move(locked);
        const auto status = krvault::path_status(copy, krvault::Follow::never);
        EXPECT_TRUE(status.has_value());
        if (status) {
            record.size = status->size;
            record.modified = vault::file_time_ticks(status->mtime);
        }
        return record;
    }

    // Opens a file item as the open worker leaves it: the copy in "session", registered.
    std::filesystem::path register_open_file(const LockedItem& item) {
        const auto copy = open_copy(item);
        core::OpenedItem opened{
            session_ / item.entry.id, copy, {record_of(copy, item.entry.name, item.entry.path)}};
        core_->vault.state.with(
            [&](core::VaultState& state) { state.opened[item.entry.id] = std::move(opened); });
        return copy;
    }

    void add_to_list(const LockedItem& item) {
        core_->vault.state.with([&](core::VaultState& state) { state.entries.push_back(item.entry); });
    }

    std::filesystem::path local_ = dir_ / "local";  // fake_core_config's
    std::filesystem::path session_ = local_ / "session";
};

}  // namespace kelvaris::testing
