// The index's JSON: the writer's exact text and every reading rule, one row each.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <string_view>

#include "safe/index.hpp"

namespace kelvaris::safe {
namespace {

// Copies the secret bytes into an ordinary string so gtest can compare and print them; the copy
// goes by size, not by a terminator, so every byte is kept.
std::string plain(const crypto::SecretString& text) {
    return {text.data(), text.size()};
}

std::string written(const core::Index& index) {
    return plain(write_index_json(index));
}

// Fills every optional field at least once, on the second item, the second file and the second
// login. The exact-text test thus sees each such key both written and left out, and the round trip
// checks every field.
core::Index sample_index() {
    core::Index index;
    core::Item photo{
        "i-0011223344556677", "Beach \"2019\"\n", core::EntryKind::file, 1700000000000, {}, false, {}};
    photo.files.push_back(
        {"f-0011223344556677", "Beach.jpg", 1234, "0a1b", core::Media::photo, {}, {}, false});
    core::Item folder{"i-8899aabbccddeeff",         "Urlaub \xC3\xBC", core::EntryKind::folder, 1, {}, true,
                      core::Left{3, "/home/u/Trip"}};
    folder.files.push_back(
        {"f-1", "2019/a.mov", 0, "b1", core::Media::video, "/home/u/Trip/2019/a.mov", "b2", true});
    index.items = {photo, folder};
    core::Login login;
    login.id = "l1";
    login.title = "Mail";
    login.url = "https://mail.example";
    login.username = crypto::SecretString("me");
    login.password = crypto::SecretString("p\\w\x01");
    // An empty text is still written, as "notes":"", so empty texts are not left out.
    login.notes = crypto::SecretString("");
    login.updated = 5;
    // This copy differs only in totp_secret, so the expected text shows the absent secret as null
    // and the present one as a string.
    core::Login with_totp = login;
    with_totp.totp_secret = crypto::SecretString("JBSWY3DP");
    index.logins = {login, with_totp};
    // An empty index writes no interrupted or damaged key, so setting both here puts them into the
    // expected text.
    index.interrupted = {{"Trip", 3, "/home/u/Trip"}};
    index.damaged = {"a.mov"};
    return index;
}

// Compact means no white space at all, and each record's keys follow a fixed order. When they hold
// their default, movingFrom, rotatingTo and damaged are left out of a file, left is left out of an
// item, and interrupted and damaged are left out of the index. recovered and totpSecret are always
// written.
TEST(IndexJson, WritesCompactTextInTableOrderLeavingOutWhatTheFormatSays) {
    core::Index empty;
    // An empty index still carries version, items and logins.
    EXPECT_EQ(written(empty), R"({"version":1,"items":[],"logins":[]})");

    EXPECT_EQ(
        written(sample_index()),
        R"({"version":1,"items":[)"
        R"({"id":"i-0011223344556677","name":"Beach \"2019\"\n","kind":"file","addedAt":1700000000000,)"
        R"("files":[{"id":"f-0011223344556677","rel":"Beach.jpg","size":1234,"blob":"0a1b","media":"photo"}],)"
        R"("recovered":false},)"
        R"({"id":"i-8899aabbccddeeff","name":"Urlaub )"
        "\xC3\xBC"
        R"(","kind":"folder","addedAt":1,)"
        R"("files":[{"id":"f-1","rel":"2019/a.mov","size":0,"blob":"b1","media":"video",)"
        R"("movingFrom":"/home/u/Trip/2019/a.mov","rotatingTo":"b2","damaged":true}],)"
        R"("recovered":true,"left":{"files":3,"from":"/home/u/Trip"}}],)"
        R"("logins":[{"id":"l1","title":"Mail","url":"https://mail.example","username":"me",)"
        R"("password":"p\\w\u0001","notes":"","totpSecret":null,"updated":5},)"
        R"({"id":"l1","title":"Mail","url":"https://mail.example","username":"me",)"
        R"("password":"p\\w\u0001","notes":"","totpSecret":"JBSWY3DP","updated":5}],)"
        R"("interrupted":[{"name":"Trip","left":3,"from":"/home/u/Trip"}],"damaged":["a.mov"]})");
}

// Comparing the whole Index after a write and a read covers every field, including the escaped
// texts and the optional values that the writer sometimes omits.
TEST(IndexJson, RoundTripsEveryField) {
    const core::Index index = sample_index();
    const auto parsed = parse_index_json(written(index));
    ASSERT_TRUE(parsed) << parsed.error();
    EXPECT_EQ(*parsed, index);
}

