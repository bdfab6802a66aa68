// What every shell::Dialogs must do, as a user sees it. The environment gives:
//   shell::Dialogs& dialogs();
//   std::filesystem::path folder();
//       a folder of this case holding the files "a.txt", "b.txt", "c.pdf" and the folders
//       "inner" and "other"
//   void user_answers(UserAnswer answer);
//       how the user answers the next dialog: cancel it, or choose these paths (a new name
//       typed into a save dialog, existing ones in an open dialog)
//   template <class F> auto while_user_answers(F call);
//       runs the blocking call while the user answers, and gives its result
//   std::optional<ShownDialog> shown();
//       what the last dialog showed the user; none when no dialog appeared
//   std::filesystem::path home();
//       the user's home folder
//   bool recently_used(const std::filesystem::path& path);
//       whether the desktop's list of recently used files holds the path, once what the dialogs
//       answered so far had time to reach it
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "contract/contract.hpp"
#include "shell/dialogs.hpp"

namespace kelvaris::contract {

using Paths = std::vector<std::filesystem::path>;

// None: the user cancels.
using UserAnswer = std::optional<Paths>;

// What the last dialog showed, as the environment reports it. The tests fill a request, let the
// user answer, then compare these fields with that request: the title, the filters and their
// order, the proposed name, the parent window's label and the first folder.
struct ShownDialog {
    // pick gives open_files or open_folders, chosen by OpenDialog::folders; save_as gives save;
    // message gives message.
    enum class Kind { open_files, open_folders, save, message };
    Kind kind = Kind::open_files;
    std::string title;
    bool multiple = false;
    std::vector<shell::FileFilter> filters;  // extensions in lower case
    std::string file_name;                   // the name proposed by a save dialog
    std::string text;                        // a message's text
    // Set only for a message; the tests expect the same flag the MessageBox was built with.
    bool warning = false;
    std::optional<std::string> parent;  // the label of the window the dialog belongs to
    // Equal to the request's start_dir, or to env.home() when the request gave none.
    std::filesystem::path folder;       // the folder a file dialog showed first
};

// Keeps the filters' order, so comparing the names also checks that the filters were shown in the
// order they were asked for.
inline std::vector<std::string> filter_names(const std::vector<shell::FileFilter>& filters) {
    std::vector<std::string> names;
    for (const auto& filter : filters) names.push_back(filter.name);
    return names;
}

// Sorts a copy. Several chosen paths may come back in any order, so the tests compare them as sets
// and not as sequences.
inline Paths sorted(Paths paths) {
    std::sort(paths.begin(), paths.end());
    return paths;
}

// Adds two request builders to the shared fixture. Both read env_.folder(), so a case calls them
// in its body, where each call gives a fresh request that the case may change.
template <class Environment>
class DialogsContract : public ContractTest<Environment> {
  protected:
    // The open request most cases start from. It has two filters that share "txt", starts in the
    // case's folder and names "main" as its parent. Cases change folders, filters, multiple or
    // start_dir on the copy they get.
    shell::OpenDialog open_files(bool multiple) {
        shell::OpenDialog dialog;
        dialog.title = "Choose recovery file";
        dialog.filters = {{"Recovery kit", {"txt"}}, {"Documents", {"txt", "pdf"}}};
        dialog.multiple = multiple;
        dialog.start_dir = this->env_.folder();
        dialog.parent_window = "main";
        return dialog;
    }
    // The save request. Its proposed name ends in ".txt", which is the one extension of its one
    // filter.
    shell::SaveDialog save_kit() {
        shell::SaveDialog dialog;
        dialog.title = "Save your Kelvaris recovery kit";
        dialog.filters = {{"Text", {"txt"}}};
        dialog.file_name = "Kelvaris recovery kit.txt";
        dialog.start_dir = this->env_.folder();
        dialog.parent_window = "main";
        return dialog;
    }
};

TYPED_TEST_SUITE_P(DialogsContract);

// For files and for folders alike, a cancel is a success with an empty list, not an error. A
// dialog must still have appeared, so a backend cannot pass by giving an empty list without
// asking.
TYPED_TEST_P(DialogsContract, ACancelledPickGivesNoPaths) {
    auto& env = this->env_;
    for (const bool folders : {false, true}) {
        auto dialog = this->open_files(false);
        dialog.folders = folders;
        // The answer is set before the call because pick blocks; while_user_answers runs it while
        // the user answers.
        env.user_answers(std::nullopt);
        const auto picked = env.while_user_answers([&] { return env.dialogs().pick(dialog); });
        ASSERT_TRUE(picked) << picked.error();
        EXPECT_EQ(*picked, Paths{}) << (folders ? "folders" : "files");
        EXPECT_TRUE(env.shown()) << "a dialog appeared";
    }
}

TYPED_TEST_P(DialogsContract, APickShowsItsTitleAndFiltersAndGivesTheChosenFile) {
    auto& env = this->env_;
    env.user_answers(Paths{env.folder() / "a.txt"});
    const auto picked = env.while_user_answers([&] { return env.dialogs().pick(this->open_files(false)); });
    ASSERT_TRUE(picked) << picked.error();
    EXPECT_EQ(*picked, Paths{env.folder() / "a.txt"});
    const auto shown = env.shown();
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->kind, ShownDialog::Kind::open_files);
    EXPECT_EQ(shown->title, "Choose recovery file");
    EXPECT_FALSE(shown->multiple);
    ASSERT_EQ(filter_names(shown->filters), (std::vector<std::string>{"Recovery kit", "Documents"}));
    EXPECT_EQ(shown->filters[0].extensions, std::vector<std::string>{"txt"});
    EXPECT_EQ(shown->filters[1].extensions, (std::vector<std::string>{"txt", "pdf"}));
    EXPECT_EQ(shown->parent, "main");
}

