/*
 * Tests the settings record. serialize_settings writes one compact JSON line and
 * settings_file_text writes an indented file, and read_settings_text reads both back. The reader
 * refuses the whole record on any duplicate key, wrong type or out-of-range number, but it does
 * not clamp values. normalize_settings clamps and cleans a record, and apply_method_availability
 * normalises before adjusting methods. save_settings and load_settings handle the file on disk:
 * loading falls back to the defaults, and a refused or unreadable file is renamed aside under a
 * numbered suffix and reported on stderr.
 */
#include "core/settings.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <limits>
#include <string>

#include "support/temp_dir.hpp"

namespace kelvaris::core {

// Failures show the record as the page would see it.
void PrintTo(const Settings& settings, std::ostream* out) {
    *out << serialize_settings(settings);
}

namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::write_file;
using testing::write_sparse_file;

// Arguments run id, path, name, enabled, while AppRule takes id, name, path, enabled, so the
// helper reorders them.
AppRule rule(std::string id, std::string path, std::string name = "App", bool enabled = true) {
    return AppRule{std::move(id), std::move(name), std::move(path), enabled};
}

// The ids app-0, app-1 and so on are all distinct, so only the count limit can drop any of these
// rules.
std::vector<AppRule> numbered_rules(std::size_t count) {
    std::vector<AppRule> rules;
    for (std::size_t i = 0; i < count; ++i) rules.push_back(rule("app-" + std::to_string(i), "/usr/bin/x"));
    return rules;
}

// The file form uses a two-space indent, keys in the record's fixed order, deeper indents for
// nested objects and no newline after the closing brace.
const char* const kDefaultFile =
    "{\n"
    "  \"faceRules\": 2,\n"
    "  \"faceThreshold\": 0.72,\n"
    "  \"requiredFrames\": 4,\n"
    "  \"liveness\": \"standard\",\n"
    "  \"methods\": {\n"
    "    \"face\": true,\n"
    "    \"os\": true,\n"
    "    \"pin\": true\n"
    "  },\n"
    "  \"lockOnWake\": true,\n"
    "  \"lockAtLogin\": true,\n"
    "  \"startAtLogin\": true,\n"
    "  \"apps\": [],\n"
    "  \"idleMinutes\": 5,\n"
    "  \"intruderPhoto\": true,\n"
    "  \"walkAway\": false,\n"
    "  \"walkAwaySeconds\": 10,\n"
    "  \"contextMenu\": false\n"
    "}";

TEST(Settings, TheDefaultFileHasExactlyThisForm) {
    // Writing the defaults must give this text byte for byte, and reading it back must give the
    // defaults, faceRules 2 included.
    EXPECT_EQ(settings_file_text(Settings{}), kDefaultFile);
    auto read = read_settings_text(kDefaultFile);
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(*read, Settings{});
}

TEST(Settings, WritesAppRulesInBothForms) {
    Settings s;
    s.liveness = Liveness::strict;
    // Quotes inside the path test escaping in both forms, and strict liveness and a disabled rule
    // test values that are not defaults.
    s.apps = {rule("app-1", "/opt/Chat \"beta\"/chat", "Chat", false)};
    EXPECT_EQ(serialize_settings(s),
              R"({"faceRules":2,"faceThreshold":0.72,"requiredFrames":4,"liveness":"strict",)"
              R"("methods":{"face":true,"os":true,"pin":true},"lockOnWake":true,"lockAtLogin":true,)"
              R"("startAtLogin":true,"apps":[{"id":"app-1","name":"Chat","path":"/opt/Chat \"beta\"/chat",)"
              R"("enabled":false}],"idleMinutes":5,"intruderPhoto":true,"walkAway":false,)"
              R"("walkAwaySeconds":10,"contextMenu":false})");
    // The pretty form puts each app rule on its own lines, one level deeper than the array, with
    // the same escaped path.
    const std::string pretty = settings_file_text(s);
    EXPECT_NE(pretty.find("  \"apps\": [\n"
                          "    {\n"
                          "      \"id\": \"app-1\",\n"
                          "      \"name\": \"Chat\",\n"
                          "      \"path\": \"/opt/Chat \\\"beta\\\"/chat\",\n"
                          "      \"enabled\": false\n"
                          "    }\n"
                          "  ],\n"),
              std::string::npos)
        << pretty;
}

