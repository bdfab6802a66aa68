/*
 * Checks answer_command_line against a table of argument lists. Each case says whether the program
 * should go on running (no answer), print help, print the version, or refuse with exit code 2. The
 * loop then checks each answer's exit code and its out and err texts. Refusals share one shape:
 * "kelvaris: " plus the problem, then the usage line and a hint to try --help, all on the error
 * output with nothing on standard output.
 */
#include "app/command_line.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/identity.hpp"

namespace kelvaris::app {
namespace {

TEST(CommandLine, WhatEachCommandLineAsksFor) {
    // The four outcomes a command line can lead to; run is the only one where answer_command_line
    // returns no answer at all.
    enum class Asks { run, help, version, refusal };
    struct Case {
        const char* what;
        std::vector<std::string> args;
        Asks asks;
        // Empty by default, since only refusals read it.
        const char* problem = "";  // for a refusal: its first line after "kelvaris: "
    };
    // The cases show that the parse goes left to right and the first decisive argument wins. A
    // value after --lock is taken whole, even "--help" or "--lock", so "--lock --help" runs, while
    // "--lock a --help" asks for help. A mistake, or a --lock with no path or an empty one, is
    // refused before any later --help is seen.
    const Case cases[] = {
        {"nothing", {"kelvaris"}, Asks::run},
        {"no program path either", {}, Asks::run},
        {"the login entry", {"kelvaris", "--autostart"}, Asks::run},
        {"paths to lock", {"kelvaris", "--lock", "a.txt", "--lock", "/b c"}, Asks::run},
        {"a path that looks like an option", {"kelvaris", "--lock", "--help"}, Asks::run},
        {"a path that is --lock", {"kelvaris", "--lock", "--lock", "--autostart"}, Asks::run},
        {"help", {"kelvaris", "--help"}, Asks::help},
        {"short help", {"kelvaris", "-h"}, Asks::help},
        {"help after paths", {"kelvaris", "--lock", "a", "--help"}, Asks::help},
        {"version", {"kelvaris", "--version"}, Asks::version},
        {"the first of help and version wins", {"kelvaris", "--version", "--help"}, Asks::version},
        {"an unknown option", {"kelvaris", "--bogus"}, Asks::refusal, "unknown option '--bogus'"},
        {"an option glued to its value",
         {"kelvaris", "--lock=a.txt"},
         Asks::refusal,
         "unknown option '--lock=a.txt'"},
        {"options are exact", {"kelvaris", "--LOCK", "a"}, Asks::refusal, "unknown option '--LOCK'"},
        {"a short option unknown", {"kelvaris", "-v"}, Asks::refusal, "unknown option '-v'"},
        {"a lone dash", {"kelvaris", "-"}, Asks::refusal, "unknown option '-'"},
        {"a path without --lock",
         {"kelvaris", "notes.txt"},
         Asks::refusal,
         "unexpected argument 'notes.txt'"},
        {"an empty argument", {"kelvaris", ""}, Asks::refusal, "unexpected argument ''"},
        {"a --lock at the end names no path",
         {"kelvaris", "--lock"},
         Asks::refusal,
         "option '--lock' needs a path"},
        {"nor after another path",
         {"kelvaris", "--lock", "a.txt", "--lock"},
         Asks::refusal,
         "option '--lock' needs a path"},
        {"an empty path names none either",
         {"kelvaris", "--lock", ""},
         Asks::refusal,
         "option '--lock' needs a path"},
        {"a missing path wins over a later help",
         {"kelvaris", "--lock", "", "--help"},
         Asks::refusal,
         "option '--lock' needs a path"},
        {"the first mistake wins over a later help",
         {"kelvaris", "--bogus", "--help"},
         Asks::refusal,
         "unknown option '--bogus'"},
        {"control characters are shown, not sent",
         {"kelvaris", "--x\x1b[2J\n"},
         Asks::refusal,
         "unknown option '--x\\x1b[2J\\x0a'"},
    };
    // SCOPED_TRACE tags every failure below with the case's description, since one test body walks
    // all the cases.
    for (const auto& [what, args, asks, problem] : cases) {
        SCOPED_TRACE(what);
        const auto answer = answer_command_line(args);
        switch (asks) {
            case Asks::run:
                // No answer means the caller goes on to start the program.
                EXPECT_FALSE(answer);
                break;
            case Asks::help:
                ASSERT_TRUE(answer);
                EXPECT_EQ(answer->exit_code, 0);
                // Help must begin with the usage line and mention each of the four options
                // somewhere in its text.
                EXPECT_TRUE(answer->out.starts_with("Usage: kelvaris [--autostart] [--lock PATH]...\n"));
                for (const char* option : {"--lock PATH", "--autostart", "--help", "--version"})
                    EXPECT_NE(answer->out.find(option), std::string::npos) << option;
                EXPECT_EQ(answer->err, "");
                break;
            case Asks::version:
                ASSERT_TRUE(answer);
                EXPECT_EQ(answer->exit_code, 0);
                // The expected text is built from version(), so the test follows it rather than
                // fixing a number.
                EXPECT_EQ(answer->out, "Kelvaris " + std::string(version()) + "\n");
                EXPECT_EQ(answer->err, "");
                break;
            case Asks::refusal:
                ASSERT_TRUE(answer);
                EXPECT_EQ(answer->exit_code, 2);
                EXPECT_EQ(answer->out, "");
                // For "--bogus" the expected text is "kelvaris: unknown option '--bogus'", then
                // the usage line, then the --help hint, each ending in a newline.
                EXPECT_EQ(answer->err, std::string("kelvaris: ") + problem +
                                           "\nUsage: kelvaris [--autostart] [--lock PATH]...\n" +
                                           "Try 'kelvaris --help' for more.\n");
                break;
        }
    }
}

}  // namespace
}  // namespace kelvaris::app
