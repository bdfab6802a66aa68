#include "app/instance.hpp"

#include <gtest/gtest.h>

#include "support/fake_single_instance.hpp"

namespace kelvaris::app {
namespace {

TEST(ParseLockArgs, TakesWhatFollowsEachExactLockArgument) {
    struct Case {
        const char* what;
        std::vector<std::string> args;
        std::string cwd;
        std::vector<std::string> paths;
    };
    const Case cases[] = {
        {"an absolute path", {"kelvaris", "--lock", "/data/a.txt"}, "/work", {"/data/a.txt"}},
        {"a relative path joins the working folder",
         {"kelvaris", "--lock", "notes.txt"},
         "/work",
         {"/work/notes.txt"}},
        {"dots stay", {"kelvaris", "--lock", "../x"}, "/work/sub", {"/work/sub/../x"}},
        {"no working folder", {"kelvaris", "--lock", "notes.txt"}, "", {"notes.txt"}},
        {"a second --lock is the path", {"kelvaris", "--lock", "--lock", "x"}, "/w", {"/w/--lock"}},
        {"a trailing --lock adds nothing", {"kelvaris", "a", "--lock"}, "/w", {}},
        {"only the exact argument counts", {"kelvaris", "--lock=x", "--LOCK", "y", "--locks", "z"}, "/w", {}},
        {"several", {"kelvaris", "--lock", "a", "b", "--lock", "/c"}, "/w", {"/w/a", "/c"}},
        {"the program path itself may be --lock", {"--lock", "a"}, "/w", {"/w/a"}},
        {"nothing", {"kelvaris"}, "/w", {}},
        {"the working folder ends with a slash", {"kelvaris", "--lock", "a"}, "/w/", {"/w/a"}},
    };
    for (const auto& [what, args, cwd, paths] : cases) EXPECT_EQ(parse_lock_args(args, cwd), paths) << what;
}

TEST(SettleInstance, TheFirstStartGoesOnAndALaterOneEndsAfterHandingOver) {
    auto bus = std::make_shared<testing::FakeInstanceBus>();
    testing::FakeSingleInstance first(bus);
    EXPECT_EQ(settle_instance(first, {{"kelvaris"}, "/home/u"}), std::nullopt);
    testing::FakeSingleInstance second(bus);
    EXPECT_EQ(settle_instance(second, {{"kelvaris", "--lock", "a"}, "/w"}), 0);
    EXPECT_EQ(bus->received(), (std::vector<shell::Handover>{{{"kelvaris", "--lock", "a"}, "/w"}}));
}

TEST(SettleInstance, AStartThatCanNeitherRunNorHandOverEnds) {
    auto bus = std::make_shared<testing::FakeInstanceBus>();
    bus->fail("the running instance of the program does not answer");
    testing::FakeSingleInstance start(bus);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(settle_instance(start, {{"kelvaris"}, ""}), 1);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "single instance: the running instance of the program does not answer\n");
}

}  // namespace
}  // namespace kelvaris::app