TEST(Settings, RoundTripsThroughBothForms) {
    Settings s;
    // Reading does not normalise, so values far outside the clamping ranges must survive:
    // faceRules 7, the largest 64-bit frame count and the largest 32-bit idle time.
    s.face_rules = 7;
    s.required_frames = std::numeric_limits<std::uint64_t>::max();
    s.methods = {false, true, false};
    s.lock_on_wake = false;
    // The name mixes non-ASCII letters, an emoji outside the basic plane, a backslash, quotes and
    // a newline, and the second rule keeps an empty name and a path with spaces around it.
    s.apps = {rule("app-1", "/usr/bin/a", "Ä \u00e9\U0001F600 \\ \"q\"\n"),
              rule("app-2", "  /b  ", "", false)};
    s.idle_minutes = std::numeric_limits<std::uint32_t>::max();
    s.walk_away = true;
    s.walk_away_seconds = 0;
    s.context_menu = true;
    // Floats must come back bit for bit from their shortest form.
    for (float threshold : {0.72f, 0.6f, 0.85f, 0.1f, 1e-7f, 3.4e38f, std::nextafter(0.72f, 1.0f), 1.0f}) {
        s.face_threshold = threshold;
        // Every other field stays fixed while the threshold varies, so a mismatch points at the
        // float text.
        for (const std::string& text : {serialize_settings(s), settings_file_text(s)}) {
            auto read = read_settings_text(text);
            ASSERT_TRUE(read) << read.error();
            EXPECT_EQ(*read, s) << text;
        }
    }
    // The loop ends on 1.0f, which the shortest form writes as a bare 1 followed by the next key's
    // comma.
    EXPECT_NE(serialize_settings(s).find("\"faceThreshold\":1,"), std::string::npos);
}

TEST(Settings, ReadsAcceptedRecords) {
    struct Case {
        const char* text;
        std::function<void(Settings&)> expect;  // applied to the defaults with faceRules 0
    };
    // Unknown keys with any valid JSON under them are ignored. Thresholds accept exponents and
    // negatives, and 1e39, beyond float range, reads as infinity.
    const Case cases[] = {
        {"{}", [](Settings&) {}},
        {R"({"faceRules":2,"unknown":{"x":[1,2]}})", [](Settings& s) { s.face_rules = 2; }},
        {R"({"faceThreshold":1})", [](Settings& s) { s.face_threshold = 1.0f; }},
        {R"({"faceThreshold":-0.5})", [](Settings& s) { s.face_threshold = -0.5f; }},
        {R"({"faceThreshold":8e-1})", [](Settings& s) { s.face_threshold = 0.8f; }},
        {R"({"faceThreshold":1e39})",
         [](Settings& s) { s.face_threshold = std::numeric_limits<float>::infinity(); }},
        {R"({"requiredFrames":18446744073709551615,"idleMinutes":4294967295,"walkAwaySeconds":0})",
         [](Settings& s) {
             s.required_frames = std::numeric_limits<std::uint64_t>::max();
             s.idle_minutes = std::numeric_limits<std::uint32_t>::max();
             s.walk_away_seconds = 0;
         }},
        {R"({"liveness":"strict"})", [](Settings& s) { s.liveness = Liveness::strict; }},
        {R"({"methods":{"face":false}})", [](Settings& s) { s.methods.face = false; }},
        {R"({"apps":[{"id":"a","name":"n","path":"p"},{"id":"b","name":"m","path":"q","enabled":false}]})",
         [](Settings& s) {
             s.apps = {rule("a", "p", "n"), rule("b", "q", "m", false)};
         }},
    };
    for (const Case& c : cases) {
        Settings expected;
        // A record without faceRules reads with faceRules 0, whereas every other absent key keeps
        // its default.
        expected.face_rules = 0;
        c.expect(expected);
        auto read = read_settings_text(c.text);
        ASSERT_TRUE(read) << c.text << ": " << read.error();
        EXPECT_EQ(*read, expected) << c.text;
    }
}

