// The keyring contract, on the fake and on the Secret Service. The Secret Service cases need a
// session bus with an unlocked keyring, which tests/contract/session_keyring.sh provides; they
// run only there (named Session*), each case under an application id of its own.
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <string_view>

#include "contract/credential_store_contract.hpp"
#include "platform/linux/secret_service_store.hpp"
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

// A fresh application id, so that a case sees no entry of another case or run.
inline std::string unique_test_app_id() {
    std::random_device random;
    const std::uint64_t tag = (std::uint64_t{random()} << 32) | random();
    return "org.kelvaris.Test.c" + std::to_string(tag);
}

class SecretServiceEnvironment {
  public:
    std::shared_ptr<platform::CredentialStore> open() const {
        return platform::secret_service::make_store(app_id_);
    }
    // An application id the keyring cannot name entries under. (libsecret always reaches the
    // service on the process's session bus; tests/platform covers a bus without a keyring.)
    std::shared_ptr<platform::CredentialStore> open_failing(std::string_view) const {
        return platform::secret_service::make_store(app_id_ + "\xff");
    }

  private:
    std::string app_id_ = unique_test_app_id();
};

using SessionBackends = ::testing::Types<SecretServiceEnvironment>;
INSTANTIATE_TYPED_TEST_SUITE_P(SessionCredentialStore, CredentialStoreContract, SessionBackends);

}  // namespace kelvaris::contract
