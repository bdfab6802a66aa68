/*
 * Tests for stored face templates: the usable_descriptor rule, read_templates_text mapping stored
 * text to a StoredFace that is ready, needs re-enrolment or is not enrolled (a default
 * StoredFace), templates_text writing, and the sealed file through read_templates_file and
 * write_templates_file. The samples give two usable 128-value faces whose JSON reads back as the
 * same floats, so results compare with ==. The file fixture seals text under a random key in a
 * temporary folder; any failure must read as not enrolled and must leave the file as it was.
 */
#include "face/templates.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "core/sealed_file.hpp"
#include "face/face_samples.hpp"
#include "support/bytes.hpp"
#include "support/temp_dir.hpp"

namespace kelvaris::face {
namespace {

using State = StoredFace::State;
using samples::face_a;
using samples::face_b;
using samples::json_of;

// Built once at namespace scope; kA256 is the same face at 256 values, used to make templates of
// mixed lengths.
const std::string kA = json_of(face_a());
const std::string kB = json_of(face_b());
const std::string kA256 = json_of(face_a(0, 256));

TEST(TemplatesTest, UsableDescriptorsHave128To2048FiniteValuesNotAllZero) {
    const float inf = std::numeric_limits<float>::infinity();
    const struct {
        const char* name;
        Descriptor d;
        bool usable;
    } cases[] = {
        {"128 values", Descriptor(128, 0.5f), true},
        {"2048 values", Descriptor(2048, -0.5f), true},
        {"127 values", Descriptor(127, 0.5f), false},
        {"2049 values", Descriptor(2049, 0.5f), false},
        {"empty", {}, false},
        {"all zeros", Descriptor(128, 0.0f), false},
        {"negative zeros", Descriptor(128, -0.0f), false},
        {"one value not zero",
         [] {
             Descriptor d(128, 0.0f);
             d[127] = 1e-30f;
             return d;
         }(),
         true},
        {"one infinity",
         [&] {
             Descriptor d(128, 0.5f);
             d[3] = inf;
             return d;
         }(),
         false},
        {"one NaN",
         [] {
             Descriptor d(128, 0.5f);
             d[0] = kUnknown;
             return d;
         }(),
         false},
    };
    for (const auto& c : cases) EXPECT_EQ(usable_descriptor(c.d), c.usable) << c.name;
}

// Ready needs v as a whole number of at least 2 that fits 32 bits (2.0, -2, 2^32+2 and "2" are
// refused) and a non-empty templates list. Unusable templates are dropped one by one in order, but
// a template holding null, usable templates of different lengths or none usable at all refuse the
// record. The array form must have exactly two items. An old bare descriptor array reads as
// reenrol with no templates when usable, and as not enrolled otherwise, as with 1e39, which
// becomes infinite.
TEST(TemplatesTest, ReadsTheStoredTextAsReadyReenrolOrNotEnrolled) {
    const Descriptor a = face_a();
    const Descriptor b = face_b();
    const struct {
        std::string name;
        std::string text;
        StoredFace want;
    } cases[] = {
        {"v 2 object", R"({"v":2,"templates":[)" + kA + "," + kB + "]}", {State::ready, {a, b}}},
        {"keys in any order, others skipped",
         R"({"note":1,"templates":[)" + kA + R"(],"v":2})",
         {State::ready, {a}}},
        {"array form", "[2,[" + kA + "]]", {State::ready, {a}}},
        {"white space around", " \t\r\n{\"v\":2,\"templates\":[" + kA + "]}\n ", {State::ready, {a}}},
        {"a later version", R"({"v":3,"templates":[)" + kA + "]}", {State::ready, {a}}},
        {"unusable descriptors dropped in order",
         R"({"v":2,"templates":[[1,2],)" + kB + "," + json_of(Descriptor(128, 0)) + "," + kA + "]}",
         {State::ready, {b, a}}},
        {"a 100-value template dropped",
         R"({"v":2,"templates":[)" + kA + "," + json_of(Descriptor(100, 1)) + "]}",
         {State::ready, {a}}},
        {"v 1", R"({"v":1,"templates":[)" + kA + "]}", {}},
        {"v 0", R"({"v":0,"templates":[)" + kA + "]}", {}},
        {"mixed lengths", R"({"v":2,"templates":[)" + kA + "," + kA256 + "]}", {}},
        {"all zeros", R"({"v":2,"templates":[)" + json_of(Descriptor(128, 0)) + "]}", {}},
        {"no templates", R"({"v":2,"templates":[]})", {}},
        {"missing v", R"({"templates":[)" + kA + "]}", {}},
        {"missing templates", R"({"v":2})", {}},
        {"v a fraction", R"({"v":2.0,"templates":[)" + kA + "]}", {}},
        {"v negative", R"({"v":-2,"templates":[)" + kA + "]}", {}},
        {"v beyond 32 bits", R"({"v":4294967298,"templates":[)" + kA + "]}", {}},
        {"v a text", R"({"v":"2","templates":[)" + kA + "]}", {}},
        {"a template holding null", R"({"v":2,"templates":[)" + kA + ",[null]]}", {}},
        {"a key twice", R"({"v":2,"v":2,"templates":[)" + kA + "]}", {}},
        {"array form of three", "[2,[" + kA + "],0]", {}},
        {"trailing text", R"({"v":2,"templates":[)" + kA + "]}x", {}},
        {"damaged", R"({"v":2,"templates":[)" + kA, {}},
        {"empty", "", {}},
        {"the old bare array", kA, {State::reenrol, {}}},
        {"the old bare array, white space around", "\n" + kB + " ", {State::reenrol, {}}},
        {"the old bare array of zeros", json_of(Descriptor(128, 0)), {}},
        {"the old bare array too short", json_of(Descriptor(127, 1)), {}},
        {"the old bare array beyond the float range", "[1e39" + kA.substr(kA.find(',')), {}},
    };
    for (const auto& c : cases) EXPECT_EQ(read_templates_text(c.text), c.want) << c.name;
}

// The expected text shows the shortest digits that read back as the same float: 1.0f as 1, 1/3 as
// 0.33333334, 16777216 without an exponent.
TEST(TemplatesTest, WritesTheShortestTextOfEachFloat) {
    const std::vector<Descriptor> templates = {{0.1f, 1.0f, -2.5e-7f}, {1.0f / 3.0f, 0.0f, 16777216.0f}};
    EXPECT_EQ(templates_text(templates), R"({"v":2,"templates":[[0.1,1,-2.5e-07],[0.33333334,0,16777216]]})");
    const std::vector<Descriptor> round = {face_a(3), face_b(4)};
    // Written text read back gives a ready StoredFace with exactly the same values.
    EXPECT_EQ(read_templates_text(templates_text(round)), (StoredFace{State::ready, round}));
}

class TemplatesFileTest : public kelvaris::testing::TempDirTest {
  protected:
    const crypto::Key32 key_ = kelvaris::testing::random_key();
    const std::filesystem::path file_ = dir_ / "face.sealed";