TEST(Settings, RefusesTheWholeRecordOnOneProblem) {
    // Unlike the threshold, whole-number fields refuse any sign, fraction or exponent even when
    // the value is whole, as 4.0 and 1e1 show. faceRules and idleMinutes stop at 4294967295 and
    // requiredFrames at the 64-bit maximum. Liveness names are case-sensitive, and enabled may be
    // absent but not null.
    const char* const cases[] = {
        // a key given twice, at the top or inside an app rule
        R"({"lockOnWake":true,"lockOnWake":true})",
        R"({"apps":[{"id":"a","id":"b","name":"n","path":"p"}]})",
        // not an object, not JSON
        "[]",
        "{\"faceRules\":",
        // wrong types
        R"({"faceRules":"2"})",
        R"({"lockOnWake":1})",
        R"({"faceThreshold":null})",
        R"({"faceThreshold":"0.7"})",
        R"({"requiredFrames":null})",
        R"({"methods":[true,true,true]})",
        R"({"methods":{"pin":"yes"}})",
        R"({"apps":{}})",
        R"({"apps":[1]})",
        R"({"apps":[{"id":1,"name":"n","path":"p"}]})",
        R"({"apps":[{"id":"a","name":"n","path":"p","enabled":null}]})",
        // negative, fraction, exponent, out of range for whole numbers
        R"({"requiredFrames":-1})",
        R"({"idleMinutes":4.0})",
        R"({"walkAwaySeconds":1e1})",
        R"({"idleMinutes":4294967296})",
        R"({"faceRules":4294967296})",
        R"({"requiredFrames":18446744073709551616})",
        // liveness
        R"({"liveness":"paranoid"})",
        R"({"liveness":"Strict"})",
        R"({"liveness":1})",
        // app rules without id, name or path
        R"({"apps":[{"name":"n","path":"p"}]})",
        R"({"apps":[{"id":"a","path":"p"}]})",
        R"({"apps":[{"id":"a","name":"n"}]})",
    };
    for (const char* text : cases) {
        auto read = read_settings_text(text);
        // Only the presence of a message is checked, not its wording.
        ASSERT_FALSE(read) << text;
        EXPECT_FALSE(read.error().empty()) << text;
    }
}

