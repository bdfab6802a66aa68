/*
 * Tests the presence command that the sentinel window sends. The cases check how noFace reports
 * build an absence start time, how a clock that runs backward is handled, that only the sentinel
 * may send the command, and that a state which is not text is refused with nothing changed. Each
 * report goes through testing::invoke on the dispatcher handler. The outcome is then read back
 * from core_->protection.presence, whose absent_since and last_report fields hold it.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "app/command_table.hpp"
#include "commands/dispatcher.hpp"
#include "protect/commands.hpp"
#include "protect/protect.hpp"
#include "support/app_fixtures.hpp"

namespace kelvaris::protect {
namespace {

using commands::Json;

class PresenceTest : public testing::CommandsOnFakeCoreTest {
  protected:
    // Sends presence with the given state from the given window, the sentinel unless told
    // otherwise. The answer holds either a value or error text.
    shell::Resolver::Answer report(const std::string& state, std::string window = "sentinel") {
        return testing::invoke(handler_, "presence", {{"state", state}}, std::move(window));
    }
};

// absent_since keeps the time of the first noFace while each further noFace comes at most 3000 ms
// after the previous report. Any state other than the exact, case-sensitive "noFace" clears it.
// For example, 9000 then 12000 is a gap of 3000, so 9000 stays; 12000 then 15001 is a gap of 3001,
// so the run restarts at 15001.
TEST_F(PresenceTest, ARunOfNoFaceKeepsItsFirstTimeUntilAGapOfMoreThanThreeSeconds) {
    struct Step {
        std::uint64_t at;  // ms after the start
        const char* state;
        std::optional<std::uint64_t> absent_since;  // ms after the start
    };
    const Step steps[] = {
        {0, "noFace", 0},
        {2000, "noFace", 0},
        {4000, "noFace", 0},
        {8000, "noFace", 8000},  // 4000 ms after the last report: a new absence
        {8500, "face", std::nullopt},
        {9000, "noFace", 9000},   // a face was seen in between
        {12000, "noFace", 9000},  // exactly 3000 ms: still the same run
        {15001, "noFace", 15001},
        {15500, "Face", std::nullopt},  // any word but "noFace" is a face seen
        {16000, "noFace", 16000},
        {16500, "error", std::nullopt},
        {17000, "noFace", 17000},
        {17000, "nofacE", std::nullopt},
        {20000, "", std::nullopt},
    };
    const std::uint64_t start = fakes_.clock->now_ms();
    for (const Step& step : steps) {
        // Times are set relative to start, so the table does not depend on where the fake clock
        // begins.
        fakes_.clock->set_now_ms(start + step.at);
        // A successful report answers null.
        ASSERT_EQ(report(step.state).value(), nullptr) << step.at;
        const auto presence = core_->protection.presence.get();
        EXPECT_EQ(presence.absent_since,
                  step.absent_since ? std::optional(start + *step.absent_since) : std::nullopt)
            << step.at << ' ' << step.state;
        // last_report is updated on every report, whatever its state.
        EXPECT_EQ(presence.last_report, start + step.at) << step.at;
    }
}

// The second report is stamped 60000 ms before the first. That is treated as no gap: absent_since
// keeps start and last_report takes the earlier time.
TEST_F(PresenceTest, AClockThatWentBackCountsAsNoGap) {
    const std::uint64_t start = fakes_.clock->now_ms();
    ASSERT_TRUE(report("noFace"));
    fakes_.clock->set_now_ms(start - 60000);
    ASSERT_TRUE(report("noFace"));
    EXPECT_EQ(core_->protection.presence.get(), (core::PresenceState{start, start - 60000}));
}

TEST_F(PresenceTest, IsAcceptedOnlyFromTheSentinel) {
    // Near misses such as "sentinel-2" and the empty label are refused by the window allow-list,
    // with an error that names the window.
    for (const char* window : {"main", "cover-1-0", "applock-quit", "update", "sentinel-2", ""}) {
        auto answer = report("noFace", window);
        ASSERT_FALSE(answer) << window;
        EXPECT_EQ(answer.error(), "command presence is not allowed from window " + std::string(window));
    }
    EXPECT_EQ(core_->protection.presence.get(), core::PresenceState{});

    // The command's own rule, behind the allow-list, names the sentinel exactly.
    const auto table = protect_commands();
    const auto row =
        std::find_if(table.begin(), table.end(), [](const auto& c) { return c.name == "presence"; });
    ASSERT_NE(row, table.end());
    commands::Call call{core_, "main"};
    Json args{{"state", "noFace"}};
    EXPECT_EQ(row->run_immediate(call, args).error(), "presence is only accepted from the sentinel");
    EXPECT_EQ(core_->protection.presence.get(), core::PresenceState{});
}

// A wrong type and a missing key are both rejected by the dispatcher's argument checks, and
// presence stays at its default.
TEST_F(PresenceTest, AStateThatIsNoTextIsRefusedBeforeAnythingChanges) {
    EXPECT_EQ(testing::invoke(handler_, "presence", {{"state", 1}}, "sentinel").error(),
              "invalid args `state` for command `presence`: expected text");
    EXPECT_EQ(testing::invoke(handler_, "presence", Json::object(), "sentinel").error(),
              "command presence missing required key state");
    EXPECT_EQ(core_->protection.presence.get(), core::PresenceState{});
}

}  // namespace
}  // namespace kelvaris::protect
