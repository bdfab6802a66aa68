// The two kit commands through the dispatcher: saving the setup's kit with the save dialog, and
// picking a kit file for a recovery.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "setup_fixture.hpp"

namespace kelvaris::safe {
namespace {

namespace fs = std::filesystem;
using commands::Json;

// Adds a way to read the kit text kept by a recovery pick, copied out of the secret string, or
// nothing when no pick has been kept.
class SafeKitCommandsTest : public SafeSetupTest {
  protected:
    std::optional<std::string> picked() {
        auto text = core_->safe.picked_kit.get();
        if (!text) return std::nullopt;
        return std::string(text->view());
    }
};

// The suggested file name carries the authenticator entry name taken from the pending setup's
// secret.
TEST_F(SafeKitCommandsTest, SaveKitAsksWhereAndSavesTheSealedKit) {
    const core::Kit kit = begin_sealed();
    const std::string entry =
        with_inner([](core::SafeInner& inner) { return authenticator_entry_name(inner.pending->secret); });

    // Cancelled: nothing saved.
    auto answer = call("safe_setup_save_kit");
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(*answer, Json(false));
    // The dialog is recorded even when cancelled, so its title, name and filter can be checked.
    ASSERT_EQ(fakes_.dialogs->saved.size(), 1u);
    const shell::SaveDialog& dialog = fakes_.dialogs->saved.front();
    EXPECT_EQ(dialog.title, "Save your Kelvaris Safe recovery kit");
    EXPECT_EQ(dialog.file_name, "Kelvaris Safe recovery kit (" + entry + ").txt");
    ASSERT_EQ(dialog.filters.size(), 1u);
    EXPECT_EQ(dialog.filters[0].name, "Text");
    EXPECT_EQ(dialog.filters[0].extensions, std::vector<std::string>{"txt"});
    EXPECT_FALSE(kit_saved());

    const fs::path path = dir_ / "chosen.txt";
    // A queued path is the dialog's answer; the saved file must parse back to the same kit and
    // mark it saved.
    fakes_.dialogs->save_answers.push_back(path);
    answer = call("safe_setup_save_kit");
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(*answer, Json(true));
    EXPECT_EQ(read_kit(testing::read_file(path)).value(), kit);
    EXPECT_TRUE(kit_saved());
}

TEST_F(SafeKitCommandsTest, SaveKitRefusesBeforeAskingWithoutASealedSetup) {
    // The rows run in order and each one's arrange adds to the state before it: "locked" runs with
    // the unsealed setup still begun.
    const struct {
        const char* name;
        std::function<void()> arrange;
        std::string error;
    } cases[] = {
        {"no setup", [] {}, std::string(kSetupGoneText)},
        {"not sealed", [&] { begin(make_setup()); }, "The Safe is not set up yet."},
        {"locked", [&] { core_->unlock.unlocked = false; }, "locked"},
    };
    for (const auto& c : cases) {
        c.arrange();
        const auto answer = call("safe_setup_save_kit");
        ASSERT_FALSE(answer) << c.name;
        EXPECT_EQ(answer.error(), c.error) << c.name;
    }
    // No refusal ever reached the save dialog.
    EXPECT_TRUE(fakes_.dialogs->saved.empty());
}

TEST_F(SafeKitCommandsTest, SaveKitRejectsWithTheRefusalWhenTheFileIsAnotherKit) {
    begin_sealed();
    const fs::path path = dir_ / "theirs.txt";
    // A kit with a random id and another Safe's name, so the file holds another Safe's kit.
    const std::string theirs(safe_kit_text(some_kit(crypto::random_hex(12), 1704200000), "Safe ZZZZ").view());
    testing::write_file(path, theirs);
    fakes_.dialogs->save_answers.push_back(path);
    const auto answer = call("safe_setup_save_kit");
    ASSERT_FALSE(answer);
    // The error opens with the file name in curly quotes, and the file keeps its content.
    EXPECT_TRUE(answer.error().starts_with("\u201ctheirs.txt\u201d is the recovery kit of another Safe"))
        << answer.error();
    EXPECT_EQ(testing::read_file(path), theirs);
}

TEST_F(SafeKitCommandsTest, PickKitKeepsTheTextOfAKitAndNothingElse) {
    const std::string kit_text(
        safe_kit_text(some_kit(crypto::random_hex(12), 1704200000), "Safe ZZZZ").view());
    const fs::path good = dir_ / "my kit.txt";
    testing::write_file(good, kit_text);

    // Cancelled: null, nothing picked.
    auto answer = call("safe_recover_pick_kit");
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(*answer, Json(nullptr));
    ASSERT_EQ(fakes_.dialogs->opened.size(), 1u);
    const shell::OpenDialog& dialog = fakes_.dialogs->opened.front();
    EXPECT_EQ(dialog.title, "Pick your Kelvaris Safe recovery kit");
    ASSERT_EQ(dialog.filters.size(), 1u);
    EXPECT_EQ(dialog.filters[0].name, "Text");
    EXPECT_EQ(dialog.filters[0].extensions, std::vector<std::string>{"txt"});
    EXPECT_FALSE(dialog.multiple);
    EXPECT_FALSE(dialog.folders);
    EXPECT_FALSE(picked());

    fakes_.dialogs->picks.push_back({good});
    answer = call("safe_recover_pick_kit");
    ASSERT_TRUE(answer) << answer.error();
    // The answer is the file's name only, not its path, while the full text is kept.
    EXPECT_EQ(*answer, Json("my kit.txt"));
    EXPECT_EQ(picked(), kit_text);

    // Every failed pick leaves the kit picked before.
    std::string large = kit_text;
    // One byte over the limit, the 65,537 bytes the row's name gives.
    large.resize(kMaxKitFileBytes + 1, ' ');
    const fs::path fifo = dir_ / "fifo.txt";
    // A FIFO is picked like a file but must be refused like the folder and the missing path.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    fs::create_directories(dir_ / "blobs");
    const struct {
        const char* name;
        std::optional<std::string> content;  // none: made above
        fs::path path;
        std::string error;
    } cases[] = {
        {"65,537 bytes", large, dir_ / "large.txt", std::string(kNotAKit)},
        {"no markers", "Kelvaris Safe recovery kit\r\n", dir_ / "plain.txt", std::string(kNotAKit)},
        {"not UTF-8", "\xff" + kit_text, dir_ / "binary.txt", std::string(kNotAKit)},
        {"a FIFO", std::nullopt, fifo, std::string(kNotAKit)},
        {"a folder", std::nullopt, dir_ / "blobs", std::string(kNotAKit)},
        {"missing", std::nullopt, dir_ / "gone.txt", std::string(kNotAKit)},
    };
    for (const auto& c : cases) {
        // Only rows with content write a file; the FIFO, the folder and the missing path are
        // picked as they are.
        if (c.content) testing::write_file(c.path, *c.content);
        fakes_.dialogs->picks.push_back({c.path});
        answer = call("safe_recover_pick_kit");
        ASSERT_FALSE(answer) << c.name;
        EXPECT_EQ(answer.error(), c.error) << c.name;
        // Each refusal leaves the kit picked earlier in place.
        EXPECT_EQ(picked(), kit_text) << c.name;
    }
    // A kit of exactly 65,536 bytes is read.
    std::string padded = kit_text;
    // Trailing newlines bring the text to exactly the limit, which is still accepted, so the bound
    // is inclusive.
    padded.resize(kMaxKitFileBytes, '\n');
    testing::write_file(dir_ / "padded.txt", padded);
    fakes_.dialogs->picks.push_back({dir_ / "padded.txt"});
    answer = call("safe_recover_pick_kit");
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(picked(), padded);
}

// While locked, the pick is refused before any dialog opens.
TEST_F(SafeKitCommandsTest, PickKitRefusesWhileLocked) {
    core_->unlock.unlocked = false;
    const auto answer = call("safe_recover_pick_kit");
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), "locked");
    EXPECT_TRUE(fakes_.dialogs->opened.empty());
}

}  // namespace
}  // namespace kelvaris::safe
