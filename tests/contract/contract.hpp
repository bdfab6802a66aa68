// What every contract suite shares. A suite states what each implementation of one interface
// must do; it reaches an implementation only through an environment type, one per backend, that
// the suite's fixture builds afresh for every case; its type names the backend in each test's
// name. Only while a backend fails a case that is right, its environment declares
//   static constexpr KnownFault known_faults[] = {{"CaseName", "what is wrong"}};
// which skips that case for that backend, naming the fault, until it is mended.
#pragma once

#include <gtest/gtest.h>

#include <string_view>

namespace kelvaris::contract {

struct KnownFault {
    std::string_view test;
    std::string_view fault;
};

template <class Environment>
class ContractTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if constexpr (requires { Environment::known_faults; }) {
            const std::string_view test = ::testing::UnitTest::GetInstance()->current_test_info()->name();
            for (const KnownFault& known : Environment::known_faults) {
                if (known.test == test) GTEST_SKIP() << "known fault of this backend: " << known.fault;
            }
        }
    }

    Environment env_;
};

}  // namespace kelvaris::contract
