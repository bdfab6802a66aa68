/*
 * Tests JobRegistry, which begin_job shares through a shared_ptr. begin_job either returns a
 * JobGuard or a refusal text, and the guard removes its job when ended or destroyed. Ids count up
 * from 1 and never repeat, and a refused begin uses no id. begin_install succeeds only while no
 * job runs and refuses new jobs until clear_install_flag; set_quitting refuses them from then on,
 * with no call shown that clears it.
 */
#include "core/jobs.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace kelvaris::core {
namespace {

// The exact refusal texts begin_job must return, compared character for character.
const std::string kInstalling =
    "Kelvaris is installing an update and will restart in a moment. Try again after it restarts.";
const std::string kQuitting =
    "Kelvaris is quitting as soon as what it is doing now is done, so it can't start anything new.";

// Lists the running jobs' labels in the order jobs() gives them.
std::vector<std::string> labels(const JobRegistry& registry) {
    std::vector<std::string> out;
    for (const Job& job : registry.jobs()) out.push_back(job.label);
    return out;
}

// Leaving the inner block destroys both guards, which empties the registry. The next job still
// gets 3, so ids are not reused after their jobs end.
TEST(JobRegistry, GivesIdsInOrderAndEndsJobsWhenGuardsDrop) {
    auto registry = std::make_shared<JobRegistry>();
    {
        auto first = begin_job(registry, "Locking files");
        auto second = begin_job(registry, "Finding locked files");
        ASSERT_TRUE(first && second);
        EXPECT_EQ(first->id(), 1u);
        EXPECT_EQ(second->id(), 2u);
        EXPECT_EQ(registry->jobs(), (std::vector<Job>{{1, "Locking files"}, {2, "Finding locked files"}}));
    }
    EXPECT_TRUE(registry->empty());
    auto third = begin_job(registry, "Unlocking an item");
    ASSERT_TRUE(third);
    EXPECT_EQ(third->id(), 3u);
}

// Ending c and then a leaves b and d in their original order.
TEST(JobRegistry, EndingOutOfOrderKeepsTheOthersInOrder) {
    auto registry = std::make_shared<JobRegistry>();
    std::vector<JobGuard> guards;
    for (const char* label : {"a", "b", "c", "d"}) guards.push_back(std::move(*begin_job(registry, label)));

    guards[2].end();
    guards[0].end();
    EXPECT_EQ(labels(*registry), (std::vector<std::string>{"b", "d"}));

    // Ending again, or ending an id that is gone, changes nothing.
    guards[2].end();
    // end_job by id does nothing for an id that already ended (3) or never existed (99).
    end_job(*registry, 3);
    end_job(*registry, 99);
    EXPECT_EQ(labels(*registry), (std::vector<std::string>{"b", "d"}));
}

// The moved-from guard must not end the job: it stays listed until the guard it was moved into is
// destroyed.
TEST(JobRegistry, AMovedGuardEndsItsJobOnce) {
    auto registry = std::make_shared<JobRegistry>();
    auto begun = begin_job(registry, "Opening the Safe");
    ASSERT_TRUE(begun);
    std::optional<JobGuard> moved(std::move(*begun));
    EXPECT_EQ(labels(*registry), std::vector<std::string>{"Opening the Safe"});
    moved.reset();
    EXPECT_TRUE(registry->empty());
}

// When the registry is both installing and quitting, the update text is the one returned.
TEST(JobRegistry, RefusalsCarryTheirTextsAndUseNoId) {
    struct Case {
        bool installing;
        bool quitting;
        std::optional<std::string> refusal;
    };
    const Case cases[] = {
        {false, false, std::nullopt},
        {true, false, kInstalling},
        {false, true, kQuitting},
        {true, true, kInstalling},  // the update text wins
    };
    for (const Case& c : cases) {
        auto registry = std::make_shared<JobRegistry>();
        if (c.installing) {
            ASSERT_TRUE(registry->begin_install());
        }
        if (c.quitting) registry->set_quitting();

        auto begun = begin_job(registry, "Locking files");
        if (!c.refusal) {
            ASSERT_TRUE(begun);
            EXPECT_EQ(begun->id(), 1u);
            continue;
        }
        ASSERT_FALSE(begun);
        EXPECT_EQ(begun.error(), *c.refusal);
        EXPECT_TRUE(registry->empty());

        // The refusal used up no id: once the install ends, the first job still gets 1.
        if (!c.quitting) {
            registry->clear_install_flag();
            auto next = begin_job(registry, "Locking files");
            ASSERT_TRUE(next);
            EXPECT_EQ(next->id(), 1u);
        }
    }
}

// begin_install's error names the earliest running job; after Locking files ends it names Opening
// the Safe. A refused install leaves update_installing false.
TEST(JobRegistry, AnInstallBeginsOnlyWhenNoJobRunsAndNamesTheFirstThatDoes) {
    auto registry = std::make_shared<JobRegistry>();
    {
        auto first = begin_job(registry, "Locking files");
        auto second = begin_job(registry, "Opening the Safe");
        ASSERT_TRUE(first && second);
        auto refused = registry->begin_install();
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error(), "Locking files");
        EXPECT_FALSE(registry->update_installing());
        first->end();
        EXPECT_EQ(registry->begin_install().error(), "Opening the Safe");
    }
    EXPECT_TRUE(registry->begin_install());
    EXPECT_TRUE(registry->update_installing());
    registry->clear_install_flag();
    EXPECT_FALSE(registry->update_installing());
}

// Jobs begun and ended on many threads while the program starts quitting: every job that
// began is listed until its guard drops, ids never repeat, and none begins after the flag.
TEST(JobRegistry, BeginAndEndRaceWithQuitting) {
    // Eight threads of 2000 rounds each race one more thread that sets quitting.
    auto registry = std::make_shared<JobRegistry>();
    constexpr int kThreads = 8;
    constexpr int kRounds = 2000;
    std::vector<std::vector<std::uint64_t>> ids(kThreads);
    // Counts jobs a thread began after it had already been refused; any such job would mean
    // quitting did not hold once seen.
    std::vector<int> refused_then_begun(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            bool refused = false;
            for (int round = 0; round < kRounds; ++round) {
                auto begun = begin_job(registry, "Locking files");
                if (!begun) {
                    EXPECT_EQ(begun.error(), kQuitting);
                    refused = true;
                    continue;
                }
                if (refused) ++refused_then_begun[t];
                ids[t].push_back(begun->id());
                // Takes a snapshot while the guard is still held; the thread's own job must be in
                // it.
                auto running = registry->jobs();
                EXPECT_TRUE(std::any_of(running.begin(), running.end(),
                                        [&](const Job& job) { return job.id == begun->id(); }));
                // Dropped here, on this thread, at the end of each round.
            }
        });
    }
    threads.emplace_back([&] { registry->set_quitting(); });
    for (auto& thread : threads) thread.join();

    EXPECT_TRUE(registry->empty());
    std::vector<std::uint64_t> all;
    for (int t = 0; t < kThreads; ++t) {
        EXPECT_EQ(refused_then_begun[t], 0);
        all.insert(all.end(), ids[t].begin(), ids[t].end());
    }
    std::sort(all.begin(), all.end());
    // Sorted ids must be exactly 1..n. This holds only if ids are handed out without gaps, which
    // also shows that refusals used none.
    for (std::size_t i = 0; i < all.size(); ++i) ASSERT_EQ(all[i], i + 1);  // 1..n, no gaps or repeats
    // Quitting still refuses new jobs after every thread has finished.
    EXPECT_FALSE(begin_job(registry, "Locking files"));
}

}  // namespace
}  // namespace kelvaris::core
