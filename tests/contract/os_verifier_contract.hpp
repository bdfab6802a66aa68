// What every platform::OsVerifier must do. The environment gives:
//   std::shared_ptr<platform::OsVerifier> verifying();      the check is offered and the user passes it
//   std::shared_ptr<platform::OsVerifier> refusing();       the check is offered and the user is refused
//                                                           or cancels
//   std::shared_ptr<platform::OsVerifier> unanswered();     the check is offered, but nobody answers the
//                                                           prompt (no agent of the desktop)
//   std::shared_ptr<platform::OsVerifier> unavailable();    the system offers no such check here
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "contract/contract.hpp"
#include "platform/os_verifier.hpp"

namespace kelvaris::contract {

inline std::string verify_outcome(platform::OsVerifier& verifier) {
    auto verified = verifier.verify("main", "Unlock Kelvaris");
    if (!verified) return verified.error().empty() ? "an error without text" : "error";
    return *verified ? "verified" : "not verified";
}

template <class Environment>
class OsVerifierContract : public ContractTest<Environment> {};

TYPED_TEST_SUITE_P(OsVerifierContract);

TYPED_TEST_P(OsVerifierContract, TheLabelAndKindNameTheCheckWhetherOrNotItIsAvailable) {
    for (const auto& verifier : {this->env_.verifying(), this->env_.unavailable()}) {
        const std::string label = verifier->label();
        EXPECT_FALSE(label.empty());
        EXPECT_EQ(label.find('{'), std::string::npos) << "it is put into the page's texts as it is";
        const std::string kind = verifier->kind();
        EXPECT_FALSE(kind.empty());
        EXPECT_NE(kind, "none");
    }
}

TYPED_TEST_P(OsVerifierContract, TheProbeSaysWhetherTheCheckIsOffered) {
    EXPECT_TRUE(this->env_.verifying()->probe());
    EXPECT_TRUE(this->env_.refusing()->probe());
    EXPECT_TRUE(this->env_.unanswered()->probe());
    EXPECT_FALSE(this->env_.unavailable()->probe());
}

TYPED_TEST_P(OsVerifierContract, AVerificationAnswersVerifiedRefusedOrAnError) {
    struct Case {
        const char* what;
        std::shared_ptr<platform::OsVerifier> verifier;
        const char* expected;
    };
    const Case cases[] = {
        {"the user passes", this->env_.verifying(), "verified"},
        {"the user is refused or cancels", this->env_.refusing(), "not verified"},
        {"nobody answers the prompt", this->env_.unanswered(), "error"},
        {"no check on this system", this->env_.unavailable(), "error"},
    };
    for (const auto& [what, verifier, expected] : cases)
        EXPECT_EQ(verify_outcome(*verifier), expected) << what;
}

REGISTER_TYPED_TEST_SUITE_P(OsVerifierContract, TheLabelAndKindNameTheCheckWhetherOrNotItIsAvailable,
                            TheProbeSaysWhetherTheCheckIsOffered,
                            AVerificationAnswersVerifiedRefusedOrAnError);

}  // namespace kelvaris::contract
