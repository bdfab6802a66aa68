// The intruder records' commands as the page calls them, on Core over fakes.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/codec.hpp"
#include "core/meta.hpp"
#include "krvault/io.hpp"
#include "support/app_fixtures.hpp"
#include "support/bytes.hpp"
#include "unlock/intruders.hpp"

namespace kelvaris::unlock {
namespace {

namespace fs = std::filesystem;
using commands::Json;

// The one challenge id every case opens and send_photo names, so each case's challenge map holds
// at most this entry.
constexpr std::string_view kChallenge = "ch-000000000000000000000001";
// The failure time in milliseconds. Records and the fake clock are set as offsets from it, so
// newest-first order follows those offsets.
constexpr std::uint64_t kFailureAt = 1'700'000'000'000;

// 64 bytes of `fill` that begin with 0xFF 0xD8, the JPEG start the photo check requires. A
// different fill gives a different picture, so a replaced image can be told apart from the one
// before it.
std::string picture(std::uint8_t fill) {
    std::vector<std::uint8_t> bytes(64, fill);
    bytes[0] = 0xFF;
    bytes[1] = 0xD8;
    return codec::base64_encode(bytes);
}

// A picture as a saved record stores it: the data prefix followed by the base64 text. Records'
// image fields are compared against this.
std::string image_of(const std::string& base64) {
    return std::string(kJpegDataPrefix) + base64;
}

// Commands run against a Core over fakes that is set up, unlocked and holding key_. Each case
// changes one of these to provoke a refusal.
class IntruderCommandsTest : public testing::CommandsOnFakeCoreTest {
  public:  // the cases' arrangements reach in
    using CommandsOnFakeCoreTest::core_;

    // The last Meta field starts at 5. intruder_mark_seen replaces it with the clock time, and the
    // failed-write case checks it is still 5. Meta is set only in memory here, so no setup record
    // exists on disk yet.
    IntruderCommandsTest() {
        core_->setup.setup_meta.set(core::Meta{1, 1, std::nullopt, 5});
        core_->unlock.unlocked = true;
        core_->unlock.vault_key.set(key_);
    }

    fs::path data() const { return dir_ / "data"; }
    // A challenge of this kind that asked for a photo, holding its first record when given.
    void challenge_asked_for_photo(core::ChallengeKind kind, std::optional<std::string> intruder) {
        // Replaces any earlier entry under kChallenge. The `true` field is the photo request,
        // which one refusal case later turns off.
        core_->unlock.challenges.with([&](core::ChallengeMap& map) {
            map[std::string(kChallenge)] =
                core::Challenge{std::string(kChallenge), std::move(kind), 2, true, std::move(intruder)};
        });
    }
    // The record the failure stores before the picture arrives.
    IntruderRecord first_record() {
        // A picture-less record saved under key_. A later photo for the challenge should fill in
        // its image.
        auto record = new_intruder_record(kFailureAt, "pin", "main", "");
        EXPECT_TRUE(save_intruder_record(data(), key_, record));
        return record;
    }
    // Writes through to the in-memory settings that save_intruder consults.
    void set_intruder_photo(bool on) {
        core_->setup.settings.write([&](core::Settings& s) { s.intruder_photo = on; });
    }
    // Defaults to the "main" window, the only one allowed to list, mark and clear.
    commands::Reply call(std::string name, Json args = Json::object(), std::string window = "main") {
        return testing::invoke(handler_, std::move(name), std::move(args), std::move(window));
    }
    // Defaults to a cover window and the "face" method, a pair that save_intruder accepts.
    commands::Reply send_photo(const std::string& base64, std::string method = "face",
                               std::string window = "cover-1-0") {
        return call("save_intruder", {{"id", kChallenge}, {"jpegBase64", base64}, {"method", method}},
                    std::move(window));
    }
    // Decrypts with key_ and returns newest first, skipping anything unreadable.
    std::vector<IntruderRecord> records() const { return read_intruder_records(data(), key_); }

