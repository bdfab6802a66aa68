/*
 * Tests the shell-facing commands hide_main, notices_take and open_support through a dispatcher's
 * invoke handler over a test core, checking both each command's answer and the state it leaves in
 * the core and the shell. call sends a command with an empty argument object from the main window
 * unless another window is named. set_up_and_unlock stores setup meta and marks the core unlocked,
 * the state in which these commands are served.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/command_table.hpp"
#include "app/identity.hpp"
#include "app/main_window.hpp"
#include "commands/dispatcher.hpp"
#include "core/meta.hpp"
#include "support/app_fixtures.hpp"

namespace kelvaris::app {
namespace {

using commands::Json;
using testing::FakeShell;

class ShellCommandsTest : public testing::CommandsOnFakeCoreTest {
  protected:
    shell::Resolver::Answer call(std::string command, std::string window = "main") {
        return testing::invoke(handler_, std::move(command), Json::object(), std::move(window));
    }
    void set_up_and_unlock() {
        core_->setup.setup_meta.set(core::Meta{1, 1, std::nullopt, 0});
        core_->unlock.unlocked = true;
    }
};

TEST_F(ShellCommandsTest, HidingTheMainWindowEndsTheSession) {
    shell::WindowSpec spec;
    spec.label = std::string(kMainLabel);
    spec.url = "index.html";
    ASSERT_TRUE(fakes_.shell->create_window(spec));
    set_up_and_unlock();
    core_->page.main_focused = true;

    EXPECT_EQ(call("hide_main").value(), nullptr);
    EXPECT_FALSE(fakes_.shell->window(kMainLabel)->state.visible);
    EXPECT_FALSE(core_->page.main_focused);
    EXPECT_FALSE(core_->unlock.unlocked);
    EXPECT_EQ(fakes_.shell->events(),
              (std::vector<FakeShell::Emitted>{{std::nullopt, "main://shown", false},
                                               {std::nullopt, "session://changed", false}}));

    // Already locked: nothing more to tell.
    EXPECT_EQ(call("hide_main").value(), nullptr);
    EXPECT_EQ(fakes_.shell->events().back(), (FakeShell::Emitted{std::nullopt, "main://shown", false}));

    // Commands are bound to windows, so a cover window is refused by name.
    EXPECT_EQ(call("hide_main", "cover-1-0").error(),
              "command hide_main is not allowed from window cover-1-0");
}

TEST_F(ShellCommandsTest, NoticesAreTakenOnceInTheOrderTheyCame) {
    core_->page.notices.set({{"ok", "first"}, {"err", "second"}});
    // While locked the command is refused, even with notices queued.
    EXPECT_EQ(call("notices_take").error(), "locked");
    set_up_and_unlock();
    EXPECT_EQ(call("notices_take").value(),
              (Json::array({{{"kind", "ok"}, {"text", "first"}}, {{"kind", "err"}, {"text", "second"}}})));
    // Taking the notices empties the queue, so the next take gives an empty array.
    EXPECT_EQ(call("notices_take").value(), Json::array());
    core_->page.notices.set({{"ok", "third"}});
    core_->unlock.unlocked = false;
    EXPECT_EQ(call("notices_take").error(), "locked");
    EXPECT_EQ(core_->page.notices.get().size(), 1u) << "a refusal keeps the queue";
}

TEST_F(ShellCommandsTest, TheSupportPageOpensOrTheOpenersTextComesBack) {
    EXPECT_EQ(call("open_support").value(), nullptr);
    EXPECT_EQ(fakes_.opener->opened, std::vector<std::string>{std::string(support_address())});
    // When the opener fails, its error text becomes the command's error word for word.
    fakes_.opener->fail("no handler for https");
    EXPECT_EQ(call("open_support").error(), "no handler for https");
}

}  // namespace
}  // namespace kelvaris::app
