// What every platform::Idle must do: count whole seconds since the user's last input, start again
// from nothing when the user touches something, and answer none where the system does not tell.
// The environment gives:
//   platform::Idle& idle();
//   void let_time_pass();   a moment passes with no input anywhere
//   void touch();           the user moves the pointer; returns once the system has seen it
//   std::shared_ptr<platform::Idle> idle_without_display();  one where no display can be reached
// A case waits for the count to change with `eventually`, whose deadline only a failure reaches.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <future>
#include <memory>
#include <optional>
#include <vector>

#include "contract/contract.hpp"
#include "platform/idle.hpp"
#include "support/eventually.hpp"

namespace kelvaris::contract {

template <class Environment>
class IdleContract : public ContractTest<Environment> {
  protected:
    template <class Predicate>
    bool eventually(Predicate done) {
        return testing::eventually([&] {
            if (done()) return true;
            this->env_.let_time_pass();
            return false;
        });
    }

    std::optional<std::uint64_t> idle() { return this->env_.idle().idle_seconds(); }
};

TYPED_TEST_SUITE_P(IdleContract);

TYPED_TEST_P(IdleContract, TheIdleTimeGrowsWhileNothingHappens) {
    const auto first = this->idle();
    ASSERT_TRUE(first) << "the system tells";
    std::optional<std::uint64_t> now;
    EXPECT_TRUE(this->eventually([&] {
        now = this->idle();
        return now && *now > *first;
    })) << "from "
        << *first;
}

TYPED_TEST_P(IdleContract, InputBringsTheIdleTimeBackDown) {
    // Long enough idle that a count begun again from nothing shows, however late it is read.
    std::optional<std::uint64_t> before;
    ASSERT_TRUE(this->eventually([&] {
        before = this->idle();
        return before && *before >= 2;
    }));
    this->env_.touch();
    const auto after = this->idle();
    ASSERT_TRUE(after);
    EXPECT_LT(*after, *before);
    // And it grows again from there.
    EXPECT_TRUE(this->eventually([&] {
        const auto now = this->idle();
        return now && *now > *after;
    }));
}

TYPED_TEST_P(IdleContract, AnyThreadMayAsk) {
    auto& idle = this->env_.idle();
    std::vector<std::future<bool>> askers;
    for (int i = 0; i < 4; ++i) {
        askers.push_back(std::async(std::launch::async, [&idle] {
            for (int n = 0; n < 20; ++n) {
                if (!idle.idle_seconds()) return false;
            }
            return true;
        }));
    }
    for (auto& asker : askers) EXPECT_TRUE(asker.get());
}

TYPED_TEST_P(IdleContract, WithoutADisplayTheAnswerIsNone) {
    const auto idle = this->env_.idle_without_display();
    // Asked again, it stays none rather than trying something else.
    EXPECT_EQ(idle->idle_seconds(), std::nullopt);
    EXPECT_EQ(idle->idle_seconds(), std::nullopt);
}

REGISTER_TYPED_TEST_SUITE_P(IdleContract, TheIdleTimeGrowsWhileNothingHappens, InputBringsTheIdleTimeBackDown,
                            AnyThreadMayAsk, WithoutADisplayTheAnswerIsNone);

}  // namespace kelvaris::contract