// Byte 0xFF never occurs in valid UTF-8, so the writer throws instead of producing text; an
// exception of any other type escapes the try and fails the test.
TEST(IndexJson, TextThatIsNotUtf8IsASerialiserFault) {
    core::Index index;
    index.damaged = {"bad \xFF name"};
    try {
        (void)write_index_json(index);
        ADD_FAILURE() << "written";
    } catch (const IndexWriteError& error) {
        EXPECT_STREQ(error.what(), "a text of the index is not valid UTF-8");
    }
}

// The shared writers append a key and its value with no separator, so the caller adds the commas.
// Given nullopt, write_left_field writes "left":null, whereas the item text above omits the key.
// An empty interrupted list is written as [], though the index writer skips it for an empty index.
TEST(IndexJson, SharedFieldWritersUseTheIndexShapes) {
    crypto::SecretString out;
    write_left_field(out, std::nullopt);
    out.push_back(',');
    write_left_field(out, core::Left{2, "x"});
    out.push_back(',');
    write_media_field(out, core::Media::other);
    out.push_back(',');
    write_interrupted_field(out, {});
    EXPECT_EQ(plain(out), R"("left":null,"left":{"files":2,"from":"x"},"media":"other","interrupted":[])");
}

// These are the fields an item needs apart from files, and a file needs apart from media, without
// braces. Rows can then add those two and any others; rows below show that leaving either out
// fails.
const std::string kItem = R"("id":"i-1","name":"n","kind":"file","addedAt":1)";
const std::string kFile = R"("id":"f-1","rel":"r","size":2,"blob":"b")";

// Wraps one item record in an index object; with_file wraps one file record in an item built from
// kItem.
std::string with_item(const std::string& item) {
    return R"({"items":[)" + item + "]}";
}
std::string with_file(const std::string& file) {
    return with_item("{" + kItem + R"(,"files":[)" + file + "]}");
}

// One reading rule: the text, whether it must parse, and for parsing rows an optional check of the
// result, left empty for rows that only test acceptance.
struct ReadRow {
    const char* rule;
    std::string text;
    bool reads;
    std::function<void(const core::Index&)> check = {};
};

class IndexReadingRules : public ::testing::TestWithParam<ReadRow> {};

TEST_P(IndexReadingRules, ReadOrRefuse) {
    const ReadRow& row = GetParam();
    const auto parsed = parse_index_json(row.text);
    // A wrong outcome stops the row and prints the text and, for a refusal, its message.
    ASSERT_EQ(parsed.has_value(), row.reads) << row.text << "\n" << (parsed ? "" : parsed.error());
    if (parsed && row.check) row.check(*parsed);
    if (!parsed) {
        // Every refusal must carry a message, so an empty one counts as a failure.
        EXPECT_FALSE(parsed.error().empty());
    }
}

// at() throws when the first item or file is missing, so a check on a row that parsed to less
// fails on the exception rather than reading past the end.
const core::FileRec& first_file(const core::Index& index) {
    return index.items.at(0).files.at(0);
}

