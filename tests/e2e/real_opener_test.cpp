// An item opened for use with the system's real opener: GIO starts the default app that a test
// desktop entry and mimeapps.list name in this test's own XDG folders. That app records what it
// was given and appends a line to it, as a user's edit; the page's "lock_now" then seals the copy
// back, and the locked file decrypts to the edit. A file opens in the app for its type, a folder
// in the app for "inode/directory".
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/command_table.hpp"
#include "commands/dispatcher.hpp"
#include "core/meta.hpp"
#include "crypto/random.hpp"
#include "krvault/random_access.hpp"
#include "shell/gtk/gio_opener.hpp"
#include "support/eventually.hpp"
#include "support/fake_core.hpp"
#include "support/temp_dir.hpp"

namespace kelvaris {
namespace {

namespace fs = std::filesystem;
using commands::Json;
using testing::eventually;

constexpr std::string_view kEdit = "a line the test app added\n";
// Decrypting, sealing and an app's start on a loaded machine.
constexpr std::chrono::seconds kDeadline{120};

std::optional<std::string> decrypted(const crypto::Key32& key, const fs::path& locked) {
    auto file = krvault::open_random_access(key, locked);
    if (!file) return std::nullopt;
    std::string plain;
    for (std::uint64_t chunk = 0; chunk < file->chunk_count(); ++chunk) {
        auto bytes = krvault::read_chunk(*file, chunk);
        if (!bytes) return std::nullopt;
        plain.append(reinterpret_cast<const char*>(bytes->data()), bytes->size());
    }
    return plain;
}

class RealOpenerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // GIO reads these once, at its first use, which comes later in this process.
        for (const char* folder : {"home", "data/applications", "config", "none"})
            fs::create_directories(dir_ / folder);
        ::setenv("HOME", (dir_ / "home").c_str(), 1);
        ::setenv("XDG_DATA_HOME", (dir_ / "data").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (dir_ / "config").c_str(), 1);
        ::setenv("XDG_DATA_DIRS", (dir_ / "none").c_str(), 1);
        ::setenv("XDG_CONFIG_DIRS", (dir_ / "none").c_str(), 1);

        // Records the path it was given once it has appended its line: to the file, or to a
        // file inside the folder.
        const fs::path app = dir_ / "test-editor";
        testing::write_file(app,
                            "#!/bin/sh\n"
                            "target=\"$1\"\n"
                            "[ -d \"$target\" ] && target=\"$target/inside.txt\"\n"
                            "printf '" +
                                std::string(kEdit.substr(0, kEdit.size() - 1)) +
                                "\\n' >> \"$target\" || exit 1\n"
                                "printf '%s\\n' \"$1\" >> \"$0.opened\"\n");
        fs::permissions(app, fs::perms::owner_all);
        testing::write_file(dir_ / "data" / "applications" / "kelvaris-test-editor.desktop",
                            "[Desktop Entry]\nType=Application\nName=Test editor\nExec=\"" + app.string() +
                                "\" %f\nMimeType=text/plain;inode/directory;\n");
        testing::write_file(dir_ / "config" / "mimeapps.list",
                            "[Default Applications]\ntext/plain=kelvaris-test-editor.desktop\n"
                            "inode/directory=kelvaris-test-editor.desktop\n");
        opened_record_ = app.string() + ".opened";

        auto services = fakes_.services();
        services.opener = shell::gtk::make_gio_opener();
        auto made = core::Core::create(services, testing::fake_core_config(dir_));
        ASSERT_TRUE(made);
        core_ = std::move(*made);
        core_->join_startup_threads();
        dispatcher_->manage(core_);
        core_->setup.setup_meta.set(core::Meta{1, 1, std::nullopt, 0});
        core_->unlock.unlocked = true;
        core_->unlock.vault_key.set(key_);
    }

