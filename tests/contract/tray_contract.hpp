// What every shell::Tray must do. The environment gives:
//   shell::Tray& tray();
//   std::string tray_id();                  an id of the case's own
//   std::optional<ShownTray> shown();       what a status-icon host reads now; none before the
//                                           tray shows
//   void choose(std::string_view text);     the user chooses the item showing this text
//   void click_icon();                      the icon itself is clicked (a middle click)
//   void settle();                          lets the main loop run for a moment
//   void elsewhere(std::function<void()>);  runs the work on another thread while the main loop
//                                           runs, and returns once it has run
// The test's thread is the main thread. What a host reads and what the user does travels through
// the main loop, so a case waits for it with `eventually`, whose deadline only a failure reaches.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "contract/contract.hpp"
#include "shell/tray.hpp"

namespace kelvaris::contract {

// Describes, as a typed GoogleTest suite, how any shell::Tray must behave, with each Environment
// supplying the tray and a way to read and drive it as a status-icon host would. ShownTray and
// ShownItem are the neutral form every environment turns its view into, so a case compares a whole
// tray with one equality. The fixture builds one fixed spec and the view expected from it, and
// records each id its handler receives together with whether it came on the main thread. Cases
// wait with eventually, which keeps settling the main loop until a condition holds or twenty
// seconds pass, so a passing case pays no more time than the tray needs.
struct ShownItem {
    std::string text;  // empty for a separator
    bool enabled = true;
    bool separator = false;
    bool operator==(const ShownItem&) const = default;
};

struct ShownTray {
    std::string title;  // the tooltip
    std::string icon;   // its name
    std::vector<ShownItem> items;
    bool operator==(const ShownTray&) const = default;
};

// Prints a tray for failure messages, with a separator as [---] and a disabled item marked
// (greyed), so the mismatch that shows reports can be read at a glance.
inline std::ostream& operator<<(std::ostream& out, const ShownTray& shown) {
    out << "{title \"" << shown.title << "\", icon " << shown.icon << ", items";
    for (const auto& item : shown.items) {
        out << (item.separator ? " [---]" : " [" + item.text + (item.enabled ? "" : " (greyed)") + "]");
    }
    return out << "}";
}

// A 1 x 1 RGBA PNG image.
inline constexpr std::uint8_t kTinyPng[] = {
    0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48,
    0x44, 0x52, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x06, 0x00, 0x00,
    0x00, 0x1f, 0x15, 0xc4, 0x89, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x44, 0x41, 0x54, 0x78,
    0xda, 0x63, 0x50, 0xba, 0xfc, 0xee, 0x3f, 0x00, 0x05, 0xe1, 0x02, 0xe3, 0x23, 0x5f,
    0xf2, 0x3e, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};
// Twelve ASCII bytes with no PNG signature, used where an icon must be refused, and handed to
// set_icon under the name already shown, where it must not be read at all.
inline constexpr std::uint8_t kNotAnImage[] = {'n', 'o', 't', ' ', 'a', 'n', ' ', 'i', 'm', 'a', 'g', 'e'};

template <class Environment>
class TrayContract : public ContractTest<Environment> {
  protected:
    // Checks done before each settle, so a condition already true returns at once; it gives up
    // with false only after the deadline passes.
    template <class Predicate>
    bool eventually(Predicate done) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!done()) {
            if (std::chrono::steady_clock::now() > until) return false;
            this->env_.settle();
        }
        return true;
    }
    // Wants the host's whole view to equal expected; on a timeout it adds a non-fatal failure
    // showing the last view read (or nothing, when no tray shows) beside the wanted one, and
    // returns false so a caller can ASSERT on it.
    bool shows(const ShownTray& expected) {
        const bool matched = eventually([&] { return this->env_.shown() == expected; });
        if (!matched) {
            const auto now = this->env_.shown();
            ADD_FAILURE() << "shown: " << (now ? ::testing::PrintToString(*now) : "nothing")
                          << "\nwanted: " << ::testing::PrintToString(expected);
        }
        return matched;
    }

    // The spec every case starts from: a disabled status item, a separator with an empty id and
    // text, an item with a Control+Alt+L shortcut, and open as the item a click on the icon
    // chooses. Its id comes from the environment so each case's item stands apart.
    shell::TraySpec spec() {
        shell::TraySpec made;
        made.id = this->env_.tray_id();
        made.icon = {"contract-first", kTinyPng};
        made.tooltip = "Contract — ready";
        made.menu = {
            {"status", "Ready", false, false, std::nullopt},
            {"", "", true, true, std::nullopt},
            {"lock", "Lock now", true, false,
             shell::Shortcut{shell::Shortcut::control | shell::Shortcut::alt, u'L'}},
            {"open", "Open it", true, false, std::nullopt},
        };
        made.click_item = "open";
        return made;
    }
    // What a host should read right after create with spec(): the tooltip as title, the icon's
    // name and the four items in order; the shortcut is not part of the comparison. Cases copy it
    // and change only the fields they expect to move.
    ShownTray as_created() {
        return {
            "Contract — ready",
            "contract-first",
            {{"Ready", false, false}, {"", true, true}, {"Lock now", true, false}, {"Open it", true, false}}};
    }
    // Records each chosen id, and whether it came on the main thread.
    shell::TrayHandlers recording() {
        // The handler captures this, so the fixture has to outlive any call the tray makes to it.
        return {[this](std::string_view id) {
            chosen_.emplace_back(id);
            on_main_.push_back(std::this_thread::get_id() == main_thread_);
        }};
    }
    // Waits only until as many ids as expected have arrived, then wants exactly that list, in
    // order, each delivered on the main thread. So an unwanted id that comes first still fails:
    // choosing Ready then Lock now must give {lock}, not {status, lock}.
    bool chose(std::vector<std::string> ids) {
        const bool matched = eventually([&] { return chosen_.size() >= ids.size(); });
        EXPECT_EQ(chosen_, ids);
        EXPECT_EQ(on_main_, std::vector<bool>(chosen_.size(), true));
        return matched && chosen_ == ids;
    }

    // Taken when the fixture is built on the test's thread, which is the main thread.
    const std::thread::id main_thread_ = std::this_thread::get_id();
    std::vector<std::string> chosen_;
    std::vector<bool> on_main_;
};