    // Random for each fixture. It both seals the test's records and serves as the in-memory vault
    // key, so records() reads what the commands wrote.
    const crypto::Key32 key_ = testing::random_key();
};

// Both pictures go into the one existing record. Only the last picture is kept, and the id, time,
// method and context stay those of the failure.
TEST_F(IntruderCommandsTest, PicturesForAFirstRecordReplaceItsPictureAndKeepTheFailuresFacts) {
    const auto first = first_record();
    challenge_asked_for_photo({}, first.id);
    // The clock is 4000 ms past the failure, yet the expected record keeps `at` at kFailureAt, so
    // the arrival time is not stored.
    fakes_.clock->set_now_ms(kFailureAt + 4000);

    for (const std::uint8_t fill : {std::uint8_t{1}, std::uint8_t{2}}) {
        const auto answer = send_photo(picture(fill));
        ASSERT_TRUE(answer) << answer.error();
        EXPECT_EQ(*answer, Json(nullptr));
    }
    auto expected = first;
    expected.image = image_of(picture(2));
    EXPECT_EQ(records(), std::vector<IntruderRecord>{expected});
}

// With no first record, each picture becomes its own record.
TEST_F(IntruderCommandsTest, WithoutAFirstRecordEachPictureMakesARecordOfItsOwn) {
    challenge_asked_for_photo(core::ChallengeKind::app("r-1", "Mail"), std::nullopt);
    fakes_.clock->set_now_ms(kFailureAt);
    // Sent at kFailureAt from the app-lock window of challenge app("r-1", "Mail"), which yields
    // the context "app:Mail".
    ASSERT_TRUE(send_photo(picture(1), "face", "applock-r-1"));
    fakes_.clock->set_now_ms(kFailureAt + 1);
    // One millisecond later, so this record lists first. The surrounding space and newline are
    // trimmed before the picture is stored.
    ASSERT_TRUE(send_photo(" " + picture(2) + "\n", "os", "main"));

    const auto saved = records();
    ASSERT_EQ(saved.size(), 2u);
    EXPECT_EQ(saved[0].at, kFailureAt + 1);
    EXPECT_EQ(saved[0].method, "os");
    EXPECT_EQ(saved[0].context, "app:Mail");
    EXPECT_EQ(saved[0].image, image_of(picture(2)));
    EXPECT_EQ(saved[1].method, "face");
    EXPECT_EQ(saved[1].image, image_of(picture(1)));
}

// Covers three id shapes: ids that climb out of the intruders folder, a full path to the planted
// file, and a well-formed id with no file behind it. In every round a fresh record is made and the
// planted one is untouched.
TEST_F(IntruderCommandsTest, AFirstRecordThatCannotBeUsedLeavesItAndMakesANewOne) {
    // A record planted where a path made from the id would lead.
    const auto outside = new_intruder_record(kFailureAt, "pin", "main", "");
    ASSERT_TRUE(save_intruder_record(dir_ / "elsewhere", key_, outside));
    // The planted file's own path, also used as one of the ids.
    const std::string planted = (dir_ / "elsewhere" / "intruders" / (outside.id + ".sealed")).string();
    const std::string before = testing::read_file(planted);
    for (const std::string& id :
         {"../../elsewhere/intruders/" + outside.id, std::string("..") + "/" + outside.id, planted,
          std::string("1700000000000-00000000")}) {
        // Empties the folder each round, so exactly one record means this round made a new one.
        fs::remove_all(data() / "intruders");
        challenge_asked_for_photo({}, id);
        const auto answer = send_photo(picture(3));
        ASSERT_TRUE(answer) << id << ": " << answer.error();
        const auto saved = records();
        ASSERT_EQ(saved.size(), 1u) << id;
        EXPECT_NE(saved[0].id, outside.id) << id;
        EXPECT_EQ(saved[0].method, "face");
        EXPECT_EQ(saved[0].image, image_of(picture(3)));
    }
    // The planted file's bytes are unchanged, so no round wrote through the crafted ids.
    EXPECT_EQ(testing::read_file(planted), before);
}

// Each case starts from the same base and breaks one thing. The early cases send text that is not
// base64, which shows the challenge, request, setting and key checks all run before the photo is
// looked at.
TEST_F(IntruderCommandsTest, SaveIntruderRefusesInItsOrderAndStoresNothing) {
    struct Case {
        const char* what;
        std::function<void(IntruderCommandsTest&)> arrange;
        std::string photo;
        std::string error;
    };
    const Case cases[] = {
        {"an unknown challenge", [](IntruderCommandsTest&) {}, picture(1), "unknown challenge"},
        {"no photo asked for",
         [](IntruderCommandsTest& t) {
             t.challenge_asked_for_photo({}, std::nullopt);
             t.core_->unlock.challenges.with(
                 [](core::ChallengeMap& map) { map.begin()->second.photo_requested = false; });
         },
         "not even base64", "no intruder photo was requested"},
        {"intruder photos off",
         [](IntruderCommandsTest& t) {
             t.challenge_asked_for_photo({}, std::nullopt);
             t.set_intruder_photo(false);
         },
         "not even base64", "no intruder photo was requested"},
        {"no vault key",
         [](IntruderCommandsTest& t) {
             t.challenge_asked_for_photo({}, std::nullopt);
             t.core_->unlock.vault_key.set(std::nullopt);
         },
         "not even base64", "the vault key is not available (use your PIN or recovery key)"},
        {"not base64", [](IntruderCommandsTest& t) { t.challenge_asked_for_photo({}, std::nullopt); },
         "/9j/Bw=", "not base64"},
        {"not a JPEG", [](IntruderCommandsTest& t) { t.challenge_asked_for_photo({}, std::nullopt); },
         codec::base64_encode(std::vector<std::uint8_t>{0xFF, 0xD9, 1, 2}), "not a JPEG (or too large)"},
    };
    // Resets the folder, the challenges, the setting and the key, so no case sees the previous
    // case's state.
    for (const Case& c : cases) {
        fs::remove_all(data() / "intruders");
        core_->unlock.challenges.set({});
        set_intruder_photo(true);
        core_->unlock.vault_key.set(key_);
        c.arrange(*this);
        const auto answer = send_photo(c.photo);
        ASSERT_FALSE(answer) << c.what;
        EXPECT_EQ(answer.error(), c.error) << c.what;
        // A refusal must not even create the intruders folder.
        EXPECT_FALSE(fs::exists(data() / "intruders")) << c.what;
    }
}

// Turning photos off after the failure still refuses with the request error, and the first record
// keeps its empty image.
TEST_F(IntruderCommandsTest, PhotosSwitchedOffAfterTheFailureLeaveTheFirstRecordWithoutAPicture) {
    const auto first = first_record();
    challenge_asked_for_photo({}, first.id);
    set_intruder_photo(false);
    const auto answer = send_photo(picture(1));
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), "no intruder photo was requested");
    EXPECT_EQ(records(), std::vector<IntruderRecord>{first});
}