    // Seals raw text under any purpose, so tests can store text or purposes that
    // write_templates_file would not produce.
    void seal(std::string_view text, std::string_view purpose = "kelvaris-face-template-v1") {
        ASSERT_TRUE(core::seal_and_write(file_, key_.span(), kelvaris::testing::bytes_of(text), purpose));
    }
};

// The purpose names the record in every file already written: it never changes.
TEST_F(TemplatesFileTest, OpensUnderTheKeyAndTheRecordsPurpose) {
    const std::vector<Descriptor> templates = {face_a(1), face_a(2)};
    // Sealed directly under the record's purpose, which shows the reader opens files sealed under
    // that name.
    seal(templates_text(templates));
    EXPECT_EQ(read_templates_file(file_, key_.span()), (StoredFace{State::ready, templates}));

    // The writer's output is read by the reader, so both agree on the purpose; the old bare array
    // form still reads as reenrol.
    ASSERT_TRUE(write_templates_file(file_, key_.span(), "[" + kA.substr(1)));
    EXPECT_EQ(read_templates_file(file_, key_.span()), (StoredFace{State::reenrol, {}}));
}

// Each case records whether the file existed and its bytes, then expects not enrolled and the file
// neither removed nor changed. A folder exists but is not a regular file, so only its existence is
// compared.
TEST_F(TemplatesFileTest, AnythingWrongWithTheFileIsNotEnrolledAndTheFileStays) {
    const std::string text = R"({"v":2,"templates":[)" + kA + "]}";
    const struct {
        const char* name;
        std::function<void()> arrange;
    } cases[] = {
        {"missing", [] {}},
        {"under another key",
         [&] { ASSERT_TRUE(write_templates_file(file_, kelvaris::testing::random_key().span(), text)); }},
        {"under another purpose", [&] { seal(text, "kelvaris-face-template-v2"); }},
        {"damaged",
         [&] {
             seal(text);
             std::string bytes = kelvaris::testing::read_file(file_);
             // Flips the low bit of the middle byte, so the sealed data no longer checks under the
             // key.
             bytes[bytes.size() / 2] ^= 0x01;
             kelvaris::testing::write_file(file_, bytes);
         }},
        {"cut short",
         [&] {
             seal(text);
             kelvaris::testing::write_file(file_, kelvaris::testing::read_file(file_).substr(0, 20));
         }},
        {"a folder", [&] { std::filesystem::create_directory(file_); }},
        {"v 1", [&] { seal(R"({"v":1,"templates":[)" + kA + "]}"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears whatever the previous case left, including the folder, which seal could not write
        // over.
        std::filesystem::remove_all(file_);
        c.arrange();
        const bool existed = std::filesystem::exists(file_);
        const std::string before = existed && std::filesystem::is_regular_file(file_)
                                       ? kelvaris::testing::read_file(file_)
                                       : std::string();
        EXPECT_EQ(read_templates_file(file_, key_.span()), StoredFace{});
        EXPECT_EQ(std::filesystem::exists(file_), existed);
        if (existed && std::filesystem::is_regular_file(file_)) {
            EXPECT_EQ(kelvaris::testing::read_file(file_), before);
        }
    }
}

}  // namespace
}  // namespace kelvaris::face