TEST(Settings, Normalises) {
    struct Case {
        const char* name;
        std::function<void(Settings&)> input;
        std::function<void(Settings&)> expect;  // applied to the defaults
    };
    const auto same = [](Settings&) {};
    // faceRules becomes 2 whatever it was. The threshold is clamped to 0.60..0.85, and an infinite
    // or NaN threshold returns to 0.72. Frames are clamped to 3..12 and walk-away seconds to
    // 5..300. Idle minutes are capped at 1440, and 0 is kept.
    const Case cases[] = {
        {"faceRules forced", [](Settings& s) { s.face_rules = 7; }, same},
        {"faceRules 0", [](Settings& s) { s.face_rules = 0; }, same},
        {"threshold low", [](Settings& s) { s.face_threshold = 0.5f; },
         [](Settings& s) { s.face_threshold = 0.60f; }},
        {"threshold high", [](Settings& s) { s.face_threshold = 0.9f; },
         [](Settings& s) { s.face_threshold = 0.85f; }},
        {"threshold kept", [](Settings& s) { s.face_threshold = 0.8f; },
         [](Settings& s) { s.face_threshold = 0.8f; }},
        {"threshold infinite", [](Settings& s) { s.face_threshold = std::numeric_limits<float>::infinity(); },
         same},
        {"threshold NaN", [](Settings& s) { s.face_threshold = std::numeric_limits<float>::quiet_NaN(); },
         same},
        {"frames 0", [](Settings& s) { s.required_frames = 0; }, [](Settings& s) { s.required_frames = 3; }},
        {"frames 3", [](Settings& s) { s.required_frames = 3; }, [](Settings& s) { s.required_frames = 3; }},
        {"frames 13", [](Settings& s) { s.required_frames = 13; },
         [](Settings& s) { s.required_frames = 12; }},
        {"walk-away 0", [](Settings& s) { s.walk_away_seconds = 0; },
         [](Settings& s) { s.walk_away_seconds = 5; }},
        {"walk-away 5", [](Settings& s) { s.walk_away_seconds = 5; },
         [](Settings& s) { s.walk_away_seconds = 5; }},
        {"walk-away 301", [](Settings& s) { s.walk_away_seconds = 301; },
         [](Settings& s) { s.walk_away_seconds = 300; }},
        {"idle 1441", [](Settings& s) { s.idle_minutes = 1441; }, [](Settings& s) { s.idle_minutes = 1440; }},
        {"idle 0", [](Settings& s) { s.idle_minutes = 0; }, [](Settings& s) { s.idle_minutes = 0; }},
        {"no method left",
         [](Settings& s) {
             // Methods run face, os, pin; with all three off normalising switches pin on, while a
             // single method left on is kept as it is.
             s.methods = {false, false, false};
         },
         [](Settings& s) {
             s.methods = {false, false, true};
         }},
        {"one method is enough",
         [](Settings& s) {
             s.methods = {false, true, false};
         },
         [](Settings& s) {
             s.methods = {false, true, false};
         }},
        {"repeated id: first stays",
         [](Settings& s) {
             // Ids compare case-sensitively, so "A" stays while the second "a" goes; of a repeated
             // id the first rule is kept.
             s.apps = {rule("a", "/one"), rule("a", "/two"), rule("A", "/three")};
         },
         [](Settings& s) {
             s.apps = {rule("a", "/one"), rule("A", "/three")};
         }},
        {"blank path or id dropped",
         [](Settings& s) {
             // Tab, the no-break space and the ideographic space all count as blank, an empty id
             // drops its rule too, and a path with spaces around it is kept untrimmed.
             s.apps = {rule("a", "   "), rule("b", "\t\u00a0\u3000"), rule("", "/x"), rule("c", "  /x  ")};
         },
         [](Settings& s) { s.apps = {rule("c", "  /x  ")}; }},
        {"a dropped rule's id stays free",
         [](Settings& s) {
             // Blank rules are dropped before repeated ids are counted, so the later "a" with a
             // real path survives.
             s.apps = {rule("a", " "), rule("a", "/x")};
         },
         [](Settings& s) { s.apps = {rule("a", "/x")}; }},
        {"250 rules", [](Settings& s) { s.apps = numbered_rules(250); },
         [](Settings& s) { s.apps = numbered_rules(200); }},
        {"200 rules", [](Settings& s) { s.apps = numbered_rules(200); },
         [](Settings& s) { s.apps = numbered_rules(200); }},
    };
    // Both records start from the defaults; the list is capped at 200 rules keeping the first 200,
    // as the 250 and 200 cases show.
    for (const Case& c : cases) {
        Settings input;
        c.input(input);
        Settings expected;
        c.expect(expected);
        EXPECT_EQ(normalize_settings(input), expected) << c.name;
    }
}

