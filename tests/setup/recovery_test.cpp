#include <gtest/gtest.h>

#include "app/command_table.hpp"

namespace {

TEST(RecoveryCommandsPlaceholder, TableBuilds) {
    EXPECT_FALSE(kelvaris::app::command_table().empty());
}

}  // namespace
