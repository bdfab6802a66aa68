/*
 * Tests resolve_folders, which builds the program's folders from an application id and an
 * environment lookup, and protected_roots, which lists the folders that must not be locked, in
 * pairs. The environment is a map wrapped as a lookup function, so no real variables are read. XDG
 * base folders that are set and absolute are used as given; unset, empty or relative ones fall
 * back to folders under HOME.
 */
#include "app/folders.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

namespace kelvaris::app {
namespace {

namespace fs = std::filesystem;

// Wraps a fixed map as an Environment: the lambda owns the map and returns nullopt for any name
// not in it, standing in for an unset variable.
Environment environment(std::map<std::string, std::string> values) {
    return [values = std::move(values)](std::string_view name) -> std::optional<std::string> {
        const auto found = values.find(std::string(name));
        if (found == values.end()) return std::nullopt;
        return found->second;
    };
}

TEST(Folders, FollowTheXdgVariablesWithTheirDefaults) {
    const auto set = resolve_folders("org.example.app", environment({{"HOME", "/home/u"},
                                                                     {"XDG_DATA_HOME", "/xdg/data"},
                                                                     {"XDG_STATE_HOME", "/xdg/state"},
                                                                     {"XDG_CONFIG_HOME", "/xdg/config"},
                                                                     {"XDG_CACHE_HOME", "/xdg/cache"}}));
    ASSERT_TRUE(set);
    EXPECT_EQ(set->data, "/xdg/data/org.example.app");
    EXPECT_EQ(set->local, "/xdg/state/org.example.app");
    // safe sits under the state folder with a fixed name rather than the application id.
    EXPECT_EQ(set->safe, "/xdg/state/Kelvaris Safe");
    EXPECT_EQ(set->config, "/xdg/config/org.example.app");
    EXPECT_EQ(set->cache, "/xdg/cache/org.example.app");
    EXPECT_EQ(set->home, "/home/u");

    // Unset, empty or relative values are not base folders.
    const auto defaults =
        resolve_folders("org.example.app",
                        environment({{"HOME", "/home/u"}, {"XDG_DATA_HOME", ""}, {"XDG_STATE_HOME", "rel"}}));
    ASSERT_TRUE(defaults);
    EXPECT_EQ(defaults->data, "/home/u/.local/share/org.example.app");
    EXPECT_EQ(defaults->local, "/home/u/.local/state/org.example.app");
    EXPECT_EQ(defaults->safe, "/home/u/.local/state/Kelvaris Safe");
    EXPECT_EQ(defaults->config, "/home/u/.config/org.example.app");
    EXPECT_EQ(defaults->cache, "/home/u/.cache/org.example.app");
}

TEST(Folders, TheProtectedRootsComeTwiceEachAndCoverTheSystemAndTheProgram) {
    const auto set = resolve_folders("org.example.app", environment({{"HOME", "/home/u"}}));
    ASSERT_TRUE(set);
    // The program path names a file; the roots are expected to hold its folder, /opt/kelvaris/bin.
    const auto roots = protected_roots(*set, fs::path("/opt/kelvaris/bin/kelvaris"));
    ASSERT_EQ(roots.size() % 2, 0u);
    std::vector<fs::path> unchanged;
    // Odd indices hold each root as given; the even index before each holds its canonical form.
    for (std::size_t i = 1; i < roots.size(); i += 2) unchanged.push_back(roots[i]);
    for (const fs::path expected :
         {"/", "/usr", "/etc", "/var", "/root", "/proc", "/home/u/.local/share/org.example.app",
          "/home/u/.local/state/Kelvaris Safe", "/opt/kelvaris/bin"}) {
        EXPECT_NE(std::find(unchanged.begin(), unchanged.end(), expected), unchanged.end()) << expected;
    }
    // /lib is expected only on systems where it exists.
    if (fs::exists("/lib")) {
        EXPECT_NE(std::find(unchanged.begin(), unchanged.end(), "/lib"), unchanged.end());
    }
    // Each entry is preceded by its canonical form; a folder that does not exist keeps its text.
    const auto data = std::find(roots.begin(), roots.end(), fs::path("/home/u/.local/share/org.example.app"));
    ASSERT_NE(data, roots.end());
    // The two entries of this pair must match, because a folder that does not exist keeps its text
    // as its canonical form.
    EXPECT_EQ(*(data + 1), *data);

    // home_folders gives exactly two entries for this set.
    EXPECT_EQ(home_folders(*set).size(), 2u);
}

}  // namespace
}  // namespace kelvaris::app
