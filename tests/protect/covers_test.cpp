// The lock-screen covers: one window per monitor for the pending wake challenge, their
// generations, the goodbye after the grant and the windows kept in place.
#include "protect/covers.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "protect/protect_fixture.hpp"
#include "protect/ticker.hpp"
#include "support/eventually.hpp"

namespace kelvaris::protect {
namespace {

using Labels = std::vector<std::string>;

TEST(CoverLabelTest, OnlyAGenerationAndAnIndexMakeACoverLabel) {
    struct Case {
        const char* label;
        std::optional<std::uint64_t> generation;
    };
    const Case cases[] = {
        {"cover-3-0", 3},
        {"cover-3-12", 3},
        {"cover-+3-0", 3},
        {"cover-18446744073709551615-1", std::numeric_limits<std::uint64_t>::max()},
        {"cover-", std::nullopt},
        {"cover--1-0", std::nullopt},
        {"cover-3", std::nullopt},
        {"cover-3-", std::nullopt},
        {"cover-3-x", std::nullopt},
        {"cover-3-+1", std::nullopt},
        {"cover-18446744073709551616-0", std::nullopt},
        {"cover-+-0", std::nullopt},
        {"applock-3-0", std::nullopt},
        {"main", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(parse_cover_label(c.label), c.generation) << c.label;
}

TEST(CoverLabelTest, MonitorSetsCompareInOneOrder) {
    const shell::Monitor a{0, 0, 100, 100, 1.0, false};
    const shell::Monitor b{-100, 0, 100, 100, 1.0, true};
    const shell::Monitor b_scaled{-100, 0, 100, 100, 1.25, true};
    EXPECT_TRUE(same_monitor_set(order_monitors({a, b}), order_monitors({b, a})));
    EXPECT_EQ(order_monitors({a, b}).front().x, -100);
    EXPECT_FALSE(same_monitor_set(order_monitors({a, b}), order_monitors({a, b_scaled})));
    EXPECT_FALSE(same_monitor_set(order_monitors({a, b}), order_monitors({a})));
}

using CoversTest = ProtectTest;

TEST_F(CoversTest, LockNowCoversEveryMonitorAndTheSystemsPrimaryRunsTheCheck) {
    EXPECT_EQ(testing::invoke(handler_, "lock_now", nullptr).value(), nullptr);
    const std::string id = wake_challenge();
    ASSERT_FALSE(id.empty());
    EXPECT_EQ(cover_labels(), (Labels{"cover-1-0", "cover-1-1"}));

    const auto left = fakes_.shell->window("cover-1-0");
    const auto right = fakes_.shell->window("cover-1-1");
    ASSERT_TRUE(left && right);
    EXPECT_EQ(left->spec.url, "index.html?view=cover&challenge=" + id + "&primary=0");
    EXPECT_EQ(right->spec.url, "index.html?view=cover&challenge=" + id + "&primary=1");
    EXPECT_FALSE(left->spec.camera);
    EXPECT_TRUE(right->spec.camera);
    // On screen at once, full screen over its own monitor, above everything, on every workspace.
    for (const auto& cover : {*left, *right}) {
        EXPECT_TRUE(fakes_.shell->mapped(cover.spec.label));
        EXPECT_TRUE(cover.spec.map_at_once);
        EXPECT_TRUE(cover.spec.always_on_top && cover.spec.all_workspaces && cover.spec.skip_taskbar &&
                    cover.spec.skip_pager);
        EXPECT_FALSE(cover.spec.decorations || cover.spec.resizable || cover.spec.minimizable);
    }
    EXPECT_EQ(left->spec.fullscreen_monitor, 0);
    EXPECT_EQ(right->spec.fullscreen_monitor, 1);
    // The right monitor has 2 physical pixels a logical one.
    EXPECT_EQ(std::tuple(right->state.x, right->state.y, right->state.width, right->state.height),
              std::tuple(960, 0, 1280, 720));
    EXPECT_EQ(fakes_.shell->top_window(), "cover-1-1");
    EXPECT_FALSE(core_->unlock.unlocked);
}

TEST_F(CoversTest, WhichCoverIsPrimary) {
    struct Case {
        const char* what;
        std::vector<shell::Monitor> monitors;
        std::vector<std::string> primary;  // "1" or "0" for each cover in order
    };
    const shell::Monitor mirror{0, 0, 1920, 1080, 1.0, true};
    const shell::Monitor mirror_too{0, 0, 1280, 1024, 1.0, false};
    const Case cases[] = {
        {"the second is primary", {kLeft, kRight}, {"0", "1"}},
        {"none is primary", {{0, 0, 800, 600, 1.0, false}, {800, 0, 800, 600, 1.0, false}}, {"1", "0"}},
        // Mirrored monitors all sit where the primary one is: only the first of them runs the check.
        {"mirrored", {mirror_too, mirror}, {"1", "0"}},
        {"no monitors", {}, {}},
    };
    for (const Case& c : cases) {
        fakes_.monitors->set(c.monitors);
        close_all_windows();
        core_->unlock.challenges.set({});
        show_covers(*core_);
        const std::uint64_t generation = core_->protection.covers.get().current_generation;
        std::vector<std::string> primary;
        for (std::size_t i = 0; i < c.monitors.size(); ++i) {
            const auto window = fakes_.shell->window(cover_label(generation, i));
            ASSERT_TRUE(window) << c.what;
            primary.push_back(window->spec.url.substr(window->spec.url.size() - 1));
        }
        EXPECT_EQ(primary, c.primary) << c.what;
        EXPECT_EQ(cover_labels().size(), c.monitors.size()) << c.what;
    }
}

TEST_F(CoversTest, BeforeSetupNothingIsCovered) {
    core_->setup.setup_meta.set(std::nullopt);
    EXPECT_EQ(testing::invoke(handler_, "lock_now", nullptr).value(), nullptr);
    EXPECT_TRUE(cover_labels().empty());
    EXPECT_TRUE(wake_challenge().empty());
    EXPECT_TRUE(payloads_of("session://changed").empty());
}

TEST_F(CoversTest, LockingAgainKeepsTheGenerationAndPutsItsWindowsBack) {
    show_covers(*core_);
    const std::string id = wake_challenge();
    fakes_.shell->set_state("cover-1-0", {});  // hidden, minimised, moved away
    show_covers(*core_);
    EXPECT_EQ(wake_challenge(), id);
    EXPECT_EQ(cover_labels(), (Labels{"cover-1-0", "cover-1-1"}));
    const auto left = fakes_.shell->window("cover-1-0");
    EXPECT_TRUE(left->state.visible);
    EXPECT_EQ(std::tuple(left->state.width, left->state.height), std::tuple(1920, 1080));
}

TEST_F(CoversTest, TheGrantSaysGoodbyeAndTheBackstopClosesWhatIsLeft) {
    fakes_.clock->hold_sleeps();
    show_covers(*core_);
    const std::string id = wake_challenge();
    // Before the grant a cover cannot close itself; main never closes one.
    EXPECT_EQ(testing::invoke(handler_, "cover_done", nullptr, "cover-1-0").value(), nullptr);
    EXPECT_FALSE(cover_done(*core_, "main"));
    EXPECT_EQ(cover_labels().size(), 2u);

    grant_challenge(*core_, id);
    const auto unlocked = payloads_of("cover://unlocked");
    ASSERT_EQ(unlocked.size(), 1u);
    EXPECT_EQ(unlocked[0], R"({"challenge":")" + id + R"(","closeBy":)" +
                               std::to_string(fakes_.clock->now_ms() + 600) + "}");
    // One page says goodbye itself; the backstop closes the other once the 600 ms have passed.
    EXPECT_EQ(testing::invoke(handler_, "cover_done", nullptr, "cover-1-1").value(), nullptr);
    EXPECT_EQ(cover_labels(), Labels{"cover-1-0"});
    // Moved on in steps: the backstop may start its wait only after a first step.
    EXPECT_TRUE(testing::eventually([&] {
        fakes_.clock->advance(std::chrono::milliseconds(100));
        return cover_labels().empty();
    }));
    // Granted again, or a wake challenge the covers do not show: nothing ends.
    grant_challenge(*core_, id);
    EXPECT_EQ(payloads_of("cover://unlocked").size(), 1u);
}

TEST_F(CoversTest, ANewLockClosesEndedCoversAtOnceAndOpensTheNextGeneration) {
    fakes_.clock->hold_sleeps();
    show_covers(*core_);
    grant_challenge(*core_, wake_challenge());
    show_covers(*core_);
    EXPECT_EQ(cover_labels(), (Labels{"cover-2-0", "cover-2-1"}));
    // The new generation waits for its own check: its pages cannot close it.
    EXPECT_EQ(testing::invoke(handler_, "cover_done", nullptr, "cover-2-0").value(), nullptr);
    EXPECT_EQ(cover_labels().size(), 2u);
    fakes_.clock->advance(std::chrono::milliseconds(600));  // lets the first backstop end
}

TEST_F(CoversTest, EachBackstopClosesOnlyWhatHasPassed) {
    // Two generations ended 10 ms apart, with their windows still up.
    const auto now = fakes_.clock->monotonic();
    for (const char* label : {"cover-1-0", "cover-2-0", "cover-2-1"}) {
        shell::WindowSpec spec;
        spec.label = label;
        ASSERT_TRUE(fakes_.shell->create_window(spec));
    }
    core_->protection.covers.with([&](core::CoverRegistry& covers) {
        covers.ended = {{1, now + std::chrono::milliseconds(600)}, {2, now + std::chrono::milliseconds(610)}};
    });
    fakes_.clock->advance(std::chrono::milliseconds(600));
    cover_backstop(*core_);
    EXPECT_EQ(cover_labels(), (Labels{"cover-2-0", "cover-2-1"}));
    EXPECT_EQ(core_->protection.covers.get().ended.size(), 1u);
    fakes_.clock->advance(std::chrono::milliseconds(10));
    cover_backstop(*core_);
    EXPECT_TRUE(cover_labels().empty());
    EXPECT_TRUE(core_->protection.covers.get().ended.empty());
}

TEST_F(CoversTest, AChangeOfMonitorsThatHoldsForATickGetsCoversOfItsOwn) {
    show_covers(*core_);
    const std::string id = wake_challenge();
    TickerState ticker;
    tick_once(*core_, ticker);
    fakes_.monitors->set({{kRight.x, kRight.y, kRight.width, kRight.height, kRight.scale, true}});
    tick_once(*core_, ticker);  // seen once: not yet
    fakes_.shell->pump();
    EXPECT_EQ(cover_labels(), (Labels{"cover-1-0", "cover-1-1"}));
    tick_once(*core_, ticker);  // the same for a second tick
    fakes_.shell->pump();
    EXPECT_EQ(cover_labels(), Labels{"cover-2-0"});
    EXPECT_EQ(wake_challenge(), id);
    EXPECT_NE(fakes_.shell->window("cover-2-0")->spec.url.find("&primary=1"), std::string::npos);
    // With no monitors at all nothing changes.
    fakes_.monitors->set({});
    tick_once(*core_, ticker);
    tick_once(*core_, ticker);
    fakes_.shell->pump();
    EXPECT_EQ(cover_labels(), Labels{"cover-2-0"});
}

TEST_F(CoversTest, ACoverMinimisedOrMovedIsPutBack) {
    show_covers(*core_);
    fakes_.shell->set_window_event_handler([this](const shell::WindowEvent& event) {
        keep_cover_in_place(*core_, event);
        return shell::Verdict::proceed;
    });
    fakes_.shell->minimize_by_user("cover-1-0");
    auto left = fakes_.shell->window("cover-1-0");
    EXPECT_FALSE(left->state.minimized);
    EXPECT_TRUE(left->state.visible && left->state.focused);

    fakes_.shell->move_by_user("cover-1-1", 0, 0);
    const auto right = fakes_.shell->window("cover-1-1");
    EXPECT_EQ(std::tuple(right->state.x, right->state.y), std::tuple(960, 0));
    EXPECT_EQ(right->spec.fullscreen_monitor, 1);
    // A monitor index the shell no longer lists: left where it is.
    fakes_.monitors->set({kLeft});
    fakes_.shell->move_by_user("cover-1-1", 5, 5);
    EXPECT_EQ(fakes_.shell->window("cover-1-1")->state.x, 5);
}

}  // namespace
}  // namespace kelvaris::protect
