// The keyring contract. It runs on the fake only until the Secret Service backend exists; that
// backend joins with its environment below and one more name in the list of backends.
#include <memory>
#include <string_view>

#include "contract/credential_store_contract.hpp"
#include "support/fake_credential_store.hpp"

namespace kelvaris::contract {

class FakeCredentialEnvironment {
  public:
    std::shared_ptr<platform::CredentialStore> open() const { return store_; }
    std::shared_ptr<platform::CredentialStore> open_failing(std::string_view entry) const {
        auto failing = std::make_shared<testing::FakeCredentialStore>();
        using Op = testing::FakeCredentialStore::Op;
        for (const Op op : {Op::read, Op::write, Op::remove}) failing->fail(op, entry);
        return failing;
    }

  private:
    std::shared_ptr<testing::FakeCredentialStore> store_ = std::make_shared<testing::FakeCredentialStore>();
};

using Backends = ::testing::Types<FakeCredentialEnvironment>;
INSTANTIATE_TYPED_TEST_SUITE_P(CredentialStore, CredentialStoreContract, Backends);

}  // namespace kelvaris::contract