// Saves three records, then overwrites the middle one (the "recovery" one) with 80 bytes that
// cannot be unsealed.
TEST_F(IntruderCommandsTest, TheListIsNewestFirstAndSkipsADamagedFile) {
    std::vector<IntruderRecord> saved;
    for (std::uint64_t i = 0; i < 3; ++i) {
        saved.push_back(
            new_intruder_record(kFailureAt + i, i == 1 ? "recovery" : "pin", "wake", image_of(picture(1))));
        ASSERT_TRUE(save_intruder_record(data(), key_, saved.back()));
    }
    testing::write_file(data() / "intruders" / (saved[1].id + ".sealed"), std::string(80, 'x'));

    const auto answer = call("intruder_list");
    ASSERT_TRUE(answer) << answer.error();
    const auto as_json = [](const IntruderRecord& r) {
        return Json{
            {"id", r.id}, {"at", r.at}, {"method", r.method}, {"context", r.context}, {"image", r.image}};
    };
    // Each entry carries exactly five keys. The damaged record is missing, and the other two are
    // ordered by time, newest first.
    EXPECT_EQ(*answer, (Json::array({as_json(saved[2]), as_json(saved[0])})));
}

TEST_F(IntruderCommandsTest, TheListNeedsTheVaultKey) {
    core_->unlock.vault_key.set(std::nullopt);
    const auto answer = call("intruder_list");
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), "the vault key is not available (use your PIN or recovery key)");
}

// Two states are checked: locked, and setup meta gone. Each makes the three commands answer
// "locked".
TEST_F(IntruderCommandsTest, ListMarkAndClearAnswerLockedWhileLockedOrBeforeSetup) {
    ASSERT_TRUE(save_intruder_record(data(), key_, new_intruder_record(kFailureAt, "pin", "main", "")));
    const std::function<void(IntruderCommandsTest&)> states[] = {
        [](IntruderCommandsTest& t) { t.core_->unlock.unlocked = false; },
        [](IntruderCommandsTest& t) { t.core_->setup.setup_meta.set(std::nullopt); },
    };
    for (const auto& arrange : states) {
        arrange(*this);
        for (const char* name : {"intruder_list", "intruder_mark_seen", "intruder_clear"}) {
            const auto answer = call(name);
            ASSERT_FALSE(answer) << name;
            EXPECT_EQ(answer.error(), "locked") << name;
        }
    }
    EXPECT_EQ(records().size(), 1u);
    // The constructor only set meta in memory, so an empty disk load proves no command wrote the
    // setup record.
    EXPECT_EQ(core::load_meta(data(), 0), std::nullopt);  // nothing was written
}

