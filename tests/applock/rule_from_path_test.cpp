// app_rule_from_path through the dispatcher: which picked files make a rule, and the rule.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "applock/identity.hpp"
#include "applock/picking.hpp"
#include "rules_fixture.hpp"

namespace kelvaris::applock {
namespace {

namespace fs = std::filesystem;
using commands::Json;

// Inherits a core that is already set up and unlocked, so each case reaches the path checks of
// app_rule_from_path unless a test locks it again.
class RuleFromPathTest : public RulesTest {
  protected:
    // Copies of /bin/true give real programs under three names: tool with execute bits, readonly
    // without them, and sudo, whose name alone makes it refused as never locked.
    RuleFromPathTest() {
        // A real program (ELF) to pick, and files that only look like one.
        fs::copy_file("/bin/true", folder_ / "tool");
        fs::permissions(folder_ / "tool", fs::perms(0755));
        fs::copy_file("/bin/true", folder_ / "readonly");
        fs::permissions(folder_ / "readonly", fs::perms(0644));
        fs::copy_file("/bin/true", folder_ / "sudo");
        fs::permissions(folder_ / "sudo", fs::perms(0755));
        make_executable("script", "#!/bin/sh\nexit 0\n");
        // The content is split into two literals because a hex escape takes every following hex
        // digit, so writing it as one literal would read the E as part of the escape.
        make_executable("short",
                        "\x7f"
                        "EL");
        make_executable("empty", "");
        fs::create_directory(folder_ / "dir");
        // If the pipe cannot be made, the whole test run aborts instead of letting the pipe case
        // run against a missing file.
        if (::mkfifo((folder_ / "pipe").c_str(), 0755) != 0) std::abort();
        fs::create_symlink(folder_ / "tool", folder_ / "link");
        // The relative target is resolved inside folder_, where nothing named missing exists, so
        // the link points nowhere.
        fs::create_symlink("missing", folder_ / "dangling");
    }

    void make_executable(const std::string& name, std::string_view content) {
        testing::write_file(folder_ / name, content);
        fs::permissions(folder_ / name, fs::perms(0755));
    }
    // Folds success and failure into one string, the JSON text or the error prefixed with "error:
    // ", so each case compares with a single EXPECT_EQ.
    std::string answered(const std::string& path) {
        auto answer = call("app_rule_from_path", Json{{"path", path}});
        return answer ? answer->dump() : "error: " + answer.error();
    }

    // Canonical so that expected paths match what the command returns after following links; as a
    // member initializer it runs before the constructor body that uses it.
    const fs::path folder_ = fs::canonical(dir_.path());
};

// Whitespace only, the root and slashes only count as no path at all. A backslash, a relative
// path, a path with a NUL inside and anything that is not an executable ELF file are refused as no
// program.
TEST_F(RuleFromPathTest, RefusesWhatIsNoProgramFile) {
    const std::string no_path = "error: " + std::string(kNoPathGiven);
    const std::string no_program = "error: " + std::string(kNotAProgram);
    const std::string never = "error: " + std::string(kNeverLockedRefusal);
    const std::string folder = folder_.string();
    const struct {
        std::string path;
        std::string expected;
    } cases[] = {
        {"", no_path},
        {" \t\u3000", no_path},
        {"/", no_path},
        {" /// ", no_path},
        {"\\", no_program},
        {"tool", no_program},  // relative
        {"./tool", no_program},
        {folder + "/dir", no_program},
        {folder + "/dir/", no_program},
        {folder + "/pipe", no_program},  // never opened, so never waited on
        {folder + "/script", no_program},
        {folder + "/readonly", no_program},  // no execute bit
        {folder + "/short", no_program},
        {folder + "/empty", no_program},
        {folder + "/missing", no_program},
        {folder + "/dangling", no_program},
        {folder + "/tool/x", no_program},
        {folder + std::string("/tool\0x", 7), no_program},
        {"/dev/null", no_program},
        {core_->own_exe->string(), never},
        {folder + "/sudo", never},  // a never-locked name
    };
    // The path is streamed in quotes so that whitespace-only cases stay readable in a failure
    // message.
    for (const auto& c : cases) EXPECT_EQ(answered(c.path), c.expected) << '"' << c.path << '"';
    // No refusal stores a rule.
    EXPECT_TRUE(rules().empty());
}

TEST_F(RuleFromPathTest, MakesAnEnabledRuleForTheResolvedProgram) {
    const std::string tool = (folder_ / "tool").string();
    const Json expected = {{"id", app_rule_id(tool)}, {"name", "tool"}, {"path", tool}, {"enabled", true}};
    EXPECT_EQ(answered(tool), expected.dump());
    // Surrounding whitespace, a trailing slash and a newline are dropped before the path is
    // resolved.
    EXPECT_EQ(answered("  " + tool + "/ \n"), expected.dump());
    // A link is followed: processes report the program's own path.
    EXPECT_EQ(answered((folder_ / "link").string()), expected.dump());
    // The .. step through dir resolves to the same program and so to the same rule.
    EXPECT_EQ(answered((folder_ / "dir" / ".." / "tool").string()), expected.dump());
    EXPECT_TRUE(rules().empty());  // nothing is stored

    // Once app info supplies a name, the rule takes it with its outer spaces trimmed, in place of
    // the file name.
    fakes_.app_info->set_name(tool, " Tool Deluxe ");
    EXPECT_EQ(call("app_rule_from_path", Json{{"path", tool}}).value().at("name"), "Tool Deluxe");
}

TEST_F(RuleFromPathTest, RefusedUnlessSetUpAndUnlocked) {
    core_->unlock.unlocked.store(false);
    // The lock check comes first: even an empty path is answered with locked, not with the
    // missing-path error.
    EXPECT_EQ(answered((folder_ / "tool").string()), "error: locked");
    EXPECT_EQ(answered(""), "error: locked");
}

}  // namespace
}  // namespace kelvaris::applock
