// The suspended processes and "suspended.json": the file names every one of them, a process is
// only acted on while it is still the one that was suspended, and nothing stays stopped for
// good because one resume failed.
#include "applock/frozen.hpp"

#include <gtest/gtest.h>

#include "applock/applock.hpp"
#include "applock_fixture.hpp"

namespace kelvaris::applock {
namespace {

using Action = testing::FakeProcesses::Action;
using Sent = testing::FakeProcesses::Sent;

class FrozenTest : public testing::AppLockTest {
  protected:
    // Records the process as suspended by us, as freezing does.
    void hold(std::uint32_t pid, std::uint64_t start) {
        // The table entry is written first, then the fake process is suspended. clear_sent makes
        // sent() show only what the code under test sends afterwards.
        core_->applock.frozen.table.with([&](core::FrozenPids& table) { table.pids.emplace(pid, start); });
        (void)fakes_.processes->suspend(pid, start);
        fakes_.processes->clear_sent();
    }
    void write_suspended(std::string_view text) {
        testing::write_file(core_->local_data_dir / "suspended.json", text);
    }
};

TEST(FrozenFileTest, IsCompactJsonInPidOrder) {
    core::FrozenPids table;
    EXPECT_EQ(frozen_file_text(table), "[]");
    // Inserted as 70 then 12, written as 12 then 70. The largest uint64 start is written out in
    // full.
    table.pids = {{70, 9}, {12, 18446744073709551615ULL}};
    EXPECT_EQ(frozen_file_text(table), R"([{"pid":12,"start":18446744073709551615},{"pid":70,"start":9}])");
}

TEST(FrozenFileTest, ReadsOnlyRecordsOfOtherProcesses) {
    using Records = std::vector<std::pair<std::uint32_t, std::uint64_t>>;
    struct Case {
        const char* what;
        std::string text;
        std::optional<Records> records;  // none: refused as a whole
    } cases[] = {
        {"two records", R"([{"pid":5,"start":1},{"pid":6,"start":2}])", Records{{5, 1}, {6, 2}}},
        {"empty", "[]", Records{}},
        {"not JSON", "[{pid:5}", std::nullopt},
        {"not a list", R"({"pid":5,"start":1})", std::nullopt},
        {"a key twice", R"([{"pid":5,"pid":6,"start":1}])", std::nullopt},
        {"pid 0, pid 1 and our own", R"([{"pid":0,"start":1},{"pid":1,"start":1},{"pid":4242,"start":1}])",
         Records{}},
        {"a pid past 32 bits", R"([{"pid":4294967296,"start":1},{"pid":7,"start":3}])", Records{{7, 3}}},
        {"a start past 64 bits", R"([{"pid":7,"start":18446744073709551616}])", Records{}},
        {"negative and fractional", R"([{"pid":-7,"start":1},{"pid":7,"start":1.5}])", Records{}},
        {"a pid repeated", R"([{"pid":7,"start":1},{"pid":7,"start":2}])", Records{{7, 1}}},
        {"an extra key", R"([{"pid":7,"start":1,"x":0},{"pid":8,"start":1}])", Records{{8, 1}}},
        {"a missing key", R"([{"pid":7},"text",null,{"pid":8,"start":4}])", Records{{8, 4}}},
    };
    for (const auto& c : cases) {
        // 4242 is given as the program's own pid, so a record for it is dropped, like records for
        // pids 0 and 1. Bad records are skipped one by one; only text that is not JSON, not a
        // list, or has a key twice is refused as a whole. For a repeated pid the first record is
        // kept.
        const auto parsed = parse_frozen_file(c.text, 4242);
        ASSERT_EQ(parsed.has_value(), c.records.has_value()) << c.what;
        if (parsed) {
            EXPECT_EQ(*parsed, *c.records) << c.what;
        }
    }
}

TEST_F(FrozenTest, StartResumesWhatTheLastRunLeftAndKeepsWhatStillCannotBeResumed) {
    run(100, "/opt/a/a", 10);
    run(101, "/opt/b/b", 20);  // its pid now belongs to a later process
    run(103, "/opt/d/d", 40);  // cannot be resumed
    hold(100, 10);
    hold(103, 40);
    fakes_.processes->fail(Action::resume, 103);
    // The table is emptied so that the file is the only record of what the last run suspended.
    core_->applock.frozen.table.set({});
    write_suspended(
        R"([{"pid":100,"start":10},{"pid":101,"start":19},{"pid":102,"start":30},{"pid":103,"start":40}])");

    // 100 matches its start and is resumed. 101 is running with start 20, not 19, and is left
    // alone. 102 is not running and is dropped. 103 fails to resume and stays in the file.
    reconcile_frozen_at_start(*core_);

    EXPECT_EQ(fakes_.processes->sent(), (std::vector<Sent>{{Action::resume, 100}}));
    EXPECT_FALSE(fakes_.processes->suspended(100));
    // Still ours and still stopped: the next start tries again.
    EXPECT_EQ(suspended_file(), R"([{"pid":103,"start":40}])");
}

TEST_F(FrozenTest, AStartWithoutAUsableFileResumesNothingAndLeavesAnEmptyList) {
    for (const std::string_view text :
         {std::string_view{}, std::string_view("not json"), std::string_view("{}")}) {
        std::filesystem::remove(core_->local_data_dir / "suspended.json");
        // An empty view stands for having no file at all.
        if (!text.empty()) write_suspended(text);
        reconcile_frozen_at_start(*core_);
        EXPECT_TRUE(fakes_.processes->sent().empty()) << text;
        EXPECT_EQ(suspended_file(), "[]") << text;
    }
}

TEST_F(FrozenTest, ReleasingActsOnlyOnTheProcessThatWasSuspended) {
    run(10, "/opt/a/a", 1);
    run(11, "/opt/a/a", 2);
    run(12, "/opt/a/a", 3);
    hold(10, 1);
    hold(11, 2);
    hold(12, 3);
    save_frozen_pids(core_->applock.frozen.table.get(), core_->applock.frozen.path);
    fakes_.processes->end(11);
    fakes_.processes->restart_as(12, 99);  // the pid went to another process

    // 10 is still the process that was suspended and is resumed. 11 has ended, 12 now has start 99
    // rather than 3, and 13 was never recorded. No record is left.
    release_frozen_pids(*core_, {10, 11, 12, 13}, Release::resume);

    EXPECT_EQ(fakes_.processes->sent(), (std::vector<Sent>{{Action::resume, 10}}));
    EXPECT_EQ(suspended_file(), "[]");
}

TEST_F(FrozenTest, ReleasingWhatIsNotRecordedLeavesTheFileAlone) {
    run(10, "/opt/a/a", 1);
    // The file is rewritten only when a recorded pid is released, so the text, newline included,
    // stays as written.
    write_suspended("[]\n");
    release_frozen_pids(*core_, {10}, Release::resume);
    EXPECT_TRUE(fakes_.processes->sent().empty());
    EXPECT_EQ(suspended_file(), "[]\n");
}

TEST_F(FrozenTest, AFailedResumeKeepsTheRecordAndIsTriedAgainAtTheNextRelease) {
    run(10, "/opt/a/a", 1);
    run(11, "/opt/b/b", 2);
    run(12, "/opt/c/c", 3);
    hold(10, 1);
    hold(11, 2);
    hold(12, 3);
    fakes_.processes->fail(Action::resume, 10);

    // 11 is resumed while 10 fails and keeps its record; 12 is not asked for and stays recorded.
    release_frozen_pids(*core_, {10, 11}, Release::resume);
    EXPECT_FALSE(fakes_.processes->suspended(11));
    EXPECT_TRUE(fakes_.processes->suspended(10));
    EXPECT_EQ(suspended_file(), R"([{"pid":10,"start":1},{"pid":12,"start":3}])");

    // Another application's release tries it again.
    fakes_.processes->succeed(Action::resume, 10);
    // A release for 12 alone also retries the recorded 10, and both records are dropped.
    release_frozen_pids(*core_, {12}, Release::resume);
    EXPECT_FALSE(fakes_.processes->suspended(10));
    EXPECT_FALSE(fakes_.processes->suspended(12));
    EXPECT_EQ(suspended_file(), "[]");
}

TEST_F(FrozenTest, TerminatingEndsAStoppedProcess) {
    run(10, "/opt/a/a", 1);
    hold(10, 1);
    // Release::terminate ends the stopped process rather than resuming it, and drops its record.
    release_frozen_pids(*core_, {10}, Release::terminate);
    EXPECT_FALSE(fakes_.processes->running(10));
    EXPECT_EQ(suspended_file(), "[]");
}

}  // namespace
}  // namespace kelvaris::applock
