// list_running_apps through the dispatcher: one entry per executable, what is left out, the
// order, and its refusals.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "applock/picking.hpp"
#include "rules_fixture.hpp"

namespace kelvaris::applock {
namespace {

using commands::Json;

Json listed(std::string name, std::string path, bool locked) {
    return Json{{"name", std::move(name)}, {"path", std::move(path)}, {"locked", locked}};
}

class RunningAppsTest : public RulesTest {
  protected:
    // Gives the listing's JSON text, or the error prefixed with "error: ", so answers and refusals
    // compare the same way.
    std::string listing() {
        auto answer = call("list_running_apps");
        return answer ? answer->dump() : "error: " + answer.error();
    }
};

// Three processes of chat collapse into a single entry. Chat runs from a path other than its
// rule's and is still shown locked. Gedit's rule is switched off, so gedit is listed unlocked
// under the name app info gives it. Compared without case, chat comes before Text Editor.
TEST_F(RunningAppsTest, OneEntryPerExecutableLockedByEnabledRulesOnly) {
    set_rules({app_rule("app-off", "Editor", "/usr/bin/gedit", false),
               app_rule("app-chat", "chat", "/home/user/.local/share/chat/chat")});
    for (std::uint32_t pid = 100; pid < 103; ++pid)
        fakes_.processes->add(pid, "chat", "/home/user/.local/share/chat/app-1.1.0/chat");
    fakes_.processes->add(200, "gedit", "/usr/bin/gedit");
    fakes_.app_info->set_name("/usr/bin/gedit", "Text Editor");

    const Json expected = {listed("chat", "/home/user/.local/share/chat/app-1.1.0/chat", true),
                           listed("Text Editor", "/usr/bin/gedit", false)};
    EXPECT_EQ(listing(), expected.dump());
}

TEST_F(RunningAppsTest, LeavesOutWhatIsNeverLockedHiddenOrTheProgramItself) {
    const std::string own = core_->own_exe->string();
    const std::string own_folder = core_->own_exe->parent_path().string();
    // Pid 1 is marked as this program's own process; a second process with the same executable and
    // a helper in the same folder are left out as well.
    fakes_.processes->set_own_pid(1);
    fakes_.processes->add(1, "applock_tests", own);
    fakes_.processes->add(2, "kelvaris", own);  // another instance
    fakes_.processes->add(3, "helper", own_folder + "/helper");
    fakes_.processes->add(4, "Xorg", "/usr/lib/xorg/Xorg");
    // The process name differs from its executable and the entry is still left out, so the path is
    // what decides.
    fakes_.processes->add(5, "renamed", "/usr/bin/gnome-shell");
    fakes_.processes->add(6, "kwin_x11", "/usr/bin/kwin_x11");
    // A process with no known executable path is not listed.
    fakes_.processes->add(7, "sshd", std::nullopt);
    fakes_.processes->add(8, "vim", "/usr/bin/vim");
    EXPECT_EQ(listing(), Json{listed("vim", "/usr/bin/vim", false)}.dump());
}

// Names are compared without case, so Alpha and alpha tie and their paths decide: /opt/b/b comes
// before /opt/zed/zed. Alphabet follows as the longer name. The two tool entries tie on name and
// are ordered by the bytes of their paths, where T sorts before t.
TEST_F(RunningAppsTest, SortsByNameWithoutCaseThenByPath) {
    // Paths differing only in letter case are two applications on Linux.
    fakes_.processes->add(1, "tool", "/opt/tool/tool");
    fakes_.processes->add(2, "tool", "/opt/Tool/tool");
    fakes_.processes->add(3, "zed", "/opt/zed/zed");
    fakes_.processes->add(4, "b", "/opt/b/b");
    fakes_.processes->add(5, "c", "/opt/c/c");
    fakes_.app_info->set_name("/opt/zed/zed", "alpha");
    fakes_.app_info->set_name("/opt/b/b", "Alpha");
    fakes_.app_info->set_name("/opt/c/c", "Alphabet");
    const Json expected = {listed("Alpha", "/opt/b/b", false), listed("alpha", "/opt/zed/zed", false),
                           listed("Alphabet", "/opt/c/c", false), listed("tool", "/opt/Tool/tool", false),
                           listed("tool", "/opt/tool/tool", false)};
    EXPECT_EQ(listing(), expected.dump());
}

TEST_F(RunningAppsTest, ShowsAPathThatIsNoUtf8WithReplacementCharacters) {
    // The invalid byte in each path component comes back as the same replacement sequence that the
    // name already carries.
    fakes_.processes->add(1, "x\xef\xbf\xbd", "/opt/x\xff/x\xff");
    EXPECT_EQ(listing(), Json{listed("x\xef\xbf\xbd", "/opt/x\xef\xbf\xbd/x\xef\xbf\xbd", false)}.dump());
}

// With no processes the answer is an empty JSON array, not an error.
TEST_F(RunningAppsTest, AnEmptyListIsAnAnswer) {
    EXPECT_EQ(listing(), "[]");
}

TEST_F(RunningAppsTest, RefusedUnlessSetUpAndUnlocked) {
    fakes_.processes->add(1, "vim", "/usr/bin/vim");
    core_->unlock.unlocked.store(false);
    EXPECT_EQ(listing(), "error: locked");
    core_->unlock.unlocked.store(true);
    core_->setup.setup_meta.set(std::nullopt);
    EXPECT_EQ(listing(), "error: locked");
    // No listing was made, so the refusal comes before any process is read.
    EXPECT_EQ(fakes_.processes->listings(), 0);
}

TEST_F(RunningAppsTest, AFailedListingIsAnErrorNotAnEmptyList) {
    fakes_.processes->add(1, "vim", "/usr/bin/vim");
    fakes_.processes->fail_listing("cannot read /proc: Permission denied");
    // The failure's own text follows a fixed prefix instead of being hidden behind an empty list.
    EXPECT_EQ(listing(), "error: the running apps could not be listed: cannot read /proc: Permission denied");
}

TEST_F(RunningAppsTest, OnlyTheMainWindowMayAsk) {
    // A window label other than main is refused with a message saying it is not allowed.
    auto answer = call("list_running_apps", Json::object(), "applock-app-1");
    ASSERT_FALSE(answer);
    EXPECT_NE(answer.error().find("not allowed"), std::string::npos) << answer.error();
}

}  // namespace
}  // namespace kelvaris::applock
