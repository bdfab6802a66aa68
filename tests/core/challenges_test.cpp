// The challenge map: one pending challenge per kind (per app), fresh ids, look-up and removal.
#include "core/challenges.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>

namespace kelvaris::core {
namespace {

using Type = ChallengeKind::Type;

TEST(Challenges, AnEqualKindReusesThePendingChallenge) {
    const struct Case {
        const char* what;
        ChallengeKind first;
        ChallengeKind second;
        bool same;
    } cases[] = {
        {"main twice", {Type::main, "", ""}, {Type::main, "", ""}, true},
        {"quit twice", {Type::quit, "", ""}, {Type::quit, "", ""}, true},
        {"main and quit", {Type::main, "", ""}, {Type::quit, "", ""}, false},
        {"wake and pause", {Type::wake, "", ""}, {Type::pause, "", ""}, false},
        {"one app, one name", ChallengeKind::app("r1", "Mail"), ChallengeKind::app("r1", "Mail"), true},
        {"one rule, two names", ChallengeKind::app("r1", "Mail"), ChallengeKind::app("r1", "Post"), false},
        {"two rules, one name", ChallengeKind::app("r1", "Mail"), ChallengeKind::app("r2", "Mail"), false},
    };
    for (const Case& c : cases) {
        ChallengeMap map;
        const std::string first = open_challenge(map, c.first);
        const std::string second = open_challenge(map, c.second);
        EXPECT_EQ(first == second, c.same) << c.what;
        EXPECT_EQ(map.size(), c.same ? 1u : 2u) << c.what;
        EXPECT_EQ(map.at(second).kind, c.second) << c.what;
    }
}

// Twenty distinct app kinds must give twenty distinct ids, each "ch-" followed by 24 lowercase hex
// digits. Each new challenge starts with no failures and neither flag set.
TEST(Challenges, NewChallengesHaveFreshWellFormedIdsAndStartClean) {
    ChallengeMap map;
    std::set<std::string> ids;
    for (int i = 0; i < 20; ++i)
        ids.insert(open_challenge(map, ChallengeKind::app("r" + std::to_string(i), "A")));
    EXPECT_EQ(ids.size(), 20u);
    const std::regex form("ch-[0-9a-f]{24}");
    for (const std::string& id : ids) {
        EXPECT_TRUE(std::regex_match(id, form)) << id;
        const Challenge& challenge = map.at(id);
        EXPECT_EQ(challenge.id, id);
        EXPECT_EQ(challenge.failures, 0u);
        EXPECT_FALSE(challenge.photo_requested);
        EXPECT_FALSE(challenge.intruder);
    }
}

// remove_challenge hands back the removed challenge with its state (3 failures here). A second
// removal gives nothing. Opening the same kind again gives a new id with failures back at 0.
TEST(Challenges, RemovalEndsTheChallengeAndTheNextOpeningMakesANewOne) {
    ChallengeMap map;
    const std::string main = open_challenge(map, {});
    map.at(main).failures = 3;
    EXPECT_EQ(find_challenge(map, {}), main);
    EXPECT_EQ(challenge_by_id(map, main)->failures, 3u);

    const auto removed = remove_challenge(map, main);
    ASSERT_TRUE(removed);
    EXPECT_EQ(removed->failures, 3u);
    EXPECT_FALSE(remove_challenge(map, main));
    EXPECT_FALSE(challenge_by_id(map, main));
    EXPECT_FALSE(find_challenge(map, {}));

    const std::string again = open_challenge(map, {});
    EXPECT_NE(again, main);
    EXPECT_EQ(map.at(again).failures, 0u);
}

// Look-up is exact: empty strings, prefixes, case changes, the real id less its last character,
// and a well-formed id never issued all find nothing. Failed removals leave the map's single entry
// in place.
TEST(Challenges, UnknownIdsFindNothing) {
    ChallengeMap map;
    const std::string id = open_challenge(map, {});
    for (const char* unknown : {"", "ch-", "CH-", "main", "ch-000000000000000000000000"}) {
        EXPECT_FALSE(challenge_by_id(map, unknown)) << unknown;
        EXPECT_FALSE(remove_challenge(map, unknown)) << unknown;
    }
    EXPECT_FALSE(challenge_by_id(map, id.substr(0, id.size() - 1)));
    EXPECT_EQ(map.size(), 1u);
}

}  // namespace
}  // namespace kelvaris::core