// Rows are named by position because rule texts hold spaces and punctuation that gtest test names
// cannot contain; inserting a row renumbers every row after it.
INSTANTIATE_TEST_SUITE_P(
    Rows, IndexReadingRules,
    ::testing::Values(
        ReadRow{"missing index fields take defaults", "{}", true,
                [](const core::Index& index) {
                    // A missing version reads as 0, while the default-built Index in the writing
                    // test is written with version 1.
                    EXPECT_EQ(index.version, 0u);
                    EXPECT_TRUE(index.items.empty() && index.logins.empty() && index.interrupted.empty() &&
                                index.damaged.empty());
                }},
        ReadRow{"keys in any order; unknown keys skipped whatever their value",
                R"({"logins":[],"extra":{"a":[1,{"b":null}],"c":-1.5},"version":3,"items":[]})", true,
                [](const core::Index& index) { EXPECT_EQ(index.version, 3u); }},
        ReadRow{"a key twice fails", R"({"version":1,"version":1})", false},
        ReadRow{"a key twice in a nested record fails",
                with_file("{" + kFile + R"(,"media":"other","rel":"x"})"), false},
        ReadRow{"array form of the index", R"([7,[],[],[{"name":"n","left":1,"from":"f"}],["d"]])", true,
                [](const core::Index& index) {
                    // The index array is positional: version, items, logins, interrupted, damaged.
                    // Here that is 7, two empty lists, one interrupted entry in object form and
                    // one damaged name.
                    EXPECT_EQ(index.version, 7u);
                    EXPECT_EQ(index.interrupted.at(0), (core::Interrupted{"n", 1, "f"}));
                    EXPECT_EQ(index.damaged, std::vector<std::string>{"d"});
                }},
        ReadRow{"an empty array is an index of defaults", "[]", true,
                [](const core::Index& index) { EXPECT_EQ(index.version, 0u); }},
        ReadRow{"an index array with too many values fails", "[1,[],[],[],[],0]", false},
        ReadRow{"item array may end after files", with_item(R"(["i-1","n","folder",5,[]])"), true,
                [](const core::Index& index) {
                    // The item array order is id, name, kind, addedAt, files, recovered, left.
                    // Stopping after files leaves recovered false and left absent; the next row
                    // shows that four values are too few.
                    const core::Item& item = index.items.at(0);
                    EXPECT_EQ(item.kind, core::EntryKind::folder);
                    EXPECT_EQ(item.added_at, 5u);
                    EXPECT_FALSE(item.recovered);
                    EXPECT_FALSE(item.left);
                }},
        ReadRow{"item array ending before files fails", with_item(R"(["i-1","n","file",5])"), false},
        ReadRow{"item array with every value", with_item(R"(["i-1","n","file",5,[],true,[2,"/x"]])"), true,
                [](const core::Index& index) {
                    // left in array form is [files, from], so [2,"/x"] reads as 2 files from /x;
                    // the row with eight values shows that seven is the most an item array holds.
                    EXPECT_TRUE(index.items.at(0).recovered);
                    EXPECT_EQ(index.items.at(0).left, (core::Left{2, "/x"}));
                }},
        ReadRow{"item array with more values than fields fails",
                with_item(R"(["i-1","n","file",5,[],true,null,1])"), false},
        ReadRow{"file array may end after media", with_file(R"(["f-1","r",2,"b","photo"])"), true,
                [](const core::Index& index) { EXPECT_EQ(first_file(index).media, core::Media::photo); }},
        ReadRow{"file array ending before media fails", with_file(R"(["f-1","r",2,"b"])"), false},
        ReadRow{"left array must be complete", with_item("{" + kItem + R"(,"files":[],"left":[2]})"), false},
        ReadRow{"interrupted array must be complete", R"({"interrupted":[["n",1]]})", false},
        ReadRow{"login array may end anywhere", R"({"logins":[["l"]]})", true,
                [](const core::Index& index) { EXPECT_EQ(index.logins.at(0).id, "l"); }},
        ReadRow{"a login with only an id reads with defaults", R"({"logins":[{"id":"l"}]})", true,
                [](const core::Index& index) {
                    // Every login field but id may be missing: the texts read empty, the TOTP
                    // secret absent and updated 0.
                    const core::Login& login = index.logins.at(0);
                    EXPECT_EQ(login.id, "l");
                    EXPECT_TRUE(login.title.empty() && login.url.empty() && login.username.empty() &&
                                login.password.empty() && login.notes.empty());
                    EXPECT_FALSE(login.totp_secret);
                    EXPECT_EQ(login.updated, 0u);
                }},
        ReadRow{"an item without recovered reads false", with_item("{" + kItem + R"(,"files":[]})"), true,
                [](const core::Index& index) { EXPECT_FALSE(index.items.at(0).recovered); }},
        ReadRow{"an item without name fails",
                with_item(R"({"id":"i-1","kind":"file","addedAt":1,"files":[]})"), false},
        ReadRow{"an item without files fails", with_item("{" + kItem + "}"), false},
        ReadRow{"a file without media fails", with_file("{" + kFile + "}"), false},
        ReadRow{"left without from fails", with_item("{" + kItem + R"(,"files":[],"left":{"files":1}})"),
                false},
        ReadRow{"interrupted without from fails", R"({"interrupted":[{"name":"n","left":1}]})", false},
        ReadRow{
            "null reads as absent for left, movingFrom, rotatingTo and totpSecret",
            R"({"items":[{)" + kItem + R"(,"left":null,"files":[{)" + kFile +
                R"(,"media":"other","movingFrom":null,"rotatingTo":null}]}],"logins":[{"totpSecret":null}]})",
            true,
            [](const core::Index& index) {
                // Only these optional fields take null as absent; the next rows show that null is
                // refused for a required text, a bool and a list.
                EXPECT_FALSE(index.items.at(0).left);
                EXPECT_FALSE(first_file(index).moving_from);
                EXPECT_FALSE(first_file(index).rotating_to);
                EXPECT_FALSE(index.logins.at(0).totp_secret);
            }},
        ReadRow{"null is no text elsewhere",
                with_item(R"({"id":"i-1","name":null,"kind":"file","addedAt":1,"files":[]})"), false},
        ReadRow{"null is no bool", with_item("{" + kItem + R"(,"files":[],"recovered":null})"), false},
        ReadRow{"null is no list", R"({"items":null})", false},
        ReadRow{"damaged false reads like no damaged",
                with_file("{" + kFile + R"(,"media":"other","damaged":false})"), true,
                [](const core::Index& index) { EXPECT_FALSE(first_file(index).damaged); }},
        ReadRow{"the largest u64 fits",
                with_file("{" + kFile.substr(0, kFile.find("\"size\"")) +
                          R"("size":18446744073709551615,"blob":"b","media":"other"})"),
                true,
                [](const core::Index& index) { EXPECT_EQ(first_file(index).size, 18446744073709551615u); }},
        ReadRow{"a u64 too large fails",
                with_file(R"({"id":"f","rel":"r","size":18446744073709551616,"blob":"b","media":"other"})"),
                false},
        ReadRow{"the largest u32 version fits", R"({"version":4294967295})", true,
                [](const core::Index& index) { EXPECT_EQ(index.version, 4294967295u); }},
        ReadRow{"a version beyond u32 fails", R"({"version":4294967296})", false},
        ReadRow{"a negative number fails", R"({"version":-1})", false},
        ReadRow{"a fraction fails", R"({"logins":[{"updated":1.5}]})", false},
        ReadRow{"a number with a fraction part fails", R"({"version":1.0})", false},
        ReadRow{"an exponent fails", R"({"version":1e2})", false},
        ReadRow{"a number as text fails", R"({"version":"1"})", false},
        ReadRow{"kind with a capital letter fails",
                with_item(R"({"id":"i","name":"n","kind":"File","addedAt":1,"files":[]})"), false},
        ReadRow{"kind as an object with the word and null",
                with_item(R"({"id":"i","name":"n","kind":{"folder":null},"addedAt":1,"files":[]})"), true,
                [](const core::Index& index) { EXPECT_EQ(index.items.at(0).kind, core::EntryKind::folder); }},
        ReadRow{"media as an object with the word and null",
                with_file("{" + kFile + R"(,"media":{"video":null}})"), true,
                [](const core::Index& index) { EXPECT_EQ(first_file(index).media, core::Media::video); }},
        ReadRow{"media object with a value that is not null fails",
                with_file("{" + kFile + R"(,"media":{"video":1}})"), false},
        ReadRow{"media object with two keys fails",
                with_file("{" + kFile + R"(,"media":{"video":null,"photo":null}})"), false},
        ReadRow{"an unknown media word fails", with_file("{" + kFile + R"(,"media":"audio"})"), false},
        ReadRow{"a list that is an object fails", R"({"items":{}})", false},
        ReadRow{"a text that is a number fails", R"({"damaged":[1]})", false},
        ReadRow{"a record that is neither object nor array fails", R"({"items":["x"]})", false},
        ReadRow{"the whole text a string fails", R"("index")", false},
        ReadRow{"whitespace after the record is fine", "{} \t\r\n", true},
        ReadRow{"anything else after the record fails", "{}x", false},
        ReadRow{"a second record after the first fails", "{}{}", false},
        ReadRow{"an empty text fails", "", false}),
    [](const ::testing::TestParamInfo<ReadRow>& row) { return "row" + std::to_string(row.index); });