TEST(Settings, AppliesMethodAvailability) {
    Settings s;
    s.methods = {true, true, false};
    s.walk_away = true;

    // With the first flag false, face is switched off and walk-away with it; pin is then switched
    // on when the second flag is also false, and left off when it is true.
    Settings no_hello = apply_method_availability(s, false, false);
    EXPECT_EQ(no_hello.methods, (Methods{false, true, true}));
    EXPECT_FALSE(no_hello.walk_away);

    Settings with_hello = apply_method_availability(s, false, true);
    EXPECT_EQ(with_hello.methods, (Methods{false, true, false}));

    // With the first flag true, face and walk-away stay on, and pin stays off although the second
    // flag is false.
    Settings enrolled = apply_method_availability(s, true, false);
    EXPECT_EQ(enrolled.methods, (Methods{true, true, false}));
    EXPECT_TRUE(enrolled.walk_away);

    s.face_rules = 0;  // it normalises first
    EXPECT_EQ(apply_method_availability(s, true, true).face_rules, 2u);
}

TEST(Settings, ComparesRecordsFieldByField) {
    // Two lists match only when they have the same count and every rule agrees in id, name, path
    // and enabled.
    EXPECT_TRUE(app_rules_equal({rule("a", "/x")}, {rule("a", "/x")}));
    EXPECT_FALSE(app_rules_equal({rule("a", "/x")}, {rule("a", "/x", "App", false)}));
    EXPECT_FALSE(app_rules_equal({rule("a", "/x")}, {rule("a", "/x", "Other")}));
    EXPECT_FALSE(app_rules_equal({rule("a", "/x")}, {}));
    Settings nan;
    nan.face_threshold = std::numeric_limits<float>::quiet_NaN();
    // The threshold is compared with float equality, so a record holding NaN is not equal even to
    // itself.
    EXPECT_FALSE(nan == nan);
}

class SettingsFileTest : public testing::TempDirTest {
  protected:
    const fs::path file_ = dir_ / "settings.json";
};

TEST_F(SettingsFileTest, SavesAndLoads) {
    Settings s;
    s.apps = {rule("app-1", "/usr/bin/chat")};
    s.idle_minutes = 30;
    ASSERT_TRUE(save_settings(s, file_));
    // The saved file holds exactly the pretty form; load_settings' second argument is the number a
    // set-aside copy would start from, as the refused-file test shows.
    EXPECT_EQ(read_file(file_), settings_file_text(s));
    EXPECT_EQ(load_settings(file_, 1), s);
}

TEST_F(SettingsFileTest, AFailedSaveKeepsTheOldFile) {
    fs::create_directory(dir_ / "blocked");
    write_file(file_, kDefaultFile);
    // A folder where the file should go: the rename fails.
    ASSERT_FALSE(save_settings(Settings{}, dir_ / "blocked"));
    // The save to the folder's path returns false, and the settings file beside it keeps its text.
    EXPECT_EQ(read_file(file_), kDefaultFile);
}

TEST_F(SettingsFileTest, AMissingFileGivesTheDefaultsQuietly) {
    ::testing::internal::CaptureStderr();
    // The defaults come back, nothing is printed and loading creates no file.
    EXPECT_EQ(load_settings(file_, 1), Settings{});
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_FALSE(fs::exists(file_));
}

TEST_F(SettingsFileTest, AFileFromBeforeTheFaceRulesGetsTheCurrentFaceNumbers) {
    // With no faceRules key this counts as an older file: its frames and threshold give way to the
    // current 4 and 0.72, faceRules becomes 2, and idleMinutes is kept.
    write_file(file_, R"({"requiredFrames":9,"faceThreshold":0.8,"idleMinutes":20})");
    Settings migrated = load_settings(file_, 1);
    EXPECT_EQ(migrated.required_frames, 4u);
    EXPECT_EQ(migrated.face_threshold, 0.72f);
    EXPECT_EQ(migrated.face_rules, 2u);
    EXPECT_EQ(migrated.idle_minutes, 20u);

    // Once faceRules is present, the same 9 frames and 0.8 stay, since both lie inside the
    // clamping ranges.
    write_file(file_, R"({"faceRules":2,"requiredFrames":9,"faceThreshold":0.8})");
    Settings current = load_settings(file_, 1);
    EXPECT_EQ(current.required_frames, 9u);
    EXPECT_EQ(current.face_threshold, 0.8f);
}