// The filters are cleared, so the dialog must show an empty filter list and no filter of its own.
TYPED_TEST_P(DialogsContract, SeveralFilesArriveTogether) {
    auto& env = this->env_;
    const Paths chosen{env.folder() / "a.txt", env.folder() / "b.txt", env.folder() / "c.pdf"};
    env.user_answers(chosen);
    auto dialog = this->open_files(true);
    dialog.filters.clear();
    const auto picked = env.while_user_answers([&] { return env.dialogs().pick(dialog); });
    ASSERT_TRUE(picked) << picked.error();
    EXPECT_EQ(sorted(*picked), sorted(chosen));
    ASSERT_TRUE(env.shown());
    EXPECT_TRUE(env.shown()->multiple);
    EXPECT_TRUE(env.shown()->filters.empty());
}

TYPED_TEST_P(DialogsContract, AFolderPickGivesFolders) {
    auto& env = this->env_;
    struct Case {
        bool multiple;
        Paths chosen;
    };
    // One folder with multiple off, and two folders with multiple on. shown()->multiple must
    // follow each request.
    const Case cases[] = {
        {false, {env.folder() / "inner"}},
        {true, {env.folder() / "inner", env.folder() / "other"}},
    };
    for (const auto& [multiple, chosen] : cases) {
        shell::OpenDialog dialog;
        dialog.title = "Choose folders to lock";
        dialog.folders = true;
        dialog.multiple = multiple;
        dialog.start_dir = env.folder();
        env.user_answers(chosen);
        const auto picked = env.while_user_answers([&] { return env.dialogs().pick(dialog); });
        ASSERT_TRUE(picked) << picked.error();
        EXPECT_EQ(sorted(*picked), sorted(chosen));
        ASSERT_TRUE(env.shown());
        EXPECT_EQ(env.shown()->kind, ShownDialog::Kind::open_folders);
        EXPECT_EQ(env.shown()->title, "Choose folders to lock");
        EXPECT_EQ(env.shown()->multiple, multiple);
    }
}

// The user picks a different folder and name from the proposed ones. save_as must give back the
// user's path, not the proposal.
TYPED_TEST_P(DialogsContract, ASaveProposesItsNameAndGivesTheChosenPath) {
    auto& env = this->env_;
    const auto target = env.folder() / "inner" / "my kit.txt";
    env.user_answers(Paths{target});
    const auto saved = env.while_user_answers([&] { return env.dialogs().save_as(this->save_kit()); });
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_EQ(*saved, target);
    EXPECT_FALSE(std::filesystem::exists(target)) << "the dialog only names the file";
    const auto shown = env.shown();
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->kind, ShownDialog::Kind::save);
    EXPECT_EQ(shown->title, "Save your Kelvaris recovery kit");
    EXPECT_EQ(shown->file_name, "Kelvaris recovery kit.txt");
    ASSERT_EQ(filter_names(shown->filters), std::vector<std::string>{"Text"});
    EXPECT_EQ(shown->filters[0].extensions, std::vector<std::string>{"txt"});
    EXPECT_EQ(shown->parent, "main");
}

// A cancelled save is a success holding no path, not an error.
TYPED_TEST_P(DialogsContract, ACancelledSaveGivesNone) {
    auto& env = this->env_;
    env.user_answers(std::nullopt);
    const auto saved = env.while_user_answers([&] { return env.dialogs().save_as(this->save_kit()); });
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_EQ(*saved, std::nullopt);
}