// A refusal names the fault and a path into the record: items[0].kind for a field, and
// items[0].files[0] for a whole record.
TEST(IndexJson, RefusalNamesTheFaultAndWhereItLies) {
    const auto bad_kind =
        parse_index_json(with_item(R"({"id":"i","name":"n","kind":"File","addedAt":1,"files":[]})"));
    ASSERT_FALSE(bad_kind);
    EXPECT_EQ(bad_kind.error(), R"(a value that is not "file" or "folder" at items[0].kind)");

    const auto missing = parse_index_json(with_file(R"(["f-1","r",2,"b"])"));
    ASSERT_FALSE(missing);
    // A file array needs at least five values, up to and including media.
    EXPECT_EQ(missing.error(), "a file record array with fewer than 5 values at items[0].files[0]");

    const auto syntax = parse_index_json("{\"items\":[}");
    ASSERT_FALSE(syntax);
    // Byte offsets count from 1: in {"items":[} the closing brace is at index 10, the eleventh
    // byte, where a value was expected.
    EXPECT_EQ(syntax.error(), "invalid JSON at byte 11");
}

// The input carries version 7, a false damaged and an unknown future key. The written text keeps 7
// and drops the other two, since skipped keys are not kept and a false damaged is not written.
TEST(IndexJson, WritesBackVersionAndDropsWhatItSkipped) {
    const auto parsed =
        parse_index_json(with_file("{" + kFile + R"(,"media":"other","damaged":false,"future":1})")
                             .insert(1, R"("version":7,)"));
    ASSERT_TRUE(parsed) << parsed.error();
    EXPECT_EQ(written(*parsed),
              R"({"version":7,"items":[{"id":"i-1","name":"n","kind":"file","addedAt":1,"files":[)"
              R"({"id":"f-1","rel":"r","size":2,"blob":"b","media":"other"}],"recovered":false}],)"
              R"("logins":[]})");
}

}  // namespace
}  // namespace kelvaris::safe
