// What every platform::OpenFiles must do. The environment gives:
//   platform::OpenFiles& open_files();
//   std::filesystem::path folder();
//       a folder of the case's own, with nothing held open in it
//   void hold(const std::filesystem::path& path);
//       has a process hold the file or folder at the path open (the case made it) until release
//   void release(const std::filesystem::path& path);
//       ends that hold; once it returns, nothing holds the path open any more
// The environment holds nothing but what the case made, and ends every hold when the case ends.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "contract/contract.hpp"
#include "platform/open_files.hpp"

namespace kelvaris::contract {

template <class Environment>
class OpenFilesContract : public ContractTest<Environment> {
  protected:
    std::filesystem::path file(const std::filesystem::path& relative) {
        const auto path = this->env_.folder() / relative;
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path) << "a copy";
        return path;
    }
    std::filesystem::path folder(const std::filesystem::path& relative) {
        const auto path = this->env_.folder() / relative;
        std::filesystem::create_directories(path);
        return path;
    }
};

TYPED_TEST_SUITE_P(OpenFilesContract);

TYPED_TEST_P(OpenFilesContract, NothingHeldIsNotHeld) {
    this->file("session/v-1/report.odt");
    EXPECT_FALSE(this->env_.open_files().held_open_below(this->env_.folder() / "session"));
    EXPECT_FALSE(this->env_.open_files().held_open_below(this->env_.folder() / "missing"));
}

// Which folders a held path makes held: the folder itself and every folder above it, never a
// sibling whose name merely begins the same.
TYPED_TEST_P(OpenFilesContract, AHeldPathCountsForItsFoldersOnly) {
    struct Case {
        const char* held;
        const char* asked;
        bool answer;
    };
    const std::vector<Case> cases = {
        {"session/v-1/report.odt", "session/v-1", true},
        {"session/v-1/report.odt", "session", true},
        {"session/v-1/deep/down/notes.txt", "session/v-1", true},
        {"session/v-1/report.odt", "session/v-10", false},
        {"session/v-10/report.odt", "session/v-1", false},
        {"session/v-1/report.odt", "session/v-2", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.held) + " asked " + c.asked);
        const auto held = this->file(c.held);
        this->folder(c.asked);
        this->env_.hold(held);
        EXPECT_EQ(this->env_.open_files().held_open_below(this->env_.folder() / c.asked), c.answer);
        this->env_.release(held);
    }
}

TYPED_TEST_P(OpenFilesContract, AHeldFolderCounts) {
    const auto held = this->folder("session/v-1/photos");
    this->env_.hold(held);
    EXPECT_TRUE(this->env_.open_files().held_open_below(this->env_.folder() / "session/v-1"));
    EXPECT_TRUE(this->env_.open_files().held_open_below(held));
}

TYPED_TEST_P(OpenFilesContract, AReleasedFileIsNoLongerHeld) {
    const auto held = this->file("session/v-1/report.odt");
    this->env_.hold(held);
    ASSERT_TRUE(this->env_.open_files().held_open_below(held.parent_path()));
    this->env_.release(held);
    EXPECT_FALSE(this->env_.open_files().held_open_below(held.parent_path()));
}

REGISTER_TYPED_TEST_SUITE_P(OpenFilesContract, NothingHeldIsNotHeld, AHeldPathCountsForItsFoldersOnly,
                            AHeldFolderCounts, AReleasedFileIsNoLongerHeld);

}  // namespace kelvaris::contract