    shell::Resolver::Answer call(const std::string& command, Json args = Json::object()) {
        return testing::invoke(handler_, command, std::move(args));
    }
    bool no_jobs() const { return core_->jobs.registry->empty(); }
    std::string id_of(const fs::path& path) const {
        return core_->vault.state.with([&](const core::VaultState& state) {
            for (const auto& entry : state.entries)
                if (entry.path == path.string()) return entry.id;
            return std::string();
        });
    }
    std::vector<std::string> opened_paths() const {
        if (!fs::exists(opened_record_)) return {};
        std::vector<std::string> lines;
        std::string text = testing::read_file(opened_record_);
        for (std::size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
            lines.push_back(text.substr(start, end - start));
        return lines;
    }

    testing::TempDir dir_;
    testing::FakeServices fakes_;
    std::shared_ptr<core::Core> core_;
    std::shared_ptr<commands::Dispatcher> dispatcher_ =
        std::make_shared<commands::Dispatcher>(fakes_.runtime, app::command_table());
    shell::InvokeHandler handler_ = commands::make_invoke_handler(dispatcher_);
    crypto::Key32 key_ = [] {
        crypto::Key32 key;
        crypto::random_bytes(key.span());
        return key;
    }();
    fs::path opened_record_;
};

TEST_F(RealOpenerTest, TheDefaultAppEditsTheOpenedCopiesAndTheLockSealsTheEditsBack) {
    const fs::path files = dir_ / "home" / "Documents";
    fs::create_directories(files / "Letters");
    testing::write_file(files / "plan.txt", "the plan\n");
    testing::write_file(files / "Letters" / "inside.txt", "dear reader\n");
    ASSERT_TRUE(
        call("vault_add",
             {{"paths", Json::array({(files / "plan.txt").string(), (files / "Letters").string()})}}));
    ASSERT_TRUE(eventually([&] { return no_jobs(); }, kDeadline));
    const fs::path locked_file = files / "plan.txt.krv";
    const fs::path locked_inside = files / "Letters" / "inside.txt.krv";
    ASSERT_TRUE(decrypted(key_, locked_file));
    ASSERT_TRUE(decrypted(key_, locked_inside));

    struct Case {
        const char* what;
        fs::path item;  // as the list has it
        fs::path locked;
        std::string before;
    };
    const std::vector<Case> cases = {
        {"a file opens in the app for its type", locked_file, locked_file, "the plan\n"},
        {"a folder opens in the app for folders", files / "Letters", locked_inside, "dear reader\n"},
    };
    std::size_t opened = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string id = id_of(c.item);
        ASSERT_FALSE(id.empty());
        ASSERT_TRUE(call("vault_open", {{"id", id}}));
        ++opened;
        ASSERT_TRUE(eventually([&] { return opened_paths().size() == opened; }, kDeadline))
            << "the default app was not started on the copy";
        // The app was given the private copy in the local data folder, never the locked file.
        const fs::path given = opened_paths().back();
        EXPECT_TRUE(given.string().starts_with((dir_ / "local" / "session" / id).string())) << given;
        EXPECT_EQ(decrypted(key_, c.locked), c.before) << "the locked file changed before the lock";
    }
    ASSERT_TRUE(eventually([&] { return no_jobs(); }, kDeadline));

    ASSERT_TRUE(call("lock_now", nullptr));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_TRUE(
            eventually([&] { return decrypted(key_, c.locked) == c.before + std::string(kEdit); }, kDeadline))
            << "the locked file holds " << decrypted(key_, c.locked).value_or("(nothing it can decrypt)");
    }
    EXPECT_TRUE(eventually(
        [&] {
            return no_jobs() && core_->vault.state.with(
                                    [](const core::VaultState& state) { return state.opened.empty(); });
        },
        kDeadline));
    // The plain copies are gone: the session folder holds nothing of them.
    const fs::path session = dir_ / "local" / "session";
    EXPECT_TRUE(!fs::exists(session) || fs::is_empty(session));
}

}  // namespace
}  // namespace kelvaris
