// The keyring contract, on the fake and on the Secret Service. The Secret Service cases need a
// session bus with an unlocked keyring, which tests/contract/session_keyring.sh provides; they
// run only there (named Session*), each case under an application id of its own. The case of a
// keyring that never answers runs there alone, on a bus whose keyring never answers (--silent).
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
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
    std::shared_ptr<platform::CredentialStore> open_unanswering() const {
        auto silent = std::make_shared<testing::FakeCredentialStore>();
        silent->stop_answering(std::chrono::milliseconds(20));
        return silent;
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
        return platform::secret_service::make_store(app_id_, generous());
    }
    // An application id the keyring cannot name entries under. (libsecret always reaches the
    // service on the process's session bus; tests/platform covers a bus without a keyring.)
    std::shared_ptr<platform::CredentialStore> open_failing(std::string_view) const {
        return platform::secret_service::make_store(app_id_ + "\xff", generous());
    }
    // The keyring on the process's session bus, with a short bound: session_keyring.sh runs this
    // case alone on a bus where the service takes every call and answers none (--silent).
    std::shared_ptr<platform::CredentialStore> open_unanswering() const {
        return platform::secret_service::make_store(app_id_, {.timeout = std::chrono::milliseconds(200)});
    }

  private:
    // A loaded machine may be slow; only a keyring that does not answer at all reaches this.
    static platform::secret_service::Options generous() { return {.timeout = std::chrono::seconds(60)}; }

    std::string app_id_ = unique_test_app_id();
};

using SessionBackends = ::testing::Types<SecretServiceEnvironment>;
INSTANTIATE_TYPED_TEST_SUITE_P(SessionCredentialStore, CredentialStoreContract, SessionBackends);

}  // namespace kelvaris::contract

namespace kelvaris::contract {
namespace {

// The words of a call that ran out, which the program finds again to say which service was silent.
TEST(CredentialStoreNoAnswer, TheFailureNamesTheServiceAndTheBoundAndIsFoundAgain) {
    struct Case {
        std::chrono::milliseconds bound;
        const char* said;
    };
    const Case cases[] = {
        {std::chrono::seconds(5), "org.freedesktop.secrets did not answer within 5 s"},
        {std::chrono::milliseconds(200), "org.freedesktop.secrets did not answer within 200 ms"},
        {std::chrono::milliseconds(1500), "org.freedesktop.secrets did not answer within 1500 ms"},
    };
    for (const auto& [bound, said] : cases) {
        const std::string error = platform::no_answer_error("org.freedesktop.secrets", bound);
        EXPECT_EQ(error, std::string(platform::kNoAccessText) + said);
        EXPECT_EQ(platform::no_answer_in(error), said);
        EXPECT_EQ(platform::no_answer_in("keychain: " + error), said) << "after a caller's prefix";
    }
    for (const char* other : {
             "Couldn't access platform secure storage: the keyring is locked",
             "Platform secure storage failure: org.freedesktop.secrets did not answer within 5 s",
             "Couldn't access platform secure storage:  did not answer within 5 s",
             "Couldn't access platform secure storage: a name did not answer within 5 s",
             "Couldn't access platform secure storage: org.freedesktop.secrets did not answer within s",
             "Couldn't access platform secure storage: org.freedesktop.secrets did not answer within 5 s!",
             "Couldn't access platform secure storage: org.freedesktop.secrets did not answer within 5 "
             "seconds",
         }) {
        EXPECT_EQ(platform::no_answer_in(other), std::nullopt) << other;
    }
}

}  // namespace
}  // namespace kelvaris::contract
