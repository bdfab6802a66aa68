// The OS check's contract. It runs on the fake only: the polkit backend needs a system bus with
// polkitd and the program's action installed, which the per-case tests do not have.
#include <memory>

#include "contract/os_verifier_contract.hpp"
#include "support/fake_services.hpp"

namespace kelvaris::contract {

class FakeOsVerifierEnvironment {
  public:
    std::shared_ptr<platform::OsVerifier> verifying() const { return make(true, true, false); }
    std::shared_ptr<platform::OsVerifier> refusing() const { return make(true, false, false); }
    std::shared_ptr<platform::OsVerifier> unanswered() const { return make(true, true, true); }
    std::shared_ptr<platform::OsVerifier> unavailable() const { return make(false, true, false); }

  private:
    static std::shared_ptr<platform::OsVerifier> make(bool available, bool verified, bool unanswered) {
        auto verifier = std::make_shared<testing::FakeOsVerifier>();
        verifier->available = available;
        verifier->verified = verified;
        if (unanswered) verifier->fail("no authentication agent answered");
        return verifier;
    }
};

using Backends = ::testing::Types<FakeOsVerifierEnvironment>;
INSTANTIATE_TYPED_TEST_SUITE_P(OsVerifier, OsVerifierContract, Backends);

}  // namespace kelvaris::contract
