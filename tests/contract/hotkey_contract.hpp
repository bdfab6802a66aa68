// What every shell::Hotkey must do. The environment gives:
//   shell::Hotkey& hotkey();
//   void press(const shell::Shortcut&);          the user presses the keys and lets go of them
//   void hold_elsewhere(const shell::Shortcut&); another program holds the combination
//   void settle();                               lets the main loop run for a moment
//   void elsewhere(std::function<void()>);       runs the work on another thread while the main
//                                                loop runs, and returns once it has run
// The test's thread is the main thread. Keys travel through the main loop in the order they were
// pressed: a case presses a marker shortcut last and waits for it, so that anything that should
// not arrive would have arrived before it.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "contract/contract.hpp"
#include "shell/hotkey.hpp"

namespace kelvaris::contract {

inline constexpr shell::Shortcut kCtrlAltL{shell::Shortcut::control | shell::Shortcut::alt, u'L'};
inline constexpr shell::Shortcut kCtrlAltK{shell::Shortcut::control | shell::Shortcut::alt, u'K'};
inline constexpr shell::Shortcut kCtrlL{shell::Shortcut::control, u'L'};
inline constexpr shell::Shortcut kCtrlAltJ{shell::Shortcut::control | shell::Shortcut::alt, u'J'};

template <class Environment>
class HotkeyContract : public ContractTest<Environment> {
  protected:
    void SetUp() override {
        ContractTest<Environment>::SetUp();
        this->env_.hotkey().set_handler([this](const shell::Shortcut& pressed) {
            arrived_.push_back(shell::shortcut_text(pressed));
            on_main_.push_back(std::this_thread::get_id() == main_thread_);
        });
    }
    // Presses the marker (registered by the case) and waits for it; then what arrived, in order.
    std::vector<std::string> arrived_up_to_marker() {
        this->env_.press(kCtrlAltK);
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (arrived_.empty() || arrived_.back() != "Ctrl+Alt+K") {
            if (std::chrono::steady_clock::now() > until) break;
            this->env_.settle();
        }
        EXPECT_EQ(on_main_, std::vector<bool>(arrived_.size(), true)) << "delivered off the main thread";
        return arrived_;
    }

    const std::thread::id main_thread_ = std::this_thread::get_id();
    std::vector<std::string> arrived_;
    std::vector<bool> on_main_;
};

TYPED_TEST_SUITE_P(HotkeyContract);

TYPED_TEST_P(HotkeyContract, APressArrivesOnceOnTheMainThreadAndTheReleaseNever) {
    auto& hotkey = this->env_.hotkey();
    ASSERT_TRUE(hotkey.register_shortcut(kCtrlAltL));
    ASSERT_TRUE(hotkey.register_shortcut(kCtrlAltK));
    this->env_.press(kCtrlAltL);
    EXPECT_EQ(this->arrived_up_to_marker(), (std::vector<std::string>{"Ctrl+Alt+L", "Ctrl+Alt+K"}));
}

TYPED_TEST_P(HotkeyContract, OnlyTheRegisteredCombinationArrives) {
    auto& hotkey = this->env_.hotkey();
    ASSERT_TRUE(hotkey.register_shortcut(kCtrlAltL));
    ASSERT_TRUE(hotkey.register_shortcut(kCtrlAltK));
    this->env_.press(kCtrlL);
    this->env_.press(kCtrlAltJ);
    this->env_.press(kCtrlAltL);
    EXPECT_EQ(this->arrived_up_to_marker(), (std::vector<std::string>{"Ctrl+Alt+L", "Ctrl+Alt+K"}));
}

TYPED_TEST_P(HotkeyContract, ACombinationHeldElsewhereCannotBeRegisteredAndTheRestGoesOn) {
    auto& hotkey = this->env_.hotkey();
    this->env_.hold_elsewhere(kCtrlAltL);
    const auto taken = hotkey.register_shortcut(kCtrlAltL);
    ASSERT_FALSE(taken);
    EXPECT_NE(taken.error().find("Ctrl+Alt+L"), std::string::npos) << taken.error();
    ASSERT_TRUE(hotkey.register_shortcut(kCtrlAltK));
    EXPECT_EQ(this->arrived_up_to_marker(), (std::vector<std::string>{"Ctrl+Alt+K"}));
}

TYPED_TEST_P(HotkeyContract, ACombinationIsRegisteredOnce) {
    auto& hotkey = this->env_.hotkey();
    ASSERT_TRUE(hotkey.register_shortcut(kCtrlAltL));
    const auto again = hotkey.register_shortcut(kCtrlAltL);
    ASSERT_FALSE(again);
    EXPECT_NE(again.error().find("Ctrl+Alt+L"), std::string::npos) << again.error();
    ASSERT_TRUE(hotkey.register_shortcut(kCtrlAltK));
    this->env_.press(kCtrlAltL);
    EXPECT_EQ(this->arrived_up_to_marker(), (std::vector<std::string>{"Ctrl+Alt+L", "Ctrl+Alt+K"}));
}

TYPED_TEST_P(HotkeyContract, RegisteringFromAnotherThreadWorks) {
    auto& hotkey = this->env_.hotkey();
    this->env_.elsewhere([&] {
        EXPECT_TRUE(hotkey.register_shortcut(kCtrlAltL));
        EXPECT_TRUE(hotkey.register_shortcut(kCtrlAltK));
    });
    this->env_.press(kCtrlAltL);
    EXPECT_EQ(this->arrived_up_to_marker(), (std::vector<std::string>{"Ctrl+Alt+L", "Ctrl+Alt+K"}));
}

REGISTER_TYPED_TEST_SUITE_P(HotkeyContract, APressArrivesOnceOnTheMainThreadAndTheReleaseNever,
                            OnlyTheRegisteredCombinationArrives,
                            ACombinationHeldElsewhereCannotBeRegisteredAndTheRestGoesOn,
                            ACombinationIsRegisteredOnce, RegisteringFromAnotherThreadWorks);

}  // namespace kelvaris::contract
