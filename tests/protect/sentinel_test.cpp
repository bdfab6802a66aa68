/*
 * Tests when the hidden camera window called the sentinel is wanted, and how sync_sentinel_window
 * opens and closes it. sentinel_wanted(*core_) decides from setup, settings, pause, pending
 * challenges, session flags and job state. sync_sentinel_window acts on that answer, but it opens
 * only once core_->page.sentinel_allowed is set. It uses core_->page.sentinel_opening so that
 * overlapping syncs and failed openings still leave at most one window. The fixture builds its own
 * fake core over a temp dir.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <barrier>
#include <functional>
#include <thread>
#include <vector>

#include "core/meta.hpp"
#include "protect/protect.hpp"
#include "support/fake_core.hpp"

namespace kelvaris::protect {
namespace {

using testing::FakeShell;

// Members are public so that each case's arrangement lambda can reach core_ and the helpers.
class SentinelTest : public testing::TempDirTest {
  public:  // the cases' arrangements reach in
    // Set up, with walk-away and the face method on: the sentinel is wanted.
    void want_it() {
        core_->setup.setup_meta.set(core::Meta{1, 1, std::nullopt, 0});
        core_->setup.settings.write([](core::Settings& settings) {
            settings.walk_away = true;
            settings.methods.face = true;
        });
    }
    // Ids come from the map's size, so they stay distinct as long as nothing is removed between
    // calls.
    void add_challenge(core::ChallengeKind::Type type) {
        core_->unlock.challenges.with([&](core::ChallengeMap& challenges) {
            const std::string id = "ch-" + std::to_string(challenges.size());
            challenges[id] = core::Challenge{id, core::ChallengeKind{type, {}, {}}, 0, false, std::nullopt};
        });
    }
    // Counts the fake shell's logged calls that create the sentinel, which catches a second window
    // being made.
    std::size_t sentinels_made() const {
        const auto calls = fakes_.shell->calls();
        return static_cast<std::size_t>(std::count(calls.begin(), calls.end(), "create_window sentinel"));
    }

    // Declared before core_, so it is initialised first; make_fake_core needs it.
    testing::FakeServices fakes_;
    std::shared_ptr<core::Core> core_ = testing::make_fake_core(fakes_, dir_);
};

// Each case starts from a fresh core with want_it applied, makes one change, and checks
// sentinel_wanted.
TEST_F(SentinelTest, IsWantedOnlyWhileWalkAwayCanWatch) {
    using Arrange = std::function<void(SentinelTest&)>;
    struct Case {
        const char* what;
        Arrange arrange;
        bool wanted;
    };
    const auto now = fakes_.clock->now_ms();
    // A pause ending at now plus 1 still blocks, while one ending exactly at now does not. A
    // pending wake challenge blocks, a pending main one does not. Either session flag set alone is
    // enough to block.
    const Case cases[] = {
        {"set up, walk-away and face on", [](SentinelTest&) {}, true},
        {"setup not done", [](SentinelTest& t) { t.core_->setup.setup_meta.set(std::nullopt); }, false},
        {"walk-away off",
         [](SentinelTest& t) {
             t.core_->setup.settings.write([](core::Settings& s) { s.walk_away = false; });
         },
         false},
        {"face method off",
         [](SentinelTest& t) {
             t.core_->setup.settings.write([](core::Settings& s) { s.methods.face = false; });
         },
         false},
        {"paused", [now](SentinelTest& t) { t.core_->protection.pause.set({now + 1}); }, false},
        {"a pause that has ended", [now](SentinelTest& t) { t.core_->protection.pause.set({now}); }, true},
        {"the lock screen is up", [](SentinelTest& t) { t.add_challenge(core::ChallengeKind::Type::wake); },
         false},
        {"a main challenge is pending",
         [](SentinelTest& t) { t.add_challenge(core::ChallengeKind::Type::main); }, true},
        {"the machine is away",
         [](SentinelTest& t) {
             t.core_->protection.session_flags.set({true, false});
         },
         false},
        {"the desktop session is locked",
         [](SentinelTest& t) {
             t.core_->protection.session_flags.set({false, true});
         },
         false},
        {"stopping", [](SentinelTest& t) { t.core_->jobs.stopping = true; }, false},
        {"an update installs", [](SentinelTest& t) { ASSERT_TRUE(t.core_->jobs.registry->begin_install()); },
         false},
    };
    for (const Case& c : cases) {
        // Fresh fakes and a fresh core on each pass, so one case's arrangement cannot leak into
        // the next.
        testing::FakeServices fresh;
        fakes_ = fresh;
        core_ = testing::make_fake_core(fakes_, dir_);
        want_it();
        c.arrange(*this);
        EXPECT_EQ(sentinel_wanted(*core_), c.wanted) << c.what;
    }
}

TEST_F(SentinelTest, OpensHiddenAndOffscreenOnlyOnceStartUpAllowedIt) {
    want_it();
    // Wanted, but sentinel_allowed is still false, so the sync must not open anything.
    sync_sentinel_window(*core_, sentinel_wanted(*core_));
    EXPECT_FALSE(fakes_.shell->has_window(kSentinelLabel)) << "opened before the start-up sequence ended";

    core_->page.sentinel_allowed = true;
    // Reports are planted first to show that a newly opened sentinel resets them.
    core_->protection.presence.set({1, 2});
    sync_sentinel_window(*core_, sentinel_wanted(*core_));
    const auto window = fakes_.shell->window(kSentinelLabel);
    ASSERT_TRUE(window);
    EXPECT_EQ(window->spec.url, "index.html?view=sentinel");
    EXPECT_EQ(window->spec.title, "Kelvaris walk-away");
    EXPECT_EQ(window->spec.width, 320);
    EXPECT_EQ(window->spec.height, 240);
    EXPECT_FALSE(window->spec.visible);
    EXPECT_TRUE(window->spec.offscreen);
    EXPECT_TRUE(window->spec.camera);
    EXPECT_EQ(core_->protection.presence.get(), core::PresenceState{})
        << "a new sentinel starts with no reports";
    EXPECT_FALSE(core_->page.sentinel_opening);

    // Already open: left as it is, reports included.
    core_->protection.presence.set({1, 2});
    // Already open: a sync that wants it makes no second window and keeps the reports.
    sync_sentinel_window(*core_, true);
    EXPECT_EQ(sentinels_made(), 1u);
    EXPECT_EQ(core_->protection.presence.get(), (core::PresenceState{1, 2}));

    // No longer wanted: closed, also before start-up allowed anything.
    core_->page.sentinel_allowed = false;
    sync_sentinel_window(*core_, false);
    EXPECT_FALSE(fakes_.shell->has_window(kSentinelLabel));
}

TEST_F(SentinelTest, AFailedOpeningIsTriedAgainAtTheNextSync) {
    want_it();
    core_->page.sentinel_allowed = true;
    // The fake shell fails window creation, and the opening flag must still be cleared afterwards.
    fakes_.shell->fail("create_window");
    sync_sentinel_window(*core_, true);
    EXPECT_FALSE(fakes_.shell->has_window(kSentinelLabel));
    EXPECT_FALSE(core_->page.sentinel_opening) << "a failure must not block later openings";
}

TEST_F(SentinelTest, AnOpeningUnderWayIsNotDoubled) {
    want_it();
    core_->page.sentinel_allowed = true;
    // The sync backs off without creating anything and leaves the flag to its owner.
    core_->page.sentinel_opening = true;  // another caller is opening it now
    sync_sentinel_window(*core_, true);
    EXPECT_EQ(sentinels_made(), 0u);
    EXPECT_TRUE(core_->page.sentinel_opening) << "the flag belongs to the opening under way";
}

TEST_F(SentinelTest, RacingSyncsMakeOneWindow) {
    want_it();
    core_->page.sentinel_allowed = true;
    constexpr int kCallers = 8;
    // The barrier releases all eight threads together to make their syncs overlap. Exactly one
    // creation must result, and the flag must end cleared.
    std::barrier start(kCallers);
    std::vector<std::thread> callers;
    for (int i = 0; i < kCallers; ++i) {
        callers.emplace_back([&] {
            start.arrive_and_wait();
            sync_sentinel_window(*core_, true);
        });
    }
    for (auto& caller : callers) caller.join();
    EXPECT_EQ(sentinels_made(), 1u);
    EXPECT_TRUE(fakes_.shell->has_window(kSentinelLabel));
    EXPECT_FALSE(core_->page.sentinel_opening);
}

}  // namespace
}  // namespace kelvaris::protect
