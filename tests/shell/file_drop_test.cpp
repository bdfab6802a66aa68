/*
 * Tests read_dropped_uri_list, which turns the text of a dropped URI list into this computer's
 * file paths, and dropped_files_payload, which wraps paths as JSON for the page. Each result
 * carries four outcomes checked together: the paths kept, the lines skipped because they can never
 * name a local file, the paths left out once the drop's bounds are reached, and a too_large flag
 * for a list longer than kMaxUriListBytes. Skipped and left out are kept apart: the first counts
 * lines that failed to convert, the second counts good lines dropped only for size.
 */
#include "shell/file_drop.hpp"

#include <glib.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kelvaris::shell {
namespace {

using Paths = std::vector<std::string>;

TEST(FileDrop, AUriListGivesThePathsOfThisComputersFiles) {
    // The host name is read at run time, so the "own name" row passes on any machine.
    const std::string own_host = g_get_host_name();
    struct Case {
        const char* name;
        std::string list;
        Paths paths;
        std::size_t skipped;
    };
    // The rows fix several rules. Blank and "#" lines count as nothing. Only file URIs with an
    // empty host, "localhost" in any case, or this computer's name are kept. Escapes are decoded
    // once, so "%2520" becomes "%20". A decoded NUL, an escaped slash, bytes that are not UTF-8, a
    // relative form and a bare path are each counted in skipped.
    const Case cases[] = {
        {"empty", "", {}, 0},
        {"only line ends and a comment", "\r\n\n# file:///etc/passwd\r\n", {}, 0},
        {"one file, no line end", "file:///home/ana/a.txt", {"/home/ana/a.txt"}, 0},
        {"CRLF lines, in order",
         "file:///home/ana/b.txt\r\nfile:///home/ana/a.txt\r\n",
         {"/home/ana/b.txt", "/home/ana/a.txt"},
         0},
        {"LF lines", "file:///a\nfile:///b\n", {"/a", "/b"}, 0},
        {"a comment between", "file:///a\r\n#file:///b\r\nfile:///c\r\n", {"/a", "/c"}, 0},
        {"localhost", "file://localhost/home/ana/a.txt\r\n", {"/home/ana/a.txt"}, 0},
        {"LOCALHOST", "file://LOCALHOST/x\r\n", {"/x"}, 0},
        {"this computer's own name", "file://" + own_host + "/srv/x\r\n", {"/srv/x"}, 0},
        {"another host", "file://elsewhere.example/home/ana/a.txt\r\nfile:///b\r\n", {"/b"}, 1},
        {"not a file", "https://example.org/a.txt\r\nsftp://h/a\r\nfile:///b\r\n", {"/b"}, 2},
        {"a scheme in capitals", "FILE:///b\r\n", {"/b"}, 0},
        {"escapes decoded",
         "file:///home/ana/My%20Photos/%C3%A9t%C3%A9%2520.jpg\r\n",
         {"/home/ana/My Photos/été%20.jpg"},
         0},
        {"a line break in a name", "file:///home/ana/two%0Alines.txt\r\n", {"/home/ana/two\nlines.txt"}, 0},
        {"a carriage return in a name", "file:///a%0D\r\n", {"/a\r"}, 0},
        {"a NUL does not convert", "file:///a%00b\r\nfile:///c\r\n", {"/c"}, 1},
        {"an escaped slash does not convert", "file:///a%2Fb\r\n", {}, 1},
        {"a relative path does not convert", "file:a.txt\r\nfile://\r\n", {}, 2},
        {"not UTF-8", "file:///a%FF.txt\r\nfile:///b\r\n", {"/b"}, 1},
        {"a bare path is not a URI", "/home/ana/a.txt\r\n", {}, 1},
    };
    for (const auto& [name, list, paths, skipped] : cases) {
        const auto dropped = read_dropped_uri_list(list);
        EXPECT_EQ(dropped.paths, paths) << name;
        EXPECT_EQ(dropped.skipped, skipped) << name;
        // None of these lists comes near a bound, so nothing may be left out and the list is never
        // too large.
        EXPECT_EQ(dropped.left_out, 0u) << name;
        EXPECT_FALSE(dropped.too_large) << name;
    }
}

// A drop keeps at most 1,000 paths and at most kMaxDroppedBytes of path bytes, whichever comes
// first. Each path here is "/" plus name_length bytes, so a name_length of 2047 gives 2,048-byte
// paths.
TEST(FileDrop, ADropGivesTheFirstFilesWithinItsBounds) {
    struct Case {
        const char* name;
        std::size_t files;
        std::size_t name_length;  // of each file's name, after "/"
        std::size_t kept;
    };
    // 512 paths of 2,048 bytes make 1 MiB exactly.
    const Case cases[] = {
        {"1,000 files", 1000, 10, 1000},   {"1,001 files", 1001, 10, 1000},
        {"5,000 files", 5000, 10, 1000},   {"the bytes exactly", 512, 2047, 512},
        {"one byte over", 513, 2047, 512},
    };
    for (const auto& [name, files, name_length, kept] : cases) {
        std::string list;
        Paths expected;
        for (std::size_t i = 0; i < files; ++i) {
            std::string file = std::to_string(i);
            // Each index is padded on the left with 'f' to name_length. For example, i = 7 with
            // length 10 gives "fffffffff7". This keeps every path the same size, so the byte bound
            // falls on a known count.
            file.insert(0, name_length - file.size(), 'f');
            list += "file:///" + file + "\r\n";
            // Only the first kept paths are expected. The rest must appear in left_out, for
            // example 5,000 − 1,000 = 4,000.
            if (i < kept) expected.push_back("/" + file);
        }
        const auto dropped = read_dropped_uri_list(list);
        EXPECT_EQ(dropped.paths, expected) << name;
        EXPECT_EQ(dropped.left_out, files - kept) << name;
    }
    // Once one is left out, a later small one is left out too: the first ones, in order.
    const std::string big(kMaxDroppedBytes, 'b');
    // The middle path is kMaxDroppedBytes + 1 bytes with its slash, so it cannot fit after "/a".
    // "/c" would fit, but it is left out too, so the kept paths are always a prefix of the list
    // and left_out is 2.
    const auto dropped = read_dropped_uri_list("file:///a\r\nfile:///" + big + "\r\nfile:///c\r\n");
    EXPECT_EQ(dropped.paths, Paths{"/a"});
    EXPECT_EQ(dropped.left_out, 2u);
}

TEST(FileDrop, AListOverItsBoundIsNotRead) {
    std::string list = "file:///a\r\n";
    // The first line is followed by '#' padding up to exactly kMaxUriListBytes. The padding forms
    // a comment line without a line end, so only "/a" is read at the bound.
    list.resize(kMaxUriListBytes, '#');
    EXPECT_EQ(read_dropped_uri_list(list).paths, Paths{"/a"}) << "at the bound";
    // One byte past the bound refuses the whole list: even the valid "/a" at its start is not
    // returned.
    list.push_back('#');
    const auto dropped = read_dropped_uri_list(list);
    EXPECT_TRUE(dropped.too_large);
    EXPECT_TRUE(dropped.paths.empty());
}

TEST(FileDrop, ThePayloadListsThePaths) {
    // The payload is an object with a single "paths" array in the given order. A newline inside a
    // name is carried as it is, and an empty input still gives an empty array.
    EXPECT_EQ(dropped_files_payload({"/a", "/b\nc"}), (Json{{"paths", {"/a", "/b\nc"}}}));
    EXPECT_EQ(dropped_files_payload({}).dump(), R"({"paths":[]})");
}

}  // namespace
}  // namespace kelvaris::shell