TYPED_TEST_SUITE_P(TrayContract);

TYPED_TEST_P(TrayContract, ShowsTheIconTitleAndMenuItWasCreatedWith) {
    auto& tray = this->env_.tray();
    ASSERT_TRUE(tray.create(this->spec(), this->recording()));
    EXPECT_TRUE(this->shows(this->as_created()));
}

TYPED_TEST_P(TrayContract, IsCreatedOnceAndOnlyFromAWholeSpec) {
    auto& tray = this->env_.tray();
    struct Case {
        const char* what;
        void (*spoil)(shell::TraySpec&);
    };
    // Each spec is rebuilt from spec() and spoilt one way: Open it takes lock's id, the icon bytes
    // are no image, or only the first 40 bytes of the valid PNG are kept.
    const Case refused[] = {
        {"two items share an id", [](shell::TraySpec& s) { s.menu[3].id = "lock"; }},
        {"the icon is not an image", [](shell::TraySpec& s) { s.icon.png = kNotAnImage; }},
        {"the icon is cut short", [](shell::TraySpec& s) { s.icon.png = std::span(kTinyPng).first(40); }},
    };
    for (const auto& c : refused) {
        auto spoilt = this->spec();
        c.spoil(spoilt);
        EXPECT_FALSE(tray.create(spoilt, this->recording())) << c.what;
    }
    // None of those left a tray behind.
    ASSERT_TRUE(tray.create(this->spec(), this->recording()));
    EXPECT_TRUE(this->shows(this->as_created()));
    // A second create on a live tray fails, and its result carries a non-empty error message.
    const auto again = tray.create(this->spec(), this->recording());
    ASSERT_FALSE(again);
    EXPECT_FALSE(again.error().empty());
}

// Every change is refused while no tray exists, and none of these refused calls makes a tray show.
TYPED_TEST_P(TrayContract, BeforeItIsCreatedEveryChangeFails) {
    auto& tray = this->env_.tray();
    EXPECT_FALSE(tray.set_item("status", "x", true));
    EXPECT_FALSE(tray.set_tooltip("x"));
    EXPECT_FALSE(tray.set_icon({"contract-second", kTinyPng}));
    EXPECT_FALSE(this->env_.shown());
}

// The separator's id is empty, so set_item with an empty id must not reach it. Disabling lock
// keeps its text, and each call changes only the item it names.
TYPED_TEST_P(TrayContract, AnItemsTextAndEnabledFlagChangeAloneAndByItsId) {
    auto& tray = this->env_.tray();
    ASSERT_TRUE(tray.create(this->spec(), this->recording()));
    ASSERT_TRUE(tray.set_item("status", "Paused · 2 min left", false));
    ASSERT_TRUE(tray.set_item("lock", "Lock now", false));
    ASSERT_TRUE(tray.set_item("open", "Open it again", true));
    EXPECT_FALSE(tray.set_item("nothing", "x", true));
    EXPECT_FALSE(tray.set_item("", "x", true)) << "a separator is no item";
    auto expected = this->as_created();
    expected.items[0].text = "Paused · 2 min left";
    expected.items[2].enabled = false;
    expected.items[3].text = "Open it again";
    EXPECT_TRUE(this->shows(expected));
}

TYPED_TEST_P(TrayContract, TheTooltipIsTheTitleAHostShows) {
    auto& tray = this->env_.tray();
    ASSERT_TRUE(tray.create(this->spec(), this->recording()));
    ASSERT_TRUE(tray.set_tooltip("Contract — paused"));
    auto expected = this->as_created();
    expected.title = "Contract — paused";
    EXPECT_TRUE(this->shows(expected));
}

