// verify_os and the start-up probe through the real polkit backend. These run only inside
// tests/platform/system_polkit.sh, which starts polkitd on a private system bus; their names
// start with "SystemPolkit".
#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "app/command_table.hpp"
#include "commands/dispatcher.hpp"
#include "core/challenges.hpp"
#include "core/meta.hpp"
#include "platform/linux/polkit_verifier.hpp"
#include "support/bytes.hpp"
#include "support/fake_core.hpp"
#include "unlock/unlock.hpp"

namespace kelvaris::unlock {
namespace {

using commands::Json;

// The polkit action id that the set-up and root tests build their verifier for.
// WithoutTheActionTheCheckIsNotOffered passes an id with no installed action instead, so the probe
// there finds nothing to offer.
constexpr const char* kAppId = "org.kelvaris.Kelvaris";

// A set-up, locked computer whose OS check is polkit's for `app_id`, with the vault key in memory
// and the main window in front of the user, after the start-up probe.
class PolkitCheck {
  public:
    // Builds a Core on the fakes, but its OS check is the real polkit verifier for `app_id`. The
    // dispatcher_ and handler_ members are built before this body runs. `manage` hands them the
    // core only once it exists, and the probe runs last, after the set-up, the key and the focused
    // main window are in place.
    explicit PolkitCheck(const std::string& app_id) {
        core::Services services = fakes_.services();
        services.os_verification = platform::polkit::make_verifier(app_id);
        auto made = core::Core::create(services, testing::fake_core_config(dir_));
        // A constructor cannot use gtest's ASSERT macros, so a Core that cannot be created ends
        // the whole run instead.
        if (!made) std::abort();
        core_ = std::move(*made);
        dispatcher_->manage(core_);
        // Setup meta present is what makes this computer count as set up.
        core_->setup.setup_meta.set(core::Meta{1, 1, std::nullopt, 0});
        core_->unlock.vault_key.set(testing::make_key(3));
        shell::WindowSpec main;
        main.label = "main";
        (void)fakes_.shell->create_window(main);
        // Both flags are needed: the fake tests show that verify_os answers "notShown" when the
        // main window is not focused.
        core_->page.main_shown_wanted.store(true);
        core_->page.main_focused.store(true);
        // The probe stores what os_biometric_status reports and what verify_os checks, so it must
        // run after the verifier has been swapped in.
        detect_os_verifier(*core_);
    }

    core::Core& core() { return *core_; }
    // Opens a fresh main challenge each time and answers it through the command table as the
    // "main" window. A rejection comes back as the JSON string "error: ...", so a refusal and a
    // rejection can be compared in one EXPECT_EQ.
    Json verify_main() {
        const std::string id = core_->unlock.challenges.with([](core::ChallengeMap& map) {
            return core::open_challenge(map, core::ChallengeKind{core::ChallengeKind::Type::main, "", ""});
        });
        auto answer = testing::invoke(handler_, "verify_os", {{"id", id}}, "main");
        return answer ? *answer : Json("error: " + answer.error());
    }

  private:
    testing::TempDir dir_;
    testing::FakeServices fakes_;
    std::shared_ptr<core::Core> core_;
    std::shared_ptr<commands::Dispatcher> dispatcher_ =
        std::make_shared<commands::Dispatcher>(fakes_.runtime, app::command_table());
    shell::InvokeHandler handler_ = commands::make_invoke_handler(dispatcher_);
};

// The page's answer for a refusal that asks for no photo and imposes no wait.
Json refusal(const char* reason) {
    return Json{{"ok", false}, {"reason", reason}, {"captureIntruder", false}, {"retryAfterMs", 0}};
}

TEST(SystemPolkit, RootPassesTheCheckWithoutAPromptAndTheSessionUnlocks) {
    ASSERT_EQ(::geteuid(), 0u) << "system_polkit.sh runs this as root";
    PolkitCheck check(kAppId);
    EXPECT_EQ(os_biometric_status(check.core()),
              (Json{{"available", true}, {"kind", "polkit"}, {"label", "Login password"}}));
    EXPECT_EQ(check.verify_main(),
              (Json{{"ok", true}, {"reason", nullptr}, {"captureIntruder", false}, {"retryAfterMs", 0}}));
    EXPECT_TRUE(check.core().unlock.unlocked.load());
}

TEST(SystemPolkit, WithoutTheActionTheCheckIsNotOffered) {
    PolkitCheck check("org.kelvaris.Test.NotInstalled");
    EXPECT_EQ(os_biometric_status(check.core()),
              (Json{{"available", false}, {"kind", "none"}, {"label", "Login password"}}));
    EXPECT_EQ(check.verify_main(), refusal("osUnavailable"));
    EXPECT_FALSE(check.core().unlock.unlocked.load());
}

// The suite name differs from the others so the script can run this test alone as a non-root user.
// The action is installed, so the probe still says the check is available. The check itself then
// fails, is answered osUnavailable, and the prompt flag drops back afterwards.
TEST(SystemPolkitNoAgent, AUserWhoseDesktopHasNoAgentCannotUseTheCheck) {
    ASSERT_NE(::geteuid(), 0u) << "system_polkit.sh runs this as another user";
    PolkitCheck check(kAppId);
    EXPECT_TRUE(check.core().unlock.os_verifier.get().available);
    EXPECT_EQ(check.verify_main(), refusal("osUnavailable"));
    EXPECT_FALSE(check.core().unlock.unlocked.load());
    EXPECT_FALSE(check.core().unlock.os_prompt_open.load());
}

}  // namespace
}  // namespace kelvaris::unlock
