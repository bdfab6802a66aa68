/*
 * Checks how the tray turns the core's setup, pause and app rules into a status line, a tooltip,
 * an icon and a nine-entry menu, and how creating and refreshing the tray push that onto a fake
 * tray. Each test builds a fresh fake core in its own folder. Helpers set the setup record, a
 * pause ending some milliseconds after the fake clock's now, and the app rules, before the test
 * calls tray_state, tray_menu, create_tray or refresh_tray. The fake tray records what was shown
 * and each icon it was given, and can be told to fail a named operation, which lets the tests
 * check that failures are either reported or dropped.
 */
#include "tray/tray.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/meta.hpp"
#include "core/pause.hpp"
#include "support/fake_core.hpp"
#include "tray/icon_bytes.hpp"

namespace kelvaris::tray {
namespace {

using testing::FakeTray;

class TrayTest : public testing::TempDirTest {
  protected:
    // The fake core is built from fakes_ and this test's own folder, so each test starts with its
    // own fake clock, tray and settings.
    void SetUp() override { core_ = testing::make_fake_core(fakes_, dir_); }

    // Any stored Meta counts as set up; a nullopt setup record is what the tray reports as not set
    // up.
    void set_up_done() { core_->setup.setup_meta.set(core::Meta{1, 1, std::nullopt, 0}); }
    void pause_for(std::uint64_t ms) {
        // The pause ends `ms` after the fake clock's current time, so pause_for(0) gives a pause
        // whose end is exactly now.
        core_->protection.pause.set(core::PauseState{fakes_.clock->now_ms() + ms});
    }
    // Replaces all rules with one rule per flag, named by index: {true, false} gives rule-0
    // enabled and rule-1 disabled, and only enabled rules count as locked apps.
    void set_apps(std::vector<bool> enabled) {
        core_->setup.settings.write([&](core::Settings& settings) {
            settings.apps.clear();
            for (std::size_t i = 0; i < enabled.size(); ++i) {
                const std::string n = std::to_string(i);
                settings.apps.push_back({"rule-" + n, "App " + n, "/opt/app" + n, enabled[i]});
            }
        });
    }
    FakeTray& tray() { return *fakes_.tray; }
    // The status item's text as the fake tray holds it now, which a failed set_item leaves
    // unchanged.
    std::string status() { return tray().item(kStatusItem)->text; }