TYPED_TEST_P(DialogsContract, AMessageShowsItsTextUntilTheUserCloses) {
    auto& env = this->env_;
    for (const bool warning : {false, true}) {
        const shell::MessageBox box{"Kelvaris", "Kelvaris keeps running in the tray.", warning, "main"};
        // The answer is an empty choice. message returns only once the user has closed the
        // message, and what counts is what the dialog showed.
        env.user_answers(Paths{});
        const auto done = env.while_user_answers([&] { return env.dialogs().message(box); });
        ASSERT_TRUE(done) << done.error();
        const auto shown = env.shown();
        ASSERT_TRUE(shown);
        EXPECT_EQ(shown->kind, ShownDialog::Kind::message);
        EXPECT_EQ(shown->title, "Kelvaris");
        EXPECT_EQ(shown->text, "Kelvaris keeps running in the tray.");
        EXPECT_EQ(shown->warning, warning);
        EXPECT_EQ(shown->parent, "main");
    }
}

// Each kind runs without a start_dir and again with "inner". For example, "save" expects
// shown()->folder to be env.home(), and "save in inner" expects folder()/"inner".
TYPED_TEST_P(DialogsContract, AFileDialogStartsInItsFolderOrElseInTheHomeFolder) {
    auto& env = this->env_;
    struct Case {
        const char* name;
        ShownDialog::Kind kind;
        std::optional<std::filesystem::path> start_dir;
    };
    const Case cases[] = {
        {"files", ShownDialog::Kind::open_files, std::nullopt},
        {"folders", ShownDialog::Kind::open_folders, std::nullopt},
        {"save", ShownDialog::Kind::save, std::nullopt},
        {"files in inner", ShownDialog::Kind::open_files, env.folder() / "inner"},
        {"folders in inner", ShownDialog::Kind::open_folders, env.folder() / "inner"},
        {"save in inner", ShownDialog::Kind::save, env.folder() / "inner"},
    };
    for (const auto& [name, kind, start_dir] : cases) {
        // Every dialog here is cancelled, since only the first folder it showed is checked.
        env.user_answers(std::nullopt);
        // A save goes through save_as; both open kinds go through pick, with folders set only for
        // open_folders.
        if (kind == ShownDialog::Kind::save) {
            auto dialog = this->save_kit();
            dialog.start_dir = start_dir;
            const auto saved = env.while_user_answers([&] { return env.dialogs().save_as(dialog); });
            ASSERT_TRUE(saved) << saved.error();
        } else {
            auto dialog = this->open_files(false);
            dialog.folders = kind == ShownDialog::Kind::open_folders;
            dialog.start_dir = start_dir;
            const auto picked = env.while_user_answers([&] { return env.dialogs().pick(dialog); });
            ASSERT_TRUE(picked) << picked.error();
        }
        const auto shown = env.shown();
        ASSERT_TRUE(shown) << name;
        EXPECT_EQ(shown->kind, kind) << name;
        EXPECT_EQ(shown->folder, start_dir.value_or(env.home())) << name;
    }
}

// A file pick, a folder pick and a save each succeed with the user's choice. After that, none of
// the three paths may be in the desktop's list of recently used files.
TYPED_TEST_P(DialogsContract, WhatTheUserChoosesStaysOutOfTheRecentList) {
    auto& env = this->env_;
    const auto file = env.folder() / "a.txt";
    const auto folder = env.folder() / "other";
    const auto kit = env.folder() / "inner" / "my kit.txt";

    env.user_answers(Paths{file});
    const auto picked = env.while_user_answers([&] { return env.dialogs().pick(this->open_files(false)); });
    ASSERT_TRUE(picked) << picked.error();
    ASSERT_EQ(*picked, Paths{file});

    auto folders = this->open_files(false);
    folders.folders = true;
    env.user_answers(Paths{folder});
    const auto picked_folder = env.while_user_answers([&] { return env.dialogs().pick(folders); });
    ASSERT_TRUE(picked_folder) << picked_folder.error();
    ASSERT_EQ(*picked_folder, Paths{folder});

    env.user_answers(Paths{kit});
    const auto saved = env.while_user_answers([&] { return env.dialogs().save_as(this->save_kit()); });
    ASSERT_TRUE(saved) << saved.error();
    ASSERT_EQ(*saved, kit);

    // This is checked only after all three dialogs, because recently_used waits until what the
    // dialogs answered so far has had time to reach the list.
    for (const auto& path : {file, folder, kit}) EXPECT_FALSE(env.recently_used(path)) << path;
}

// Every TYPED_TEST_P of this suite must be named here; googletest reports a suite whose cases are
// defined but not registered.
REGISTER_TYPED_TEST_SUITE_P(DialogsContract, ACancelledPickGivesNoPaths,
                            APickShowsItsTitleAndFiltersAndGivesTheChosenFile, SeveralFilesArriveTogether,
                            AFolderPickGivesFolders, ASaveProposesItsNameAndGivesTheChosenPath,
                            ACancelledSaveGivesNone, AMessageShowsItsTextUntilTheUserCloses,
                            AFileDialogStartsInItsFolderOrElseInTheHomeFolder,
                            WhatTheUserChoosesStaysOutOfTheRecentList);

}  // namespace kelvaris::contract
