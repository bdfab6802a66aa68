// What every platform::Autostart must do. The environment gives:
//   std::shared_ptr<platform::Autostart> autostart();
//       a handle on this case's entry, for the program at program(); every handle from one
//       environment sees the same entry
//   std::shared_ptr<platform::Autostart> autostart_that_cannot_write();
//       a handle on an entry that cannot be written
//   std::filesystem::path program();
//   std::optional<std::vector<std::string>> started_at_login();
//       the command line (program first) the session starts at login; none without an entry
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "contract/contract.hpp"
#include "platform/autostart.hpp"

namespace kelvaris::contract {

inline std::string autostart_outcome(const Expected<void, std::string>& done) {
    return done ? "done" : "error: " + done.error();
}

inline std::string enabled_outcome(const Expected<bool, std::string>& enabled) {
    if (!enabled) return "error: " + enabled.error();
    return *enabled ? "on" : "off";
}

template <class Environment>
class AutostartContract : public ContractTest<Environment> {};

TYPED_TEST_SUITE_P(AutostartContract);

TYPED_TEST_P(AutostartContract, ItIsOffUntilEnabled) {
    EXPECT_EQ(enabled_outcome(this->env_.autostart()->is_enabled()), "off");
    EXPECT_EQ(this->env_.started_at_login(), std::nullopt);
}

TYPED_TEST_P(AutostartContract, AnEnabledEntryStartsTheProgramWithAutostart) {
    auto& env = this->env_;
    ASSERT_EQ(autostart_outcome(env.autostart()->enable()), "done");
    EXPECT_EQ(enabled_outcome(env.autostart()->is_enabled()), "on");
    EXPECT_EQ(env.started_at_login(), (std::vector<std::string>{env.program().string(), "--autostart"}));
    ASSERT_EQ(autostart_outcome(env.autostart()->enable()), "done") << "enabled twice";
    EXPECT_EQ(env.started_at_login(), (std::vector<std::string>{env.program().string(), "--autostart"}));
}

TYPED_TEST_P(AutostartContract, DisablingRemovesTheEntryAndWhatIsNotThereIsNoFailure) {
    auto& env = this->env_;
    EXPECT_EQ(autostart_outcome(env.autostart()->disable()), "done") << "never enabled";
    ASSERT_EQ(autostart_outcome(env.autostart()->enable()), "done");
    EXPECT_EQ(autostart_outcome(env.autostart()->disable()), "done");
    EXPECT_EQ(enabled_outcome(env.autostart()->is_enabled()), "off");
    EXPECT_EQ(env.started_at_login(), std::nullopt);
    EXPECT_EQ(autostart_outcome(env.autostart()->disable()), "done") << "disabled twice";
}

TYPED_TEST_P(AutostartContract, AFailedWriteIsReportedAndLeavesItOff) {
    const auto autostart = this->env_.autostart_that_cannot_write();
    const auto enabled = autostart->enable();
    ASSERT_FALSE(enabled);
    EXPECT_FALSE(enabled.error().empty());
    EXPECT_NE(enabled_outcome(autostart->is_enabled()), "on");
}

REGISTER_TYPED_TEST_SUITE_P(AutostartContract, ItIsOffUntilEnabled,
                            AnEnabledEntryStartsTheProgramWithAutostart,
                            DisablingRemovesTheEntryAndWhatIsNotThereIsNoFailure,
                            AFailedWriteIsReportedAndLeavesItOff);

}  // namespace kelvaris::contract
