/*
 * Checks the path from lock outcomes to the message shown to the user. LockReport collects what
 * happened to each requested path and hands everything to its reporter once, when it is destroyed.
 * join_names and lock_result_message turn those lists into a title, a text and a warning flag.
 * message_box_reporter stores each report in the core's vault.lock_results batch and raises its
 * generation. After a quiet time on the fake clock, show_lock_result shows the batch only for the
 * latest generation, so reports that come close together share one box.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "support/eventually.hpp"
#include "support/fake_core.hpp"
#include "vault/locking.hpp"

namespace kelvaris::vault {
namespace {

using std::chrono::milliseconds;

// calls shows whether the reporter ran more than once; the lists keep only the last call's
// arguments.
struct Heard {
    int calls = 0;
    std::vector<std::string> done;
    std::vector<RefusedPath> refused;
};

// The reporter holds heard by reference, so heard must outlive every report made with it, as it
// does in these tests.
LockReporter recording(Heard& heard) {
    return [&heard](std::vector<std::string> done, std::vector<RefusedPath> refused) {
        ++heard.calls;
        heard.done = std::move(done);
        heard.refused = std::move(refused);
    };
}

TEST(VaultLockReport, EndsOnceWithEveryPathSettled) {
    Heard heard;
    {
        // The duplicate "/a/two.txt" is two separate slots: mark_refused settles the first, and
        // the second ends as kNotReached.
        LockReport report({"/a/one.txt", "/a/two.txt", "/a/two.txt", "/a/three", "/a/four"},
                          recording(heard));
        report.mark_done("/a/one.txt", "one.txt");
        // Only the first of two equal paths is settled.
        report.mark_refused("/a/two.txt", "it is not there any more");
        // A folder with refused files is listed among both.
        report.mark_refused("/a/three", "1 file could not be locked: x");
        report.mark_done("/a/three", "three");
        EXPECT_EQ(heard.calls, 0);
    }
    // The reporter runs only when the report leaves scope. Refused lists the explicitly refused
    // paths in marking order, then the unsettled ones in input order.
    EXPECT_EQ(heard.calls, 1);
    EXPECT_EQ(heard.done, (std::vector<std::string>{"one.txt", "three"}));
    const std::vector<RefusedPath> refused{
        {"/a/two.txt", "it is not there any more"},
        {"/a/three", "1 file could not be locked: x"},
        {"/a/two.txt", std::string(kNotReached)},
        {"/a/four", std::string(kNotReached)},
    };
    EXPECT_EQ(heard.refused, refused);
}

TEST(VaultLockReport, FailAllRefusesWhatIsUnsettled) {
    Heard heard;
    {
        LockReport report({"/x", "/y", "/z"}, recording(heard));
        report.mark_done("/y", "y");
        // fail_all refuses only the paths still unsettled, so "/y" stays done.
        report.fail_all("Finish setting up Kelvaris first.");
        report.mark_done("/x", "x");  // settled already: the name is still listed
    }
    EXPECT_EQ(heard.calls, 1);
    // Marking "/x" done after fail_all still adds "x" to done, while "/x" also stays among the
    // refused.
    EXPECT_EQ(heard.done, (std::vector<std::string>{"y", "x"}));
    EXPECT_EQ(heard.refused, (std::vector<RefusedPath>{{"/x", "Finish setting up Kelvaris first."},
                                                       {"/z", "Finish setting up Kelvaris first."}}));
}

TEST(VaultLockReport, WithoutReporterEndsQuietly) {
    // With an empty reporter, destruction must not try to call it.
    LockReport report({"/x"}, {});
    report.mark_refused("/x", "why");
}

TEST(VaultLockResult, JoinNames) {
    struct Case {
        std::vector<std::string> names;
        std::string joined;
    };
    const std::vector<Case> cases{
        {{}, ""},
        {{"a"}, "a"},
        {{"a", "b", "c", "d", "e"}, "a, b, c, d, e"},
        {{"a", "b", "c", "d", "e", "f"}, "a, b, c, d, e and 1 more"},
        {{"a", "b", "c", "d", "e", "f", "g"}, "a, b, c, d, e and 2 more"},
    };
    // At most five names are listed, followed by "and N more" with N = size - 5: seven names give
    // "and 2 more".
    for (const auto& c : cases) EXPECT_EQ(join_names(c.names), c.joined);
}

std::string block(const std::string& name, const std::string& reason, const std::string& path) {
    // One refused entry as the message formats it: file name, reason, the full path in
    // parentheses, then a blank line.
    return name + " was NOT locked: " + reason + "\n(" + path + ")\n\n";
}

TEST(VaultLockResult, MessageTable) {
    std::vector<RefusedPath> eight;
    std::string five_blocks;
    // Only the first five refusals get blocks; the other three are summed as "…and 3 more were not
    // locked.".
    for (int i = 1; i <= 8; ++i) {
        const std::string path = "/home/u/f" + std::to_string(i) + ".txt";
        eight.push_back({path, "reason " + std::to_string(i)});
        if (i <= 5)
            five_blocks += block("f" + std::to_string(i) + ".txt", "reason " + std::to_string(i), path);
    }
    struct Case {
        const char* what;
        std::vector<std::string> done;
        std::vector<RefusedPath> refused;
        LockResultMessage expected;
    };
    // Titles: only locked gives "Locked with Kelvaris" without a warning, only refused gives "Not
    // locked", and a mix gives "Some items were not locked", with the blocks before the "Locked:"
    // list. "/" has no file name, so its block uses the whole path.
    const std::vector<Case> cases{
        {"one locked",
         {"a.txt"},
         {},
         {"Locked with Kelvaris",
          "a.txt is locked. It opens again from Kelvaris's Vault, after you verify it's you.", false}},
        {"seven locked",
         {"a", "b", "c", "d", "e", "f", "g"},
         {},
         {"Locked with Kelvaris",
          "7 items are locked: a, b, c, d, e and 2 more. They open again from Kelvaris's Vault, after you "
          "verify "
          "it's you.",
          false}},
        {"eight refused", {}, eight, {"Not locked", five_blocks + "…and 3 more were not locked.\n\n", true}},
        {"two refused, three locked",
         {"x", "y", "z"},
         {{"/d/p.txt", "r1"}, {"/d/q", "r2"}},
         {"Some items were not locked",
          block("p.txt", "r1", "/d/p.txt") + block("q", "r2", "/d/q") + "Locked: x, y, z.", true}},
        {"a path without a file name",
         {},
         {{"/", "Kelvaris will not lock a whole drive."}},
         {"Not locked", block("/", "Kelvaris will not lock a whole drive.", "/"), true}},
    };
    for (const auto& c : cases) EXPECT_EQ(lock_result_message(c.done, c.refused), c.expected) << c.what;
}

class VaultLockBatch : public ::testing::Test {
  protected:
    VaultLockBatch() : core_(testing::make_fake_core(fakes_, dir_)) {}

    // Tests wait for this count to grow, as a sign that a reporter thread has begun its quiet
    // time.
    std::size_t sleeps() const { return fakes_.clock->sleeps().size(); }
    std::vector<shell::MessageBox> boxes() const { return fakes_.dialogs->shown_messages(); }

    testing::FakeServices fakes_;
    testing::TempDir dir_;
    std::shared_ptr<core::Core> core_;
};

TEST_F(VaultLockBatch, ReportsCloseTogetherMakeOneBox) {
    fakes_.clock->hold_sleeps();
    const auto before = sleeps();
    auto reporter = message_box_reporter(*core_);
    reporter({"a.txt"}, {});
    // The thread starts on its own, so eventually polls until its sleep has been recorded.
    ASSERT_TRUE(testing::eventually([&] { return sleeps() == before + 1; }));
    fakes_.clock->advance(milliseconds(600));
    reporter({"b.txt"}, {{"/home/u/c.txt", "it is not there any more"}});
    ASSERT_TRUE(testing::eventually([&] { return sleeps() == before + 2; }));
    // The first report's quiet time ends: a later report arrived, so its thread leaves the box to
    // that report's thread.
    fakes_.clock->advance(milliseconds(600));
    // Trace: a at 0 and b at 600. At 1200 the first thread wakes, sees a newer generation and
    // leaves the batch alone. At 1800, 1200 ms after b, the second thread shows both reports in
    // one box.
    fakes_.clock->advance(milliseconds(600));
    ASSERT_TRUE(testing::eventually([&] { return !boxes().empty(); }));
    const auto shown = boxes();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].title, "Some items were not locked");
    EXPECT_EQ(shown[0].text,
              block("c.txt", "it is not there any more", "/home/u/c.txt") + "Locked: a.txt, b.txt.");
    EXPECT_TRUE(shown[0].warning);
    EXPECT_EQ(fakes_.clock->sleeps().back(), milliseconds(1200));
    // The batch is empty again; the count of reports stays.
    const auto batch = core_->vault.lock_results.get();
    EXPECT_TRUE(batch.done.empty());
    EXPECT_TRUE(batch.refused.empty());
    EXPECT_EQ(batch.generation, 2u);
}

TEST_F(VaultLockBatch, ReportsFarApartMakeTwoBoxes) {
    fakes_.clock->hold_sleeps();
    const auto before = sleeps();
    auto reporter = message_box_reporter(*core_);
    reporter({"a.txt"}, {});
    ASSERT_TRUE(testing::eventually([&] { return sleeps() == before + 1; }));
    // 1200 ms after a, its thread shows the box before the second report arrives, so that report
    // starts a batch of its own.
    fakes_.clock->advance(milliseconds(1200));
    ASSERT_TRUE(testing::eventually([&] { return boxes().size() == 1; }));
    reporter({}, {{"/etc", "/etc is a system or Kelvaris folder and can't be locked."}});
    ASSERT_TRUE(testing::eventually([&] { return sleeps() == before + 2; }));
    fakes_.clock->advance(milliseconds(2000));
    ASSERT_TRUE(testing::eventually([&] { return boxes().size() == 2; }));
    const auto shown = boxes();
    EXPECT_EQ(shown[0].title, "Locked with Kelvaris");
    EXPECT_FALSE(shown[0].warning);
    EXPECT_EQ(shown[1].title, "Not locked");
    // "/etc" gives "etc" as the name in its block.
    EXPECT_EQ(shown[1].text,
              block("etc", "/etc is a system or Kelvaris folder and can't be locked.", "/etc"));
    EXPECT_TRUE(shown[1].warning);
}

// The thread's own steps, run here on a clock that does not hold sleeps, so that what it must
// not show is seen not to be shown.
TEST_F(VaultLockBatch, OnlyTheLatestReportShowsAndNeverAnEmptyBatch) {
    core_->vault.lock_results.set({{"a.txt"}, {}, 2});
    // Generation 1 is older than the stored 2, so nothing is shown and the batch is kept for the
    // newer call.
    show_lock_result(*core_, 1);
    EXPECT_TRUE(boxes().empty());
    EXPECT_EQ(core_->vault.lock_results.get().done, std::vector<std::string>{"a.txt"});
    show_lock_result(*core_, 2);
    EXPECT_EQ(boxes().size(), 1u);
    // The batch was emptied by the call before, so a repeat call with the same generation shows
    // nothing.
    show_lock_result(*core_, 2);
    EXPECT_EQ(boxes().size(), 1u);

    core_->vault.lock_results.set({{}, {}, 3});
    // An empty batch shows no box even when its generation matches.
    show_lock_result(*core_, 3);
    EXPECT_EQ(boxes().size(), 1u);
}

TEST_F(VaultLockBatch, AnEmptyReportShowsNothing) {
    fakes_.clock->hold_sleeps();
    const auto before = sleeps();
    auto reporter = message_box_reporter(*core_);
    reporter({}, {});
    ASSERT_TRUE(testing::eventually([&] { return sleeps() == before + 1; }));
    // Even an empty report raises the generation.
    EXPECT_EQ(core_->vault.lock_results.get().generation, 1u);
    // A report that follows shows only its own result, in the one box.
    fakes_.clock->advance(milliseconds(1200));
    reporter({"b.txt"}, {});
    ASSERT_TRUE(testing::eventually([&] { return sleeps() == before + 2; }));
    fakes_.clock->advance(milliseconds(1200));
    ASSERT_TRUE(testing::eventually([&] { return !boxes().empty(); }));
    // The empty report left nothing behind, so the box holds only b's result.
    EXPECT_EQ(boxes().front().text,
              "b.txt is locked. It opens again from Kelvaris's Vault, after you verify it's you.");
}

TEST_F(VaultLockBatch, ABoxTheShellCannotShowIsDropped) {
    fakes_.dialogs->fail("no display");
    core_->vault.lock_results.set({{"a.txt"}, {}, 1});
    show_lock_result(*core_, 1);
    // The batch is emptied even though no box could be shown, so the failed result is not shown
    // later.
    EXPECT_TRUE(core_->vault.lock_results.get().done.empty());
}

}  // namespace
}  // namespace kelvaris::vault
