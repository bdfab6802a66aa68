#include "app/command_table.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>

namespace kelvaris::app {
namespace {

bool is_snake_case(const std::string& name) {
    return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
    });
}

TEST(CommandTable, EveryCommandHasOneNameAndAViewThatMayCallIt) {
    std::set<std::string> names;
    for (const commands::Command& command : command_table()) {
        EXPECT_TRUE(names.insert(command.name).second) << "twice: " << command.name;
        EXPECT_TRUE(is_snake_case(command.name)) << command.name;
        EXPECT_FALSE(command.views.empty()) << command.name << " cannot be called from any window";
        const std::set<std::string> keys(command.keys.begin(), command.keys.end());
        EXPECT_EQ(keys.size(), command.keys.size()) << command.name << " names an argument twice";
        EXPECT_TRUE(command.kind == commands::Kind::immediate ? bool(command.run_immediate)
                                                              : bool(command.run_task))
            << command.name;
    }
}

}  // namespace
}  // namespace kelvaris::app
