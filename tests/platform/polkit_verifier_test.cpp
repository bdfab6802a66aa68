// The polkit OS check against a real polkitd. These run only inside
// tests/platform/system_polkit.sh, which starts polkitd on a private system bus; their names
// start with "SystemPolkit".
#include "platform/linux/polkit_verifier.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

namespace kelvaris::platform::polkit {
namespace {

constexpr const char* kAppId = "org.kelvaris.Kelvaris";

std::string verify_outcome(OsVerifier& verifier) {
    auto verified = verifier.verify("main", "Unlock Kelvaris");
    if (!verified) return "error: " + verified.error();
    return *verified ? "verified" : "not verified";
}

TEST(SystemPolkit, RootIsAuthorisedWithoutAPrompt) {
    ASSERT_EQ(::geteuid(), 0u) << "system_polkit.sh runs this as root";
    const auto verifier = make_verifier(kAppId);
    EXPECT_EQ(verifier->label(), "Login password");
    EXPECT_EQ(verifier->kind(), "polkit");
    EXPECT_TRUE(verifier->probe());
    EXPECT_EQ(verify_outcome(*verifier), "verified");
}

TEST(SystemPolkit, WithoutTheActionTheCheckIsNotOffered) {
    const auto verifier = make_verifier("org.kelvaris.Test.NotInstalled");
    EXPECT_FALSE(verifier->probe());
    EXPECT_EQ(verify_outcome(*verifier).substr(0, 7), "error: ");
}

TEST(SystemPolkitNoAgent, AUserWhoseDesktopHasNoAgentGetsNoAnswer) {
    ASSERT_NE(::geteuid(), 0u) << "system_polkit.sh runs this as another user";
    const auto verifier = make_verifier(kAppId);
    EXPECT_TRUE(verifier->probe());
    EXPECT_EQ(verify_outcome(*verifier), "error: no authentication agent answered");
}

}  // namespace
}  // namespace kelvaris::platform::polkit
