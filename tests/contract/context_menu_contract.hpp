// What every platform::ContextMenu must do. The environment gives:
//   std::shared_ptr<platform::ContextMenu> menu();
//       a handle on this case's entry; every handle from one environment sees the same entry
//   std::shared_ptr<platform::ContextMenu> menu_that_cannot_write();
//       a handle on an entry whose first write fails
//   std::filesystem::path program(std::string_view folder);
//       a program the entry may start, installed in a folder of that name
//   std::filesystem::path item(std::string_view name);
//       the absolute path of a selected item of that name
//   std::vector<std::vector<std::string>> chosen_on(const std::vector<std::filesystem::path>& items);
//       for every form of the entry there now, the command line (program first) that choosing
//       it on those items starts; empty when there is no form
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "contract/contract.hpp"
#include "platform/context_menu.hpp"

namespace kelvaris::contract {

// What the program must be started with for a selection.
inline std::vector<std::string> lock_command(const std::filesystem::path& program,
                                             const std::vector<std::filesystem::path>& items) {
    std::vector<std::string> command = {program.string()};
    for (const auto& item : items) {
        command.push_back("--lock");
        command.push_back(item.string());
    }
    return command;
}

inline std::string menu_outcome(const Expected<void, std::string>& done) {
    return done ? "done" : "error: " + done.error();
}

template <class Environment>
class ContextMenuContract : public ContractTest<Environment> {};

TYPED_TEST_SUITE_P(ContextMenuContract);

TYPED_TEST_P(ContextMenuContract, ThereIsNoEntryBeforeItIsInstalled) {
    EXPECT_TRUE(this->env_.chosen_on({this->env_.item("a.txt")}).empty());
}

TYPED_TEST_P(ContextMenuContract, EachFormStartsTheProgramOnceWithALockPairPerItem) {
    auto& env = this->env_;
    const auto program = env.program("Kelvaris");
    ASSERT_EQ(menu_outcome(env.menu()->install(program)), "done");
    const std::vector<std::vector<std::string>> selections = {
        {"notes.txt"},
        {"a folder"},
        {"one", "two words", "three"},
        {"it's \"quoted\""},
        {"$HOME and $(id) and `id`"},
        {"back\\slash\\"},
        {"100% %F %U %f %%"},
        {"line\nbreak", "\nleading and trailing\n"},
        {"-x", "--lock", "--lock=y", "--autostart"},
        {"tab\there;ampersand&pipe|star*?"},
        {"日本語 ünïcödé"},
    };
    for (const auto& names : selections) {
        std::vector<std::filesystem::path> items;
        for (const auto& name : names) items.push_back(env.item(name));
        const auto commands = env.chosen_on(items);
        ASSERT_FALSE(commands.empty()) << names.front();
        for (const auto& command : commands)
            EXPECT_EQ(command, lock_command(program, items)) << names.front();
    }
}

TYPED_TEST_P(ContextMenuContract, InstallingAgainStartsTheProgramWhereItIsNow) {
    auto& env = this->env_;
    ASSERT_EQ(menu_outcome(env.menu()->install(env.program("old place"))), "done");
    const auto moved = env.program("new place");
    ASSERT_EQ(menu_outcome(env.menu()->install(moved)), "done");
    const auto item = env.item("x");
    const auto commands = env.chosen_on({item});
    ASSERT_FALSE(commands.empty());
    for (const auto& command : commands) EXPECT_EQ(command, lock_command(moved, {item}));
}

TYPED_TEST_P(ContextMenuContract, RemovingTakesEveryFormAndWhatIsNotThereIsNoFailure) {
    auto& env = this->env_;
    EXPECT_EQ(menu_outcome(env.menu()->remove()), "done") << "nothing installed";
    ASSERT_EQ(menu_outcome(env.menu()->install(env.program("Kelvaris"))), "done");
    EXPECT_EQ(menu_outcome(env.menu()->remove()), "done");
    EXPECT_TRUE(env.chosen_on({env.item("a")}).empty());
    EXPECT_EQ(menu_outcome(env.menu()->remove()), "done") << "removed twice";
}

TYPED_TEST_P(ContextMenuContract, AProgramPathNoCommandLineCanCarryIsRefusedAndNothingIsWritten) {
    auto& env = this->env_;
    const auto good = env.program("Kelvaris");
    const std::vector<std::filesystem::path> refused = {
        good.parent_path() / "line\nbreak" / "kelvaris", good.parent_path() / "carriage\rreturn" / "kelvaris",
        good.parent_path() / "tab\there" / "kelvaris",   good.parent_path() / "escape\x1b" / "kelvaris",
        good.parent_path() / "delete\x7f" / "kelvaris",  "relative/kelvaris",
    };
    for (const auto& path : refused) {
        const auto installed = env.menu()->install(path);
        ASSERT_FALSE(installed) << path;
        EXPECT_FALSE(installed.error().empty());
        EXPECT_TRUE(env.chosen_on({env.item("a")}).empty()) << path;
    }
}

TYPED_TEST_P(ContextMenuContract, AFailedWriteIsReportedWithAText) {
    auto& env = this->env_;
    const auto installed = env.menu_that_cannot_write()->install(env.program("Kelvaris"));
    ASSERT_FALSE(installed);
    EXPECT_FALSE(installed.error().empty());
}

REGISTER_TYPED_TEST_SUITE_P(ContextMenuContract, ThereIsNoEntryBeforeItIsInstalled,
                            EachFormStartsTheProgramOnceWithALockPairPerItem,
                            InstallingAgainStartsTheProgramWhereItIsNow,
                            RemovingTakesEveryFormAndWhatIsNotThereIsNoFailure,
                            AProgramPathNoCommandLineCanCarryIsRefusedAndNothingIsWritten,
                            AFailedWriteIsReportedWithAText);

}  // namespace kelvaris::contract