TEST_F(SettingsFileTest, ARefusedFileIsSetAsideNotLost) {
    const std::string refused =
        R"({"faceRules":2,"apps":[{"id":"app-1","name":"Chat","path":"/usr/bin/chat"}],"walkAway":"yes"})";
    write_file(file_, refused);
    // An earlier set-aside copy with the same time must survive.
    write_file(dir_ / "settings.json.unreadable-1000", "earlier");

    ::testing::internal::CaptureStderr();
    // The copy is named settings.json.unreadable-N, with N starting at the given 1000 and moving
    // on to 1001 because 1000 is taken.
    EXPECT_EQ(load_settings(file_, 1000), Settings{});
    const std::string printed = ::testing::internal::GetCapturedStderr();

    EXPECT_FALSE(fs::exists(file_));
    EXPECT_EQ(read_file(dir_ / "settings.json.unreadable-1000"), "earlier");
    EXPECT_EQ(read_file(dir_ / "settings.json.unreadable-1001"), refused);
    // The report is a single stderr line that starts with "settings: " and names the copy's path.
    EXPECT_EQ(printed.rfind("settings: ", 0), 0u) << printed;
    EXPECT_NE(printed.find("settings.json.unreadable-1001"), std::string::npos) << printed;
    EXPECT_EQ(std::count(printed.begin(), printed.end(), '\n'), 1) << printed;

    // A later save of the defaults leaves the set-aside copy alone.
    ASSERT_TRUE(save_settings(Settings{}, file_));
    EXPECT_EQ(read_file(dir_ / "settings.json.unreadable-1001"), refused);
}

TEST_F(SettingsFileTest, AnUnreadableFileIsSetAsideToo) {
    // A folder in the file's place cannot be read as settings, so the whole folder, contents
    // included, is moved to the numbered name.
    fs::create_directory(file_);
    write_file(file_ / "inside", "x");
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(load_settings(file_, 7), Settings{});
    EXPECT_NE(::testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(read_file(dir_ / "settings.json.unreadable-7" / "inside"), "x");
    EXPECT_FALSE(fs::exists(file_));
}

TEST_F(SettingsFileTest, AnOversizedFileIsSetAsideAndTheStartGoesOn) {
    // Sparse: 64 GiB that take no room and, refused by their size, are never read.
    const std::uint64_t size = std::uint64_t{64} << 30;
    write_sparse_file(file_, size);
    std::optional<SetAside> aside;
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(load_settings(file_, 9, &aside), Settings{});
    const std::string printed = ::testing::internal::GetCapturedStderr();

    // aside reports the original path and the new one, and the copy keeps its full size.
    EXPECT_EQ(aside, (SetAside{file_, dir_ / "settings.json.unreadable-9"}));
    EXPECT_FALSE(fs::exists(file_));
    EXPECT_EQ(fs::file_size(dir_ / "settings.json.unreadable-9"), size);
    EXPECT_NE(printed.find("(larger than 4 MiB)"), std::string::npos) << printed;
}

TEST_F(SettingsFileTest, OnlyAFileThatIsSetAsideIsReported) {
    std::optional<SetAside> aside;
    // A missing file and a valid file both leave aside empty, so it is filled only when a file is
    // moved.
    EXPECT_EQ(load_settings(file_, 1, &aside), Settings{});
    EXPECT_FALSE(aside);
    ASSERT_TRUE(save_settings(Settings{}, file_));
    EXPECT_EQ(load_settings(file_, 1, &aside), Settings{});
    EXPECT_FALSE(aside);
}

}  // namespace
}  // namespace kelvaris::core
