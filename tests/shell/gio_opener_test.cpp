// The GIO opener: what it hands GIO, and a real launch of the default handler of a URI scheme
// in an environment that knows only a handler the test made, which the opener must not wait for.
#include "shell/gtk/gio_opener.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "support/eventually.hpp"
#include "support/temp_dir.hpp"

namespace kelvaris::shell::gtk {
namespace {

namespace fs = std::filesystem;

std::string uri_outcome(std::string_view target) {
    const auto uri = opener_uri(target);
    return uri ? *uri : "error: " + uri.error();
}

TEST(GioOpener, AddressesGoAsTheyAreAndAbsolutePathsAsFileUris) {
    EXPECT_EQ(uri_outcome("https://kelvaris.org/support"), "https://kelvaris.org/support");
    EXPECT_EQ(uri_outcome("mailto:help@kelvaris.org"), "mailto:help@kelvaris.org");
    EXPECT_EQ(uri_outcome("/home/user/a b/it's 100%.txt"), "file:///home/user/a%20b/it's%20100%25.txt");
    EXPECT_EQ(uri_outcome("/tmp/line\nbreak"), "file:///tmp/line%0Abreak");
    EXPECT_EQ(uri_outcome("relative/path"), "error: not a web address or an absolute path: relative/path");
    EXPECT_EQ(uri_outcome(""), "error: not a web address or an absolute path: ");
    EXPECT_EQ(uri_outcome(std::string_view("/a\0b", 4)), "error: the address holds a NUL byte");
}

using testing::eventually;

TEST(GioOpener, TheDefaultHandlerStartsAndTheOpenerDoesNotWaitForIt) {
    testing::TempDir dir;
    const fs::path handler = dir / "handler";
    const fs::path gate = dir / "handler.gate";
    const fs::path record = dir / "handler.args";
    const fs::path done = dir / "handler.done";
    ASSERT_EQ(::mkfifo(gate.c_str(), 0600), 0);
    // Held open by the test, so that the line written into it waits there for the handler.
    const int gate_fd = ::open(gate.c_str(), O_RDWR);
    ASSERT_GE(gate_fd, 0);
    // Records its arguments, then stays until the test lets it go.
    testing::write_file(handler,
                        "#!/bin/sh\n"
                        "printf '%s\\n' \"$@\" > \"$0.args.tmp\" && mv \"$0.args.tmp\" \"$0.args\"\n"
                        "read line < \"$0.gate\"\n"
                        ": > \"$0.done\"\n");
    fs::permissions(handler, fs::perms::owner_all);
    fs::create_directories(dir / "data" / "applications");
    testing::write_file(dir / "data" / "applications" / "kelvaris-test-handler.desktop",
                        "[Desktop Entry]\nType=Application\nName=Test handler\nExec=\"" + handler.string() +
                            "\" %u\nMimeType=x-scheme-handler/kelvaris-test;\n");
    for (const char* folder : {"home", "config", "none"}) fs::create_directories(dir / folder);
    // The user's choice of default handler, as the desktop's settings record it.
    testing::write_file(
        dir / "config" / "mimeapps.list",
        "[Default Applications]\nx-scheme-handler/kelvaris-test=kelvaris-test-handler.desktop\n");

    const std::vector<std::string> environment = {
        "HOME=" + (dir / "home").string(),
        "XDG_DATA_HOME=" + (dir / "data").string(),
        "XDG_CONFIG_HOME=" + (dir / "config").string(),
        "XDG_DATA_DIRS=" + (dir / "none").string(),
        "XDG_CONFIG_DIRS=" + (dir / "none").string(),
        "PATH=/usr/bin:/bin",
    };
    std::vector<char*> envp;
    for (const auto& entry : environment) envp.push_back(const_cast<char*>(entry.c_str()));
    envp.push_back(nullptr);
    std::string probe = KELVARIS_OPENER_PROBE;
    std::string target = "kelvaris-test:open?this=1";
    char* argv[] = {probe.data(), target.data(), nullptr};
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::execve(argv[0], argv, envp.data());
        ::_exit(127);
    }

    int status = -1;
    const bool ended = eventually([&] { return ::waitpid(child, &status, WNOHANG) == child; });
    const bool started = eventually([&] { return fs::exists(record); });
    // Let the handler go, whatever happened.
    EXPECT_EQ(::write(gate_fd, "\n", 1), 1);
    if (started) {
        EXPECT_TRUE(eventually([&] { return fs::exists(done); }));
    }
    ::close(gate_fd);
    if (!ended) ::waitpid(child, &status, 0);
    ASSERT_TRUE(ended) << "the opener waited for the handler";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    ASSERT_TRUE(started) << "the handler never started";
    EXPECT_EQ(testing::read_file(record), target + "\n");
}

}  // namespace
}  // namespace kelvaris::shell::gtk