    testing::FakeServices fakes_;
    std::shared_ptr<core::Core> core_;
};

TEST_F(TrayTest, TheStateSaysWhetherSetUpPausedOrProtected) {
    struct Case {
        const char* what;
        bool set_up;
        std::optional<std::uint64_t> pause_left_ms;
        std::vector<bool> apps;
        std::string status;
        TrayIconKind icon;
    };
    // Not set up outranks a pause. Minutes round up, so 60 000 ms is still under a minute while 60
    // 001 ms shows 2 min. A pause with 0 ms left counts as over. Only enabled rules are counted,
    // with the singular for one and no count at zero.
    const std::vector<Case> cases = {
        {"not set up", false, std::nullopt, {true}, "Not set up yet", TrayIconKind::active},
        {"not set up though paused", false, 600'000, {}, "Not set up yet", TrayIconKind::active},
        {"1 ms left", true, 1, {}, "Paused · under a minute left", TrayIconKind::paused},
        {"60000 ms left", true, 60'000, {}, "Paused · under a minute left", TrayIconKind::paused},
        {"60001 ms left", true, 60'001, {}, "Paused · 2 min left", TrayIconKind::paused},
        {"15 minutes left", true, 900'000, {}, "Paused · 15 min left", TrayIconKind::paused},
        {"a pause whose end has come", true, 0, {true}, "Protected · 1 app locked", TrayIconKind::active},
        {"no rules", true, std::nullopt, {}, "Protected", TrayIconKind::active},
        {"one rule, disabled", true, std::nullopt, {false}, "Protected", TrayIconKind::active},
        {"two enabled, one disabled",
         true,
         std::nullopt,
         {true, false, true},
         "Protected · 2 apps locked",
         TrayIconKind::active},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        core_->setup.setup_meta.set(c.set_up ? std::optional(core::Meta{1, 1, std::nullopt, 0})
                                             : std::nullopt);
        // Clearing the pause first keeps one case's pause out of the next, since pause_for only
        // ever sets a pause.
        core_->protection.pause.set(core::PauseState{});
        if (c.pause_left_ms) pause_for(*c.pause_left_ms);
        set_apps(c.apps);

        const TrayState state = tray_state(*core_);
        EXPECT_EQ(tray_status_text(state), c.status);
        // In every case the tooltip is the status text with the program's name in front.
        EXPECT_EQ(tray_tooltip(state), "Kelvaris — " + c.status);
        EXPECT_EQ(tray_icon_kind(state), c.icon);
    }
    // Reading the state cleared the pause that had ended.
    pause_for(0);
    (void)tray_state(*core_);
    // tray_state writes to the core as well as reading it: a pause ending at the current time is
    // removed.
    EXPECT_FALSE(core_->protection.pause.get().paused_until);
}

TEST_F(TrayTest, TheMenuHasNineEntriesWhoseItemsFollowTheState) {
    struct Expected {
        std::string status;
        bool lock;
        std::string pause_text;
        bool pause;
        bool quit;
    };
    struct Case {
        const char* what;
        TrayState state;
        Expected expected;
    };
    // Only the lock and pause flags and the pause text change with the state; quit is enabled in
    // all three, and not set up turns lock and pause off.
    const std::vector<Case> cases = {
        {"not set up", NotSetUp{}, {"Not set up yet", false, "Pause for 15 minutes", false, true}},
        {"protected", Protected{3}, {"Protected · 3 apps locked", true, "Pause for 15 minutes", true, true}},
        {"paused", Paused{7}, {"Paused · 7 min left", true, "Resume protection", true, true}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto menu = tray_menu(c.state);
        ASSERT_EQ(menu.size(), 9u);
        // Three entries have an empty id and text with their fourth field set, and only the lock
        // entry carries a shortcut, kLockShortcut.
        const std::vector<shell::TrayItem> expected = {
            {"status", c.expected.status, false, false, std::nullopt},
            {"", "", true, true, std::nullopt},
            {"lock", "Lock now", c.expected.lock, false, kLockShortcut},
            {"open", "Open Kelvaris", true, false, std::nullopt},
            {"pause", c.expected.pause_text, c.expected.pause, false, std::nullopt},
            {"", "", true, true, std::nullopt},
            {"update", "Check for updates…", true, false, std::nullopt},
            {"", "", true, true, std::nullopt},
            {"quit", "Quit Kelvaris…", c.expected.quit, false, std::nullopt},
        };
        EXPECT_EQ(menu, expected);
    }
}

// Width, height, bit depth and colour type from the PNG's header chunk.
struct PngHeader {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    int depth = 0;
    int colour = 0;
};
// Returns nullopt unless there are at least 26 bytes, enough to read index 25, and the first 16
// bytes match kStart; width, height, depth and colour type are then read from the fixed offsets
// 16, 20, 24 and 25.
std::optional<PngHeader> png_header(std::span<const std::uint8_t> png) {
    static constexpr std::uint8_t kStart[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n',
                                              0,    0,   0,   13,  'I',  'H',  'D',  'R'};
    if (png.size() < sizeof kStart + 10 || !std::equal(std::begin(kStart), std::end(kStart), png.begin()))
        return std::nullopt;
    // Reads four bytes with the high byte first: the bytes 0, 0, 0, 32 give 32.
    const auto be32 = [&](std::size_t at) {
        return std::uint32_t{png[at]} << 24 | std::uint32_t{png[at + 1]} << 16 |
               std::uint32_t{png[at + 2]} << 8 | std::uint32_t{png[at + 3]};
    };
    return PngHeader{be32(16), be32(20), png[24], png[25]};
}

TEST_F(TrayTest, BothIconsAreEmbedded32By32RgbaPngs) {
    for (const auto kind : {TrayIconKind::active, TrayIconKind::paused}) {
        const auto icon = tray_icon(kind);
        const auto header = png_header(icon.png);
        ASSERT_TRUE(header) << icon.name;
        EXPECT_EQ(header->width, 32u);
        EXPECT_EQ(header->height, 32u);
        EXPECT_EQ(header->depth, 8);
        EXPECT_EQ(header->colour, 6) << "RGBA";
    }
    EXPECT_EQ(tray_icon(TrayIconKind::active).name, "kelvaris-active");
    EXPECT_EQ(tray_icon(TrayIconKind::paused).name, "kelvaris-paused");
    // The differing sizes show that the two icons are not the same bytes.
    EXPECT_NE(active_png().size(), paused_png().size());
}

TEST_F(TrayTest, TheTrayShowsTheStateItWasCreatedIn) {
    set_up_done();
    set_apps({true, true, false});
    // Two of the three rules are enabled, so the tray is created in Protected{2} and shows that
    // state's tooltip, icon and menu.
    ASSERT_TRUE(create_tray(*core_, {}));
    const auto shown = tray().shown();
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->id, "kelvaris-tray");
    EXPECT_EQ(shown->tooltip, "Kelvaris — Protected · 2 apps locked");
    EXPECT_EQ(shown->icon, "kelvaris-active");
    EXPECT_EQ(shown->menu, tray_menu(Protected{2}));
    EXPECT_EQ(shown->click_item, "open");
}

TEST_F(TrayTest, AFailureToShowTheTrayIsReported) {
    // The fake tray's failure message comes back unchanged as create_tray's error.
    tray().fail("create");
    EXPECT_EQ(create_tray(*core_, {}).error(), "fake tray: create failed");
}

TEST_F(TrayTest, TheIconIsSwappedOnlyWhenItsKindChanges) {
    set_up_done();
    ASSERT_TRUE(create_tray(*core_, {}));
    refresh_tray(*core_);
    // Creation followed by a refresh in the same state leaves a single recorded icon.
    EXPECT_EQ(tray().icons(), (std::vector<std::string>{"kelvaris-active"}));

    pause_for(15 * 60'000);
    refresh_tray(*core_);
    // The second refresh in the same paused state records no further icon.
    refresh_tray(*core_);
    EXPECT_EQ(status(), "Paused · 15 min left");
    EXPECT_EQ(tray().shown()->tooltip, "Kelvaris — Paused · 15 min left");
    EXPECT_EQ(tray().icons(), (std::vector<std::string>{"kelvaris-active", "kelvaris-paused"}));

    // The minutes count down without another swap; the pause's end brings the active icon back.
    fakes_.clock->advance(std::chrono::minutes(14));
    // Fourteen minutes later 60 000 ms remain, which counts as under a minute, and the icon stays
    // as it was.
    refresh_tray(*core_);
    EXPECT_EQ(status(), "Paused · under a minute left");
    EXPECT_EQ(tray().icons().size(), 2u);
    fakes_.clock->advance(std::chrono::minutes(1));
    // At the pause's end, with 0 ms left, the state turns Protected; no rules exist, so no count
    // is shown.
    refresh_tray(*core_);
    EXPECT_EQ(status(), "Protected");
    EXPECT_EQ(tray().icons(),
              (std::vector<std::string>{"kelvaris-active", "kelvaris-paused", "kelvaris-active"}));
}

TEST_F(TrayTest, ARefreshBringsEveryItemToTheState) {
    // The tray is created before setup, so its first menu is the not-set-up one; 90 000 ms of
    // pause rounds up to 2 minutes.
    ASSERT_TRUE(create_tray(*core_, {}));
    set_up_done();
    pause_for(90'000);
    refresh_tray(*core_);
    EXPECT_EQ(tray().shown()->menu, tray_menu(Paused{2}));
}

TEST_F(TrayTest, AFailedChangeIsDroppedAndTheRestStillMade) {
    ASSERT_TRUE(create_tray(*core_, {}));
    set_up_done();
    pause_for(90'000);
    // Only item updates fail here: the status keeps its text from creation while the tooltip and
    // icon still follow the pause.
    tray().fail("set_item");
    refresh_tray(*core_);
    EXPECT_EQ(status(), "Not set up yet");
    EXPECT_EQ(tray().shown()->tooltip, "Kelvaris — Paused · 2 min left");
    EXPECT_EQ(tray().shown()->icon, "kelvaris-paused");
}

TEST_F(TrayTest, ARefreshWithoutATrayChangesNothing) {
    set_up_done();
    refresh_tray(*core_);  // before the tray exists: every change fails and is dropped
    // No tray is shown afterwards, so the refresh did not make one.
    EXPECT_FALSE(tray().shown());
}

}  // namespace
}  // namespace kelvaris::tray