TEST_F(IntruderCommandsTest, MarkingSeenClearsTheCountUntilANewerRecordAndClearingKeepsTheTime) {
    ASSERT_TRUE(save_intruder_record(data(), key_, new_intruder_record(kFailureAt, "pin", "main", "")));
    // The unseen count comes from app_status, which counts records newer than the stored look
    // time.
    const auto unseen = [&] { return (*call("app_status"))["unseenIntruders"]; };
    EXPECT_EQ(unseen(), 1);

    fakes_.clock->set_now_ms(kFailureAt + 10);
    ASSERT_TRUE(call("intruder_mark_seen"));
    EXPECT_EQ(unseen(), 0);
    // Marking seen replaces the last Meta field with the clock time, here kFailureAt + 10. It does
    // this both in memory and in the file.
    const core::Meta marked{1, 1, std::nullopt, kFailureAt + 10};
    EXPECT_EQ(core_->setup.setup_meta.get(), marked);
    EXPECT_EQ(core::load_meta(data(), 0), marked);

    // This record is at kFailureAt + 11, one past the mark, so it counts again.
    ASSERT_TRUE(save_intruder_record(data(), key_, new_intruder_record(kFailureAt + 11, "pin", "main", "")));
    EXPECT_EQ(unseen(), 1);

    // A link inside the folder goes; what it leads to stays.
    fs::create_directory(dir_ / "outside");
    testing::write_file(dir_ / "outside" / "keep.txt", "kept");
    // A directory symlink inside the folder whose name starts like a record time. Clearing must
    // remove the link, not what it points to.
    fs::create_directory_symlink(dir_ / "outside", data() / "intruders" / "1700000000099-link");
    const auto cleared = call("intruder_clear");
    ASSERT_TRUE(cleared) << cleared.error();
    EXPECT_EQ(*cleared, Json(nullptr));
    EXPECT_FALSE(fs::exists(data() / "intruders"));
    EXPECT_EQ(testing::read_file(dir_ / "outside" / "keep.txt"), "kept");
    EXPECT_EQ(*call("intruder_list"), Json::array());
    EXPECT_EQ(unseen(), 0);
    // Clearing deletes records but not the seen time, so the count stays 0 afterwards.
    EXPECT_EQ(core_->setup.setup_meta.get(), marked);
    EXPECT_EQ(core::load_meta(data(), 0), marked);
    // Clearing what is not there is no error.
    EXPECT_TRUE(call("intruder_clear"));
}

// The statics let a capture-less hook reach the core. `changed` makes the change happen once.
TEST_F(IntruderCommandsTest, MarkingSeenKeepsWhatAnotherWriterChangedMeanwhile) {
    // Another writer of the setup record puts its change in force while this one writes the file.
    static core::Core* other_writer_core = nullptr;
    static bool changed = false;
    other_writer_core = core_.get();
    changed = false;
    // Just before setup.json is renamed into place, sets recovery_last_used_at to 77 in memory.
    // This simulates another writer acting mid-write.
    krvault::set_disk_hook([](const krvault::DiskEvent& event) {
        if (!event.after && event.step == krvault::DiskStep::rename && !changed && event.path &&
            std::string_view(event.path).ends_with("/setup.json")) {
            changed = true;
            other_writer_core->setup.setup_meta.with(
                [](std::optional<core::Meta>& meta) { meta->recovery_last_used_at = 77; });
        }
        return 0;
    });
    fakes_.clock->set_now_ms(kFailureAt);
    const auto answer = call("intruder_mark_seen");
    // Removed right after the call, so no later disk step runs the hook.
    krvault::set_disk_hook(nullptr);
    ASSERT_TRUE(answer) << answer.error();
    ASSERT_TRUE(changed);
    // The result holds both the other writer's 77 and this command's seen time, so the command's
    // update did not overwrite the concurrent change.
    const core::Meta both{1, 1, 77, kFailureAt};
    EXPECT_EQ(core_->setup.setup_meta.get(), both);
    EXPECT_EQ(core::load_meta(data(), 0), both);
}

TEST_F(IntruderCommandsTest, AFailedWriteOfTheSetupRecordRefusesAndChangesNothing) {
    fs::remove(data() / "setup.json");
    // Turning the setup file's path into a folder makes the atomic write fail.
    fs::create_directory(data() / "setup.json");  // a folder cannot be replaced by a file
    fakes_.clock->set_now_ms(kFailureAt);
    const auto answer = call("intruder_mark_seen");
    ASSERT_FALSE(answer);
    EXPECT_FALSE(answer.error().empty());
    // On failure the in-memory meta keeps its old seen time of 5.
    EXPECT_EQ(core_->setup.setup_meta.get(), (core::Meta{1, 1, std::nullopt, 5}));
}

// Every window other than "main" is refused for the three commands, with the window named in the
// error.
TEST_F(IntruderCommandsTest, OnlyTheMainWindowListsMarksAndClears) {
    for (const char* name : {"intruder_list", "intruder_mark_seen", "intruder_clear"}) {
        for (const char* window : {"cover-1-0", "applock-r-1", "sentinel"}) {
            const auto answer = call(name, Json::object(), window);
            ASSERT_FALSE(answer) << name << " from " << window;
            EXPECT_EQ(answer.error(),
                      std::string("command ") + name + " is not allowed from window " + window);
        }
    }
    // save_intruder is accepted from cover and app-lock windows, but not from this one.
    const auto answer = send_photo(picture(1), "face", "sentinel");
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), "command save_intruder is not allowed from window sentinel");
}

}  // namespace
}  // namespace kelvaris::unlock
