// What every platform::SessionLocker must do. The environment gives:
//   std::shared_ptr<platform::SessionLocker> locker();
//       a locker of a desktop whose screen locker takes requests
//   std::shared_ptr<platform::SessionLocker> locker_without_screen_locker();
//       a locker of a desktop where no screen locker runs
//   int locks();
//       the lock requests this environment's screen lockers have taken since the case began
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "contract/contract.hpp"
#include "platform/session_locker.hpp"

namespace kelvaris::contract {

template <class Environment>
class SessionLockerContract : public ContractTest<Environment> {};

TYPED_TEST_SUITE_P(SessionLockerContract);

TYPED_TEST_P(SessionLockerContract, EachLockIsARequestTheScreenLockerTakes) {
    const auto locker = this->env_.locker();
    EXPECT_EQ(this->env_.locks(), 0);
    for (const int taken : {1, 2}) {
        const auto locked = locker->lock();
        ASSERT_TRUE(locked) << locked.error();
        EXPECT_EQ(this->env_.locks(), taken);
    }
}

TYPED_TEST_P(SessionLockerContract, WithoutAScreenLockerLockFailsWithAText) {
    const auto locked = this->env_.locker_without_screen_locker()->lock();
    ASSERT_FALSE(locked) << "nothing took the request, so nothing is locked";
    EXPECT_FALSE(locked.error().empty());
    EXPECT_EQ(this->env_.locks(), 0);
}

REGISTER_TYPED_TEST_SUITE_P(SessionLockerContract, EachLockIsARequestTheScreenLockerTakes,
                            WithoutAScreenLockerLockFailsWithAText);

}  // namespace kelvaris::contract
