/*
 * Tests the start-up of a single instance. parse_lock_args turns the --lock arguments of a start
 * into paths, settle_instance decides whether a start runs or hands its arguments to a running
 * instance, and lock_refusal_text writes the running instance's reply. The single-instance service
 * is a fake: starts that share one FakeInstanceBus see each other, and the bus records what was
 * handed over and can be made to fail.
 */
#include "app/instance.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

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
    // A relative path is joined onto the working folder as text without normalising, so "../x"
    // from "/work/sub" stays "/work/sub/../x", and a trailing slash on the folder is not doubled.
    // The argument after an exact --lock is always a path, even "--lock"; other arguments are
    // skipped, and element zero is checked too.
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
    // The first start on the bus finds no running instance, so settle_instance returns nullopt and
    // the program goes on.
    EXPECT_EQ(settle_instance(first, {{"kelvaris"}, "/home/u"}), std::nullopt);
    // Listening is what lets a later start find this one; the handover and reply are left unused.
    first.listen([](shell::Handover, const shell::Answer&) {});
    testing::FakeSingleInstance second(bus);
    // The second start hands over its arguments and working folder, then returns exit code 0 for
    // the caller to end with.
    EXPECT_EQ(settle_instance(second, {{"kelvaris", "--lock", "a"}, "/w"}), 0);
    // The bus keeps each handover, here exactly one carrying the second start's argv and working
    // folder.
    EXPECT_EQ(bus->received(), (std::vector<shell::Handover>{{{"kelvaris", "--lock", "a"}, "/w"}}));
}

TEST(SettleInstance, ALaterStartWritesTheRunningInstancesAnswerOnItsErrorOutput) {
    struct Case {
        const char* what;
        std::string answer;
        std::string written;
    };
    // A reply is written as it stands, with a newline added when its last line lacks one; an empty
    // reply writes nothing.
    const Case cases[] = {
        {"nothing to say", "", ""},
        {"lines", "--lock: not now; not locked:\n  /w/a\n", "--lock: not now; not locked:\n  /w/a\n"},
        {"a last line without its end", "done", "done\n"},
    };
    for (const auto& [what, answer, written] : cases) {
        auto bus = std::make_shared<testing::FakeInstanceBus>();
        testing::FakeSingleInstance first(bus);
        ASSERT_EQ(settle_instance(first, {{"kelvaris"}, "/"}), std::nullopt);
        // The running instance replies with the case's text through the Answer callback.
        first.listen([answer](shell::Handover, const shell::Answer& reply) { reply(answer); });
        testing::FakeSingleInstance second(bus);
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(settle_instance(second, {{"kelvaris", "--lock", "a"}, "/w"}), 0) << what;
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), written) << what;
    }
}

TEST(LockRefusalText, NamesTheRefusedPathsAsATerminalShouldShowThem) {
    // Nothing is written when there are no paths or when the reason is empty.
    EXPECT_EQ(lock_refusal_text({{}, "no vault"}), "");
    EXPECT_EQ(lock_refusal_text({{"/w/a"}, ""}), "");
    // Each refused path goes on its own indented line. Control characters are written as \x
    // escapes with two hex digits, so a newline becomes \x0a.
    EXPECT_EQ(lock_refusal_text({{"/w/a b.txt", "/w/--lock", "/w/line\nbreak\x1b[31m"}, "no vault"}),
              "--lock: no vault; not locked:\n"
              "  /w/a b.txt\n"
              "  /w/--lock\n"
              "  /w/line\\x0abreak\\x1b[31m\n");

    // Thousands of paths: as many as fit in a few KiB are named, the rest counted.
    std::vector<std::string> many;
    for (int i = 0; i < 5000; ++i) many.push_back("/w/file-" + std::to_string(i));
    // With 5000 paths the text must still stay under shell::kMaxAnswerText.
    const std::string text = lock_refusal_text({many, "no vault"});
    EXPECT_LT(text.size(), shell::kMaxAnswerText);
    EXPECT_NE(text.find("  /w/file-0\n"), std::string::npos);
    // Every line except the header and the closing "and N more" names one path, so the number
    // named is the line count minus 2.
    const auto named = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) - 2;
    EXPECT_TRUE(text.ends_with("  and " + std::to_string(many.size() - named) + " more\n"))
        << text.substr(text.size() - 40);

    // One path longer than that is still named, whole.
    const std::string longest = "/" + std::string(9000, 'x');
    // A path longer than the limit is still named whole, and the one path after it is only
    // counted.
    EXPECT_EQ(lock_refusal_text({{longest, "/w/b"}, "no vault"}),
              "--lock: no vault; not locked:\n  " + longest + "\n  and 1 more\n");
}

TEST(SettleInstance, AStartThatCanNeitherRunNorHandOverEnds) {
    auto bus = std::make_shared<testing::FakeInstanceBus>();
    // With the bus failing, this start can neither become the running instance nor hand over.
    bus->fail("the running instance of the program does not answer");
    testing::FakeSingleInstance start(bus);
    ::testing::internal::CaptureStderr();
    // It writes the bus's reason after "single instance: " on the error output and returns exit
    // code 1.
    EXPECT_EQ(settle_instance(start, {{"kelvaris"}, ""}), 1);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "single instance: the running instance of the program does not answer\n");
}

}  // namespace
}  // namespace kelvaris::app
