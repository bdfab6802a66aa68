#include <gtest/gtest.h>

#include <chrono>

#include "vault/locking.hpp"
#include "worker_fixture.hpp"

namespace kelvaris::vault {
namespace {

using namespace std::chrono_literals;
using testing::VaultWorkerTest;

using ProgressTest = VaultWorkerTest;

TEST_F(ProgressTest, SpacesEventsOnCoresClockAndNeverHoldsBackTheFirstOrAForcedOne) {
    ProgressEmitter emitter(*core_, "v-0123456789abcdef");
    emitter.emit(0, 1, "/some/where/first.bin", 10, 100, false);  // first: sent
    // Times count from the first send, and dropped events don't restart the window. At 50 ms and
    // 79 ms the event is dropped; at 80 ms it is sent. The forced event is then sent with 0 ms
    // more.
    fakes_.clock->advance(50ms);
    emitter.emit(0, 1, "/some/where/first.bin", 20, 100, false);  // 50 ms: dropped
    fakes_.clock->advance(29ms);
    emitter.emit(0, 1, "/some/where/first.bin", 30, 100, false);  // 79 ms: dropped
    fakes_.clock->advance(1ms);
    emitter.emit(0, 1, "/some/where/first.bin", 40, 100, false);  // 80 ms: sent
    emitter.emit(1, 1, "/some/where", 100, 100, true);            // forced: sent at once

    const auto sent = payloads("vault://progress");
    ASSERT_EQ(sent.size(), 3u);
    // "current" keeps only the last path component: "/some/where/first.bin" gives "first.bin", and
    // the forced "/some/where" gives "where".
    EXPECT_EQ(sent[0], (shell::Json{{"id", "v-0123456789abcdef"},
                                    {"done", 0},
                                    {"total", 1},
                                    {"current", "first.bin"},
                                    {"bytesDone", 10},
                                    {"bytesTotal", 100}}));
    EXPECT_EQ(sent[1]["bytesDone"], 40);
    EXPECT_EQ(sent[2]["current"], "where");
    EXPECT_EQ(sent[2]["done"], 1);
}

TEST_F(ProgressTest, FolderSinkForcesTheLastReportOnly) {
    ProgressEmitter emitter(*core_, "v-1");
    const auto sink = emitter.folder_sink();
    // All three reports come at the same clock time. The second is dropped inside the window, and
    // only the third, the folder's last, is forced through.
    sink({"/f/a.txt", 0, 2, 0, 8});  // first: sent
    sink({"/f/b.txt", 1, 2, 4, 8});  // at once: dropped
    sink({"/f", 2, 2, 8, 8});        // last: forced
    const auto sent = payloads("vault://progress");
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0]["current"], "a.txt");
    EXPECT_EQ(sent[1], (shell::Json{{"id", "v-1"},
                                    {"done", 2},
                                    {"total", 2},
                                    {"current", "f"},
                                    {"bytesDone", 8},
                                    {"bytesTotal", 8}}));
}

}  // namespace
}  // namespace kelvaris::vault
