/*
 * Tests the session commands and quitting: lock_now, pause, request_quit and its wait for running
 * jobs, the quit notice text, and shutdown_cleanup. Commands go through the dispatcher via
 * testing::invoke, from the default window unless one is named. Results are read back from
 * core_->unlock, core_->protection.pause and the fake shell's emitted events. Quitting is driven
 * by a fake clock whose sleeps are held, so the waiting thread's 100 ms checks run only when the
 * test advances time. eventually polls for work done on that thread.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "app/command_table.hpp"
#include "commands/dispatcher.hpp"
#include "core/jobs.hpp"
#include "core/meta.hpp"
#include "protect/protect.hpp"
#include "support/app_fixtures.hpp"
#include "support/eventually.hpp"

namespace kelvaris::protect {
namespace {

using commands::Json;
using testing::FakeShell;

using testing::eventually;

class SessionTest : public testing::CommandsOnFakeCoreTest {
  protected:
    void set_up_and_unlock() {
        core_->setup.setup_meta.set(core::Meta{1, 1, std::nullopt, 0});
        core_->unlock.unlocked = true;
    }
    std::vector<FakeShell::Emitted> events() const { return fakes_.shell->events(); }
};

// Before setup, lock_now answers null yet leaves the session unlocked and emits nothing.
TEST_F(SessionTest, LockNowDoesNothingBeforeSetup) {
    core_->unlock.unlocked = true;
    EXPECT_EQ(testing::invoke(handler_, "lock_now", nullptr).value(), nullptr);
    EXPECT_TRUE(core_->unlock.unlocked);
    EXPECT_TRUE(events().empty());
}

// Each case runs on a fresh core. When paused, the pause's end is announced before the session's
// locked event, and a session already locked is announced again.
TEST_F(SessionTest, LockNowEndsThePauseThenTheSession) {
    struct Case {
        const char* what;
        bool unlocked;
        bool paused;
        std::vector<FakeShell::Emitted> events;
    };
    // The resumed event carries null and the locked event carries false.
    const FakeShell::Emitted resumed{std::nullopt, "pause://changed", nullptr};
    const FakeShell::Emitted locked{std::nullopt, "session://changed", false};
    const Case cases[] = {
        {"unlocked", true, false, {locked}},
        {"already locked: told again", false, false, {locked}},
        {"paused", true, true, {resumed, locked}},
    };
    for (const Case& c : cases) {
        testing::FakeServices fresh;
        fakes_ = fresh;
        core_ = testing::make_fake_core(fakes_, dir_);
        // The dispatcher is pointed at the new core so that invoke reaches it.
        dispatcher_->manage(core_);
        set_up_and_unlock();
        core_->unlock.unlocked = c.unlocked;
        // Paused until a minute ahead.
        if (c.paused) core_->protection.pause.set({fakes_.clock->now_ms() + 60000});
        EXPECT_EQ(testing::invoke(handler_, "lock_now", nullptr).value(), nullptr) << c.what;
        EXPECT_FALSE(core_->unlock.unlocked) << c.what;
        EXPECT_EQ(core_->protection.pause.get(), core::PauseState{}) << c.what;
        // The session's and the pause's events; the sealing back of opened items tells its own.
        std::vector<FakeShell::Emitted> told;
        for (const auto& event : events())
            if (event.event != "vault://changed") told.push_back(event);
        EXPECT_EQ(told, c.events) << c.what;
    }
}

// From the sentinel, lock_now is refused by the allow-list and the session stays unlocked.
TEST_F(SessionTest, LockNowIsTheMainWindowsOnly) {
    set_up_and_unlock();
    EXPECT_EQ(testing::invoke(handler_, "lock_now", nullptr, "sentinel").error(),
              "command lock_now is not allowed from window sentinel");
    EXPECT_TRUE(core_->unlock.unlocked);
}

// With no jobs running, quitting, stopping and cleanup all finish within the call, with exit code
// 0 and no notice or event.
TEST_F(SessionTest, QuittingWithNothingRunningEndsAtOnce) {
    request_quit(*core_);
    EXPECT_TRUE(core_->jobs.registry->quitting());
    EXPECT_TRUE(core_->jobs.stopping);
    EXPECT_TRUE(core_->jobs.cleanup_done);
    EXPECT_EQ(fakes_.shell->exit_code(), 0);
    EXPECT_TRUE(core_->page.notices.get().empty());
    EXPECT_TRUE(events().empty());
}

TEST_F(SessionTest, QuittingWaitsForRunningJobsAndSaysSoOnce) {
    // Sleeps are held so that the waiting thread advances only when the test moves the clock.
    fakes_.clock->hold_sleeps();
    // Two jobs share a label, which the notice must name only once.
    auto first = core::begin_job(core_->jobs.registry, "Saving opened files back into the Vault");
    auto second = core::begin_job(core_->jobs.registry, "Saving opened files back into the Vault");
    auto third = core::begin_job(core_->jobs.registry, "Moving files into the Safe");
    ASSERT_TRUE(first && second && third);

    request_quit(*core_);
    // The labels are sorted by bytes, given a lower-case first letter and joined with "and", so
    // "Moving" comes before "Saving".
    const std::vector<core::Notice> notice{{"ok",
                                            "Kelvaris will quit as soon as it has finished moving files into "
                                            "the Safe and saving opened files back "
                                            "into the Vault."}};
    EXPECT_EQ(core_->page.notices.get(), notice);
    EXPECT_EQ(events(), (std::vector<FakeShell::Emitted>{{std::nullopt, "app://notice", nullptr}}));
    EXPECT_FALSE(core_->jobs.stopping);
    EXPECT_FALSE(fakes_.shell->exit_code());
    // New jobs are refused while a quit is pending.
    EXPECT_EQ(core::begin_job(core_->jobs.registry, "Locking files").error(), core::kRefusedWhileQuitting);

    // Asked again while it waits: no second notice, no second waiting thread.
    request_quit(*core_);
    EXPECT_EQ(core_->page.notices.get(), notice);
    EXPECT_EQ(events().size(), 1u);
    // A single sleep shows that exactly one waiting thread has started.
    ASSERT_TRUE(eventually([&] { return fakes_.clock->sleeps().size() == 1; }));

    // It looks again every 100 ms until the last job has ended, then ends on the main thread.
    first->end();
    second->end();
    fakes_.clock->advance(std::chrono::milliseconds(100));
    ASSERT_TRUE(eventually([&] { return fakes_.clock->sleeps().size() == 2; }));
    EXPECT_EQ(fakes_.clock->sleeps().back(), std::chrono::milliseconds(100));
    third->end();
    fakes_.clock->advance(std::chrono::milliseconds(100));
    // pump runs the work queued on the main thread, where the exit happens.
    ASSERT_TRUE(eventually([&] {
        fakes_.shell->pump();
        return fakes_.shell->exit_code().has_value();
    }));
    EXPECT_EQ(fakes_.shell->exit_code(), 0);
    EXPECT_TRUE(core_->jobs.stopping);
    EXPECT_TRUE(core_->jobs.cleanup_done);
}

// After end_loop the main thread takes no more work, so the waiting thread must finish the quit
// itself.
TEST_F(SessionTest, QuittingEndsFromTheWaitingThreadWhenTheMainThreadTakesNoMoreWork) {
    fakes_.clock->hold_sleeps();
    auto job = core::begin_job(core_->jobs.registry, "Locking files");
    ASSERT_TRUE(job);
    request_quit(*core_);
    fakes_.shell->end_loop();
    job->end();
    fakes_.clock->advance(std::chrono::milliseconds(100));
    ASSERT_TRUE(eventually([&] { return fakes_.shell->exit_code().has_value(); }));
    EXPECT_TRUE(core_->jobs.stopping);
    EXPECT_TRUE(core_->jobs.cleanup_done);
}

TEST(QuitNotice, NamesEachJobOnceInByteOrderWithALowerCaseFirstLetter) {
    struct Case {
        std::vector<std::string> labels;
        std::string named;
    };
    const Case cases[] = {
        {{"Locking files"}, "locking files"},
        {{"Saving opened files back into the Vault", "Moving files into the Safe"},
         "moving files into the Safe and saving opened files back into the Vault"},
        {{"Locking files", "locking files", "Locking files"}, "locking files"},
        {{"Zipping", "Archiving", "Moving"}, "archiving and moving and zipping"},
        {{"\u00c9crire les fichiers"}, "\u00e9crire les fichiers"},
        // The full mapping: one letter may become two characters.
        {{"\u0130stanbul"}, "i\u0307stanbul"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(quit_notice_text(c.labels),
                  "Kelvaris will quit as soon as it has finished " + c.named + ".")
            << c.named;
    }
}

// A second call, even with false, leaves cleanup_done set.
TEST_F(SessionTest, TheCleanUpRunsOnce) {
    shutdown_cleanup(*core_, true);
    EXPECT_TRUE(core_->jobs.cleanup_done);
    shutdown_cleanup(*core_, false);
    EXPECT_TRUE(core_->jobs.cleanup_done);
}

// Zero minutes resumes. Values above 1440 are clamped to 86400000 ms, up to 4294967295. A negative
// value, text and 4294967296 are refused and leave the pause untouched.
TEST_F(SessionTest, PauseTakesMinutesUpToADay) {
    set_up_and_unlock();
    struct Case {
        shell::Json minutes;
        std::optional<std::uint64_t> paused_for_ms;  // none: resumed
        bool refused;
    };
    const Case cases[] = {
        {15u, 15 * 60000, false},  {0u, std::nullopt, false},         {1440u, 1440 * 60000, false},
        {5000u, 86400000, false},  {4294967295u, 86400000, false},    {-1, std::nullopt, true},
        {"5", std::nullopt, true}, {4294967296u, std::nullopt, true},
    };
    for (const Case& c : cases) {
        // The pause is reset to end at now plus 1 before each case, so a refusal can be seen to
        // leave it unchanged.
        core_->protection.pause.set({fakes_.clock->now_ms() + 1});
        const auto answer = testing::invoke(handler_, "pause", {{"minutes", c.minutes}});
        EXPECT_EQ(!answer, c.refused) << c.minutes.dump() << (answer ? "" : answer.error());
        if (c.refused) {
            EXPECT_EQ(core_->protection.pause.get().paused_until, fakes_.clock->now_ms() + 1)
                << c.minutes.dump();
            continue;
        }
        const auto until =
            c.paused_for_ms ? std::optional(fakes_.clock->now_ms() + *c.paused_for_ms) : std::nullopt;
        EXPECT_EQ(core_->protection.pause.get().paused_until, until) << c.minutes.dump();
        const auto last = events().back();
        EXPECT_EQ(last.event, "pause://changed");
        // The event carries the end time in ms, or null when the call resumed.
        EXPECT_EQ(last.payload, until ? shell::Json(*until) : shell::Json(nullptr));
    }
}

// While locked, pause answers "locked" and sets no pause and emits nothing.
TEST_F(SessionTest, PauseNeedsTheUnlockedSession) {
    set_up_and_unlock();
    core_->unlock.unlocked = false;
    EXPECT_EQ(testing::invoke(handler_, "pause", {{"minutes", 15u}}).error(), "locked");
    EXPECT_FALSE(core_->protection.pause.get().paused_until);
    EXPECT_TRUE(events().empty());
}

}  // namespace
}  // namespace kelvaris::protect
