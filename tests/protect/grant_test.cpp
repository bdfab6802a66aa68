// Granting a verified challenge: consumed once, guards and away states cleared, and what each
// kind unlocks.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/codec.hpp"
#include "core/challenges.hpp"
#include "core/credentials.hpp"
#include "core/meta.hpp"
#include "protect/protect.hpp"
#include "support/app_fixtures.hpp"
#include "support/bytes.hpp"

namespace kelvaris::protect {
namespace {

using testing::FakeShell;
using Type = core::ChallengeKind::Type;

// The exact text a cleared guard is saved as. expect_cleared compares it byte for byte with the
// guard file and, base64 encoded, with the credential entry, so key order and spacing matter.
constexpr std::string_view kEmptyGuard = R"({"failures":0,"lockedUntilMs":0})";

// Each case starts set up, with every piece of state a grant clears left dirty, so expect_cleared
// can tell a real reset from a value that was never touched.
class GrantTest : public testing::CommandsOnFakeCoreTest {
  protected:
    GrantTest() {
        core_->setup.setup_meta.set(core::Meta{1, 1, std::nullopt, 0});
        // Everything a grant clears, dirty.
        core_->unlock.attempt_guard.set({7, fakes_.clock->now_ms() + 60000});
        core_->unlock.face_guard.set({3, 0});
        core_->protection.session_flags.set({true, true});
        core_->protection.presence.set({5, 6});
    }
    // Registers a challenge of the given kind through core::open_challenge, under the challenge
    // map's lock, and returns its id.
    std::string open(const core::ChallengeKind& kind) {
        return core_->unlock.challenges.with(
            [&](core::ChallengeMap& map) { return core::open_challenge(map, kind); });
    }
    std::vector<std::string> session_events() const {
        std::vector<std::string> seen;
        for (const auto& event : fakes_.shell->events()) {
            if (event.event == "session://changed") seen.push_back(event.payload.dump());
        }
        return seen;
    }
    // Checks that both guards are reset in memory, in the guard file and in the credential store,
    // that session flags and presence are back to defaults, and that last_grant_at carries the
    // fake clock's current time.
    void expect_cleared() {
        EXPECT_EQ(core_->unlock.attempt_guard.get(), core::Guard{});
        EXPECT_EQ(core_->unlock.face_guard.get(), core::Guard{});
        EXPECT_EQ(testing::read_file(core_->data_dir / core::kGuardFileName), kEmptyGuard);
        EXPECT_EQ(fakes_.credentials->get(core::kAttemptGuardEntry),
                  codec::base64_encode(testing::bytes_of(kEmptyGuard)));
        EXPECT_EQ(core_->protection.session_flags.get(), core::SessionFlags{});
        EXPECT_EQ(core_->protection.presence.get(), core::PresenceState{});
        EXPECT_EQ(core_->protection.last_grant_at.load(), fakes_.clock->now_ms());
    }
};

// The clock moves on 5000 ms first, so the timestamps checked below come from the grant and not
// from set-up.
TEST_F(GrantTest, MainUnlocksBeforeTellingThePagesAndDropsAnotherMainChallenge) {
    fakes_.clock->advance(std::chrono::milliseconds(5000));
    const std::string id = open({});
    // A second main challenge can only be there by accident; the grant ends it too.
    core_->unlock.challenges.with([](core::ChallengeMap& map) {
        // Inserted straight into the map with the default kind, which is the same kind open({})
        // uses for the granted challenge.
        map.emplace("ch-second", core::Challenge{"ch-second", {}, 0, false, std::nullopt});
    });
    // A wake challenge opened alongside must survive: the grant removes only the main challenges,
    // which leaves exactly this one.
    const std::string wake = open({Type::wake, "", ""});
    grant_challenge(*core_, id);
    EXPECT_TRUE(core_->unlock.unlocked);
    EXPECT_EQ(session_events(), std::vector<std::string>{"true"});
    EXPECT_EQ(core_->protection.last_main_activity_at.load(), fakes_.clock->now_ms());
    expect_cleared();
    const auto left = core_->unlock.challenges.get();
    EXPECT_EQ(left.size(), 1u);
    EXPECT_TRUE(left.count(wake));
}

// Once a grant has consumed an id, granting it again, or granting an id that was never opened,
// changes no guard, flag, credential or event.
TEST_F(GrantTest, ASecondGrantOfTheSameIdChangesNothing) {
    const std::string id = open({});
    grant_challenge(*core_, id);
    // The state is dirtied again after the first grant, so a second clearing would show.
    core_->unlock.attempt_guard.set({2, 0});
    core_->unlock.unlocked = false;
    // The number of credential calls so far, so any write by the later grants is noticed.
    const auto calls = fakes_.credentials->calls().size();
    grant_challenge(*core_, id);
    grant_challenge(*core_, "ch-never");
    EXPECT_EQ(core_->unlock.attempt_guard.get(), (core::Guard{2, 0}));
    EXPECT_FALSE(core_->unlock.unlocked);
    EXPECT_EQ(fakes_.credentials->calls().size(), calls);
    EXPECT_EQ(session_events().size(), 1u);
}

// A sentinel window is made first to show that the quit path exits with code 0 and sets stopping,
// but leaves that window open and sends no session event.
TEST_F(GrantTest, QuitSavesTheClearedGuardsAndQuitsWithoutTellingThePages) {
    shell::WindowSpec sentinel;
    sentinel.label = std::string(kSentinelLabel);
    ASSERT_TRUE(fakes_.shell->create_window(sentinel));
    grant_challenge(*core_, open({Type::quit, "", ""}));
    expect_cleared();
    EXPECT_FALSE(core_->unlock.unlocked);
    EXPECT_TRUE(session_events().empty());
    EXPECT_EQ(fakes_.shell->exit_code(), 0);
    EXPECT_TRUE(core_->jobs.stopping);
    EXPECT_TRUE(fakes_.shell->has_window(kSentinelLabel));
}

// The wake, app and pause kinds each clear and save the guards and send one session event, yet
// never unlock. Each is the only challenge open, so the map is empty afterwards.
TEST_F(GrantTest, OtherKindsClearTheGuardsButLeaveTheSessionLocked) {
    for (const core::ChallengeKind& kind :
         {core::ChallengeKind{Type::wake, "", ""}, core::ChallengeKind::app("r1", "Mail"),
          core::ChallengeKind{Type::pause, "", ""}}) {
        // Dirtied again on each pass, because the previous pass cleared it.
        core_->unlock.attempt_guard.set({7, 0});
        const auto before = session_events().size();
        grant_challenge(*core_, open(kind));
        expect_cleared();
        EXPECT_FALSE(core_->unlock.unlocked);
        EXPECT_EQ(session_events().size(), before + 1);
        EXPECT_TRUE(core_->unlock.challenges.get().empty());
    }
}

// With walk-away and face on and the sentinel allowed, the first main grant finds no sentinel and
// opens one. The second finds it open and closes it.
TEST_F(GrantTest, TheSentinelClosesWhenOpenAndOpensWhenWanted) {
    core_->setup.settings.write([](core::Settings& s) {
        s.walk_away = true;
        s.methods.face = true;
    });
    core_->page.sentinel_allowed = true;
    grant_challenge(*core_, open({}));
    EXPECT_TRUE(fakes_.shell->has_window(kSentinelLabel));
    grant_challenge(*core_, open({}));
    EXPECT_FALSE(fakes_.shell->has_window(kSentinelLabel));
}

}  // namespace
}  // namespace kelvaris::protect