// Setting contract-first back after the switch must show it again, so replacing an icon has to
// forget the name shown before.
TYPED_TEST_P(TrayContract, AnIconIsReplacedOnlyByAnotherOne) {
    auto& tray = this->env_.tray();
    ASSERT_TRUE(tray.create(this->spec(), this->recording()));
    // The icon shown already changes nothing: its bytes are not even read again.
    EXPECT_TRUE(tray.set_icon({"contract-first", kNotAnImage}));
    // Another icon that is not an image is refused, and the one shown stays.
    EXPECT_FALSE(tray.set_icon({"contract-second", kNotAnImage}));
    // The refused set_icon has left contract-first showing.
    EXPECT_TRUE(this->shows(this->as_created()));

    ASSERT_TRUE(tray.set_icon({"contract-second", kTinyPng}));
    auto expected = this->as_created();
    expected.icon = "contract-second";
    EXPECT_TRUE(this->shows(expected));
    ASSERT_TRUE(tray.set_icon({"contract-first", kTinyPng}));
    EXPECT_TRUE(this->shows(this->as_created()));
}

TYPED_TEST_P(TrayContract, ChoosingAnItemHandsItsIdToTheMainThreadButAGreyedOneNothing) {
    auto& tray = this->env_.tray();
    ASSERT_TRUE(tray.create(this->spec(), this->recording()));
    // Waiting for the menu first means choose finds items to act on rather than reading before the
    // tray shows.
    ASSERT_TRUE(this->shows(this->as_created()));
    // What is chosen arrives in order: had the greyed item arrived, it would come first.
    this->env_.choose("Ready");
    this->env_.choose("Lock now");
    EXPECT_TRUE(this->chose({"lock"}));
}

TYPED_TEST_P(TrayContract, AClickOnTheIconChoosesTheClickItem) {
    auto& tray = this->env_.tray();
    ASSERT_TRUE(tray.create(this->spec(), this->recording()));
    ASSERT_TRUE(this->shows(this->as_created()));
    this->env_.click_icon();
    EXPECT_TRUE(this->chose({"open"}));
}

// The handler calls the tray's setters from inside its own call on the main thread, so the setters
// must work while a handler runs. The id is open, so the status text traces to "Chose " + "open".
TYPED_TEST_P(TrayContract, TheHandlerMayChangeTheTray) {
    auto& tray = this->env_.tray();
    ASSERT_TRUE(tray.create(this->spec(), {[&](std::string_view id) {
                                EXPECT_TRUE(tray.set_item("status", "Chose " + std::string(id), false));
                                EXPECT_TRUE(tray.set_tooltip("Contract — chose"));
                            }}));
    ASSERT_TRUE(this->shows(this->as_created()));
    this->env_.choose("Open it");
    auto expected = this->as_created();
    expected.title = "Contract — chose";
    expected.items[0].text = "Chose open";
    EXPECT_TRUE(this->shows(expected));
}

// create and all three changes run on another thread while the main loop runs; choosing afterwards
// must still hand open to the main thread, which chose checks.
TYPED_TEST_P(TrayContract, ChangesMayComeFromAnotherThread) {
    auto& tray = this->env_.tray();
    this->env_.elsewhere([&] { ASSERT_TRUE(tray.create(this->spec(), this->recording())); });
    this->env_.elsewhere([&] {
        EXPECT_TRUE(tray.set_item("status", "Elsewhere", false));
        EXPECT_TRUE(tray.set_tooltip("Contract — elsewhere"));
        EXPECT_TRUE(tray.set_icon({"contract-second", kTinyPng}));
    });
    auto expected = this->as_created();
    expected.title = "Contract — elsewhere";
    expected.icon = "contract-second";
    expected.items[0].text = "Elsewhere";
    EXPECT_TRUE(this->shows(expected));
    this->env_.choose("Open it");
    EXPECT_TRUE(this->chose({"open"}));
}

// Every TYPED_TEST_P above must be named here, and each backend instantiates the whole list.
REGISTER_TYPED_TEST_SUITE_P(TrayContract, ShowsTheIconTitleAndMenuItWasCreatedWith,
                            IsCreatedOnceAndOnlyFromAWholeSpec, BeforeItIsCreatedEveryChangeFails,
                            AnItemsTextAndEnabledFlagChangeAloneAndByItsId, TheTooltipIsTheTitleAHostShows,
                            AnIconIsReplacedOnlyByAnotherOne,
                            ChoosingAnItemHandsItsIdToTheMainThreadButAGreyedOneNothing,
                            AClickOnTheIconChoosesTheClickItem, TheHandlerMayChangeTheTray,
                            ChangesMayComeFromAnotherThread);

}  // namespace kelvaris::contract
