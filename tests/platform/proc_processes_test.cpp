// The /proc backend over a made-up /proc in a temporary folder: what it makes of every kind of
// entry it can meet, and which details it reads again on a later listing. Only listings and
// starts: an action would signal a real process of that id.
#include "platform/linux/proc_processes.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"

namespace kelvaris::platform {

// An entry in a failure's message.
static void PrintTo(const ProcessEntry& entry, std::ostream* out) {
    *out << "{" << entry.pid << ", \"" << entry.name << "\", "
         << (entry.exe ? "\"" + *entry.exe + "\"" : "none") << ", " << entry.start << "}";
}

namespace {

namespace fs = std::filesystem;

const std::string kReplacement = "\xEF\xBF\xBD";

// A stat line as the system writes it, with `flags` as field 9 and `start` as field 22.
std::string stat_line(const std::string& pid, const std::string& comm, const std::string& state = "S",
                      const std::string& start = "4567", const std::string& flags = "4194560") {
    return pid + " (" + comm + ") " + state + " 1 100 100 0 -1 " + flags + " 120 0 0 0 3 1 0 0 20 0 1 0 " +
           start + " 8581120 250 18446744073709551615 1 1 0 0 0 0 0 0 0 0 0 17 2 0 0 0 0 0\n";
}

// A kernel thread's flags (PF_KTHREAD among them).
const std::string kKernelThread = "69238880";

class ProcProcessesTest : public testing::TempDirTest {
  protected:
    // A process folder with a stat (none when empty) and an executable link (none when absent),
    // the folder there is made over.
    void process(const std::string& pid, const std::string& stat,
                 std::optional<std::string> exe = std::nullopt) {
        fill(root() / pid, stat, exe);
    }
    // The same in a new folder, as a newer process that takes the id over gets: made beside the
    // old one and moved in its place, so that it has another inode number.
    void process_anew(const std::string& pid, const std::string& stat, std::optional<std::string> exe) {
        const auto folder = root() / pid;
        const auto fresh = root() / (pid + ".new");
        fill(fresh, stat, exe);
        fs::remove_all(folder);
        fs::rename(fresh, folder);
    }

    std::unique_ptr<Processes> backend(std::vector<std::uint32_t> refused = {}) {
        ProcOptions options;
        options.root = root();
        options.exe_refused = [refused](std::uint32_t pid) {
            return std::find(refused.begin(), refused.end(), pid) != refused.end();
        };
        return make_proc_processes(std::move(options));
    }

    static std::optional<ProcessEntry> entry_of(Processes& processes, std::uint32_t pid) {
        const auto entries = processes.list();
        EXPECT_TRUE(entries) << entries.error();
        if (!entries) return std::nullopt;
        for (const auto& entry : *entries)
            if (entry.pid == pid) return entry;
        return std::nullopt;
    }

    fs::path root() const { return dir_ / "proc"; }

  private:
    static void fill(const fs::path& folder, const std::string& stat, const std::optional<std::string>& exe) {
        fs::create_directories(folder);
        fs::remove(folder / "stat");
        fs::remove(folder / "exe");
        if (!stat.empty()) testing::write_file(folder / "stat", stat);
        if (exe) fs::create_symlink(*exe, folder / "exe");
    }
};

TEST_F(ProcProcessesTest, EachEntryIsListedAsTheSystemWouldShowItOrLeftOut) {
    const std::string long_comm(4080, 'a');
    const struct {
        std::string folder;
        std::string stat;
        std::optional<std::string> exe;
        std::optional<ProcessEntry> listed;  // under the folder's pid
    } cases[] = {
        {"100", stat_line("100", "sleep"), "/usr/bin/sleep",
         ProcessEntry{100, "sleep", "/usr/bin/sleep", 4567}},
        // Ended while being read: the folder is there, its files are not.
        {"101", "", std::nullopt, std::nullopt},
        // Another user's process (its link refused below), a kernel thread (no link at all).
        {"102", stat_line("102", "secret-agent"), "/opt/agent/agent",
         ProcessEntry{102, "secret-agent", std::nullopt, 4567}},
        {"103", stat_line("103", "kworker/0:1-events"), std::nullopt,
         ProcessEntry{103, "kworker/0:1-events", std::nullopt, 4567}},
        // Bytes that are not UTF-8: the path as given, the name shown with replacements.
        {"104", stat_line("104", "t\xE9st"), "/opt/\xFF/t\xE9st",
         ProcessEntry{104, "t" + kReplacement + "st", "/opt/\xFF/t\xE9st", 4567}},
        {"105", stat_line("105", "caf\xE9"), std::nullopt,
         ProcessEntry{105, "caf" + kReplacement, std::nullopt, 4567}},
        // A short name that looks like the end of one and the fields after it.
        {"106", stat_line("106", "a) (b c"), std::nullopt, ProcessEntry{106, "a) (b c", std::nullopt, 4567}},
        {"107", stat_line("107", "x) Z 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20"), std::nullopt,
         ProcessEntry{107, "x) Z 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20", std::nullopt, 4567}},
        // A program replaced on disk while it runs.
        {"108", stat_line("108", "app"), "/usr/bin/app (deleted)",
         ProcessEntry{108, "app", "/usr/bin/app", 4567}},
        {"109", stat_line("109", "big", "S", "18446744073709551615"), "/bin/big",
         ProcessEntry{109, "big", "/bin/big", 18446744073709551615u}},
        // Ended and waiting to be collected.
        {"110", stat_line("110", "zombie", "Z"), std::nullopt, std::nullopt},
        {"111", stat_line("111", "dead", "X"), std::nullopt, std::nullopt},
        // Malformed: a start too large, negative or cut off, a field missing or empty, no ")".
        {"120", stat_line("120", "huge", "S", "18446744073709551616"), "/bin/huge", std::nullopt},
        {"121", stat_line("121", "neg", "S", "-5"), "/bin/neg", std::nullopt},
        {"122", "122 (short) S 1 100 100 0 -1 4194560 120 0 0 0 3 1 0 0 20 0 1 0 4567", "/bin/short",
         std::nullopt},
        {"123", "123 (few) S 1 100 100 0 -1 4194560 120 0 0 0 3 1 0 0 20 0 1 4567\n", "/bin/few",
         std::nullopt},
        {"124", stat_line("124", "gap", "S  1"), "/bin/gap", std::nullopt},
        {"125", "125 noparens S 1 100 100 0 -1 4194560 120 0 0 0 3 1 0 0 20 0 1 0 4567 1\n", "/bin/np",
         std::nullopt},
        {"126", stat_line("126", "state", "SS"), "/bin/state", std::nullopt},
        {"127", "", "/bin/nostat", std::nullopt},
        // Longer than the one read the backend makes: the start lies beyond it.
        {"128", stat_line("128", long_comm), "/bin/long", std::nullopt},
        // Not a process's folder: the start is never read from these.
        {"0", stat_line("0", "zero"), "/bin/zero", std::nullopt},
        {"0130", stat_line("130", "padded"), "/bin/padded", std::nullopt},
        {"4294967427", stat_line("131", "wraps"), "/bin/wraps", std::nullopt},  // 2^32 + 131
        {"132x", stat_line("132", "suffix"), "/bin/suffix", std::nullopt},
        {"self", stat_line("133", "self"), "/bin/self", std::nullopt},
    };
    for (const auto& c : cases) process(c.folder, c.stat, c.exe);
    const auto processes = backend({102});
    const auto entries = processes->list();
    ASSERT_TRUE(entries) << entries.error();
    std::vector<ProcessEntry> expected;
    for (const auto& c : cases)
        if (c.listed) expected.push_back(*c.listed);
    auto listed = *entries;
    std::sort(listed.begin(), listed.end(), [](const auto& a, const auto& b) { return a.pid < b.pid; });
    ASSERT_EQ(listed.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(listed[i], expected[i]) << expected[i].pid;
}

TEST_F(ProcProcessesTest, ALaterListingReadsAProcessAgainWhenItsLinkOrFolderChanged) {
    // Each case lists pid 200 after each step and expects what is listed under it.
    struct Step {
        std::string stat;
        std::optional<std::string> exe;
        bool anew = false;  // a new folder: the id went to a newer process
        std::optional<ProcessEntry> listed;
    };
    const std::string dash = "/usr/bin/dash";
    const std::string app = "/opt/app/app";
    const Step first{stat_line("200", "sh"), dash, false, ProcessEntry{200, "dash", dash, 4567}};
    const struct {
        const char* change;
        std::vector<Step> steps;
        bool refused = false;
    } cases[] = {
        // It ran another program, which kept its id, start and short name.
        {"exec", {first, {stat_line("200", "sh"), app, false, ProcessEntry{200, "app", app, 4567}}}},
        // Same link, same folder: the same process, whose stat is not read again.
        {"stat only", {first, {stat_line("200", "app", "S", "9999"), dash, false, first.listed}}},
        {"reused id, same program",
         {first, {stat_line("200", "sh", "S", "9999"), dash, true, ProcessEntry{200, "dash", dash, 9999}}}},
        {"reused id, another program",
         {first, {stat_line("200", "app", "S", "9999"), app, true, ProcessEntry{200, "app", app, 9999}}}},
        {"ended", {first, {stat_line("200", "sh", "Z"), std::nullopt, false, std::nullopt}}},
        // Ending: the link went before the state changed; read again at each listing until it ended.
        {"ending",
         {first,
          {stat_line("200", "sh"), std::nullopt, false, ProcessEntry{200, "sh", std::nullopt, 4567}},
          {stat_line("200", "sh", "Z"), std::nullopt, false, std::nullopt}}},
        // Without a link, a kernel thread's and another user's process's stat are read once, until
        // the id goes to a newer process.
        {"kernel thread",
         {{stat_line("200", "kworker/0:1", "I", "4567", kKernelThread), std::nullopt, false,
           ProcessEntry{200, "kworker/0:1", std::nullopt, 4567}},
          {stat_line("200", "kworker/0:1-events", "I", "4567", kKernelThread), std::nullopt, false,
           ProcessEntry{200, "kworker/0:1", std::nullopt, 4567}},
          {stat_line("200", "sh", "S", "9999"), app, true, ProcessEntry{200, "app", app, 9999}}}},
        {"refused",
         {{stat_line("200", "sh"), dash, false, ProcessEntry{200, "sh", std::nullopt, 4567}},
          {stat_line("200", "app"), app, false, ProcessEntry{200, "sh", std::nullopt, 4567}},
          {stat_line("200", "app", "S", "9999"), app, true, ProcessEntry{200, "app", std::nullopt, 9999}}},
         true},
    };
    for (const auto& c : cases) {
        fs::remove_all(root());
        const auto processes =
            backend(c.refused ? std::vector<std::uint32_t>{200} : std::vector<std::uint32_t>{});
        for (std::size_t i = 0; i < c.steps.size(); ++i) {
            const auto& step = c.steps[i];
            if (step.anew)
                process_anew("200", step.stat, step.exe);
            else
                process("200", step.stat, step.exe);
            EXPECT_EQ(entry_of(*processes, 200), step.listed) << c.change << ", listing " << i + 1;
        }
    }
}

TEST_F(ProcProcessesTest, StartTimesReadOnlyTheIdsAskedAndAnswerForEach) {
    process("300", stat_line("300", "one", "S", "11"));
    process("301", "");
    process("302", stat_line("302", "zombie", "Z", "12"));
    process("303", "303 (cut) S 1");
    process("304", stat_line("304", "two", "T", "13"));
    const std::vector<std::uint32_t> pids = {304, 301, 399, 302, 303, 300, 0};
    const std::vector<std::optional<std::uint64_t>> expected = {
        13, std::nullopt, std::nullopt, std::nullopt, std::nullopt, 11, std::nullopt};
    EXPECT_EQ(backend()->start_times(pids), expected);
}

TEST_F(ProcProcessesTest, AListOfProcessesThatCannotBeReadIsAnErrorThatSaysWhy) {
    testing::write_file(dir_ / "file", "");
    const struct {
        fs::path root;
        std::string error;
    } cases[] = {
        {dir_ / "missing", "cannot read " + (dir_ / "missing").string() + ": No such file or directory"},
        {dir_ / "file", "cannot read " + (dir_ / "file").string() + ": Not a directory"},
    };
    for (const auto& c : cases) {
        ProcOptions options;
        options.root = c.root;
        const auto entries = make_proc_processes(options)->list();
        ASSERT_FALSE(entries) << c.root;
        EXPECT_EQ(entries.error(), c.error);
    }
}

}  // namespace
}  // namespace kelvaris::platform
