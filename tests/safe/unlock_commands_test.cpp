// The Safe page's unlock commands through the dispatcher: an attempt through the face and code
// levels to the answers, what each outcome charges, the replay guard, the refusals before any
// work, and the intruder photo a failed level asks for.
#include <gtest/gtest.h>

#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "base/codec.hpp"
#include "core/access.hpp"
#include "core/jobs.hpp"
#include "core/safe_throttle.hpp"
#include "page_fixture.hpp"
#include "safe/contexts.hpp"
#include "support/fake_credential_store.hpp"
#include "unlock/unlock.hpp"

namespace kelvaris::safe {
namespace {

namespace fs = std::filesystem;
using commands::Json;
using face::samples::face_a;
using face::samples::face_b;
using Op = testing::FakeCredentialStore::Op;

constexpr const char* kNoBlinkText =
    "No blink seen. Look at the camera, not the screen, and blink once. Glasses can hide a blink from the "
    "camera.";
constexpr const char* kHoldStillText = "Hold still in front of the camera.";
constexpr const char* kWrongAnswersText = "One or more answers are wrong.";
constexpr const char* kNoPhotoText = "error: no intruder photo was requested";

// The smallest photo the intruder records take: the start of a JPEG.
std::string jpeg_base64() {
    // Base64 of these six bytes is what the saves below send; the "not a JPEG" case shows that
    // other bytes are refused.
    const std::vector<std::uint8_t> bytes = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10};
    return codec::base64_encode(bytes);
}

// Numbers are written unsigned, as the page's parsed message holds them.
class SafeUnlockCommandsTest : public SafePageTest {
  public:
    // Every test starts with a made Safe and an enrolled face. The base set-up must run first,
    // because make_safe and enrol_face work on what it builds.
    void SetUp() override {
        SafePageTest::SetUp();
        make_safe();
        enrol_face();
    }

    shell::Resolver::Answer verify_face(const std::string& id, Json frames) {
        return call("safe_verify_face", {{"id", id}, {"frames", std::move(frames)}});
    }
    shell::Resolver::Answer verify_code(const std::string& id, const std::string& code) {
        return call("safe_verify_code", {{"id", id}, {"code", code}});
    }
    // The defaults are the right answers: UnlockOpensTheSafeAndSaysSoOnce passes with them, and
    // changing toy 19 to 20 fails.
    shell::Resolver::Answer unlock(const std::string& id, Json toys = {4u, 11u, 19u}, Json question = 2u,
                                   std::string_view password = "plum tree at noon",
                                   std::string_view answer = "Blue Whale") {
        return call("safe_unlock", {{"id", id},
                                    {"password", password},
                                    {"question", std::move(question)},
                                    {"answer", answer},
                                    {"toys", std::move(toys)}});
    }
    shell::Resolver::Answer save_photo(const std::string& id, std::string_view level,
                                       const std::string& photo = jpeg_base64()) {
        return call("safe_save_intruder", {{"id", id}, {"jpegBase64", photo}, {"level", level}});
    }
    // An attempt whose face level has passed, through the page.
    std::string face_passed() {
        // Starts a fresh attempt and passes its face level with the enrolled face. EXPECT rather
        // than ASSERT lets the id come back even if the face was not accepted.
        const std::string id = start_attempt();
        EXPECT_EQ(answer_json(verify_face(id, face_burst(face_a()))), verify_answer(true, nullptr));
        return id;
    }
    std::string both_passed() {
        const std::string id = face_passed();
        EXPECT_EQ(answer_json(verify_code(id, code_now())), verify_answer(true, nullptr));
        return id;
    }
    bool safe_open() {
        // The Safe counts as open when the shared state holds a session.
        return with_inner([](core::SafeInner& inner) { return inner.session.has_value(); });
    }
    std::vector<unlock::IntruderRecord> records() {
        // Reads the intruder records in the data folder with the fixture's vault key.
        return unlock::read_intruder_records(core_->data_dir, vault_key_);
    }
};

TEST_F(SafeUnlockCommandsTest, AttemptStartGivesAFreshIdUnlessLockedOut) {
    const auto started = answer_json(call("safe_attempt_start"));
    ASSERT_TRUE(started["id"].is_string()) << started.dump();
    const std::string id = started["id"];
    // An id is "sa-" followed by 24 lower-case hex digits.
    EXPECT_TRUE(std::regex_match(id, std::regex("sa-[0-9a-f]{24}"))) << id;
    EXPECT_EQ(started["retryAfterMs"], 0);
    ASSERT_TRUE(attempt());
    EXPECT_EQ(attempt()->id, id);
    // The start time is the fixture clock's time at the call.
    EXPECT_EQ(attempt()->started, now());
    EXPECT_FALSE(attempt()->face_ok || attempt()->code_ok);

    // Locked out: no id, the earlier attempt (with its passed level) left as it is.
    with_inner([](core::SafeInner& inner) { inner.attempt->face_ok = true; });
    lock_out(30000);
    // While locked out, no id is given and retryAfterMs carries the milliseconds still left.
    EXPECT_EQ(answer_json(call("safe_attempt_start")), (Json{{"id", nullptr}, {"retryAfterMs", 30000}}));
    EXPECT_EQ(attempt()->id, id);
    EXPECT_TRUE(attempt()->face_ok);

    // A new one replaces the old once the lock-out ends.
    advance(30000);
    // Once the whole 30000 ms have passed, a new attempt with a different id replaces the old one,
    // and its face level is not passed.
    const std::string next = start_attempt();
    EXPECT_NE(next, id);
    EXPECT_FALSE(attempt()->face_ok);

    // Without the header file the Safe counts as not set up, and the start is refused with an
    // error.
    fs::remove(core_->safe.folder / kHeaderFile);
    EXPECT_EQ(answer_json(call("safe_attempt_start")), Json("error: The Safe is not set up yet."));
}

TEST_F(SafeUnlockCommandsTest, FaceOutcomesAndWhatTheyCharge) {
    // A stranger's face reopens the eyes: the blink was not the matching face's.
    Json by_other = Json::array();
    for (const float t : {0.0f, 100.0f, 200.0f}) by_other.push_back(face_frame(face_a(), kEyeOpen, t));
    by_other.push_back(face_frame(face_a(), kEyeClosed, 300));
    by_other.push_back(face_frame(face_b(), kEyeOpen, 400));
    by_other.push_back(face_frame(face_a(), kEyeClosed, 500));
    // failures is what the throttle is charged. In every case the photos asked for equal the
    // charge, and only the stranger's face is charged.
    const struct {
        const char* name;
        Json frames;
        bool strict;
        Json answer;
        std::uint32_t failures;
        bool face_ok;
    } cases[] = {
        {"the enrolled face blinks", face_burst(face_a()), false, verify_answer(true, nullptr), 0, true},
        {"no blink", face_burst(face_a(), false), false, verify_answer(false, "faceRetry", kNoBlinkText), 0,
         false},
        {"a blink by another face", by_other, false,
         verify_answer(false, "faceRetry",
                       "That didn't look like you while you blinked. Look straight at the camera."),
         0, false},
        {"strict, no head turn", face_burst(face_a()), true,
         verify_answer(false, "faceRetry",
                       "Your blink was seen, not the head turn. Turn your head to one side, then back."),
         0, false},
        {"no frames", Json::array(), false, verify_answer(false, "faceRetry", kHoldStillText), 0, false},
        {"a stranger", face_burst(face_b()), false, verify_answer(false, "faceNoMatch", nullptr, true), 1,
         false},
    };
    for (const auto& c : cases) {
        // The throttle is cleared for each case, so failures count only that case's charge.
        with_inner([](core::SafeInner& inner) { inner.throttle = {}; });
        core_->setup.settings.write([&](core::Settings& s) {
            // Strict liveness needs a head turn as well as the blink; that is why the plain burst
            // fails in the strict case.
            s.liveness = c.strict ? core::Liveness::strict : core::Liveness::standard;
        });
        const std::string id = start_attempt();
        EXPECT_EQ(answer_json(verify_face(id, c.frames)), c.answer) << c.name;
        EXPECT_EQ(throttle().failures, c.failures) << c.name;
        EXPECT_EQ(attempt()->face_ok, c.face_ok) << c.name;
        EXPECT_EQ(attempt()->photo_requests, c.failures) << c.name;
    }
    // The charge is on disk too.
    EXPECT_TRUE(fs::exists(core_->safe.folder / core::kSafeThrottleFile));
}

TEST_F(SafeUnlockCommandsTest, FaceRefusalsAndOutcomesBeforeTheMatchCounts) {
    const struct {
        const char* name;
        std::function<std::string(SafeUnlockCommandsTest&)> arrange;  // the attempt id to send
        Json answer;
    } cases[] = {
        {"another attempt's id",
         [](SafeUnlockCommandsTest& t) {
             t.start_attempt();
             // An attempt exists, but the id sent is a new one that does not match it.
             return testing::new_safe_attempt_id();
         },
         verify_answer(false, "noAttempt")},
        {"an attempt older than five minutes",
         [](SafeUnlockCommandsTest& t) {
             const std::string id = t.start_attempt();
             // One millisecond past five minutes.
             t.advance(300001);
             return id;
         },
         verify_answer(false, "noAttempt")},
        {"locked out",
         [](SafeUnlockCommandsTest& t) {
             const std::string id = t.start_attempt();
             t.lock_out(60000);
             return id;
         },
         verify_answer(false, "lockedOut", nullptr, false, 60000)},
        {"no face enrolled",
         [](SafeUnlockCommandsTest& t) {
             // With the face templates file removed there is no face to match.
             fs::remove(t.core_->data_dir / core::kFaceTemplatesFileName);
             return t.start_attempt();
         },
         "error: No face is enrolled. Enrol your face in Settings first."},
        {"no vault key in memory",
         [](SafeUnlockCommandsTest& t) {
             // With no vault key in memory, the answer is the same as when no face is enrolled.
             t.core_->unlock.vault_key.set(std::nullopt);
             return t.start_attempt();
         },
         "error: No face is enrolled. Enrol your face in Settings first."},
        {"a face of the old form",
         [](SafeUnlockCommandsTest& t) {
             // Overwrites the templates with the older form of the face data.
             EXPECT_TRUE(face::save_face_templates(*t.core_, t.vault_key_, face::samples::json_of(face_a())));
             return t.start_attempt();
         },
         "error: Kelvaris's face check was improved in 0.2.3. Re-enrol your face in Settings \u2192 Face, "
         "then "
         "open the Safe."},
    };
    for (const auto& c : cases) {
        SafeUnlockCommandsTest& t = *this;
        // Each case starts with no attempt and a clear throttle, and the face is enrolled again
        // because earlier cases remove or replace the templates.
        with_inner([](core::SafeInner& inner) {
            inner.throttle = {};
            inner.attempt.reset();
        });
        enrol_face();
        const std::string id = c.arrange(t);
        // The throttle is copied before the call, so the case can show the refusal charged
        // nothing.
        const core::Throttle before = throttle();
        // The enrolled face: nothing may count it when the attempt or the throttle refuses.
        EXPECT_EQ(answer_json(verify_face(id, face_burst(face_a()))), c.answer) << c.name;
        EXPECT_EQ(throttle(), before) << c.name;
        // Checked only when an attempt exists.
        if (attempt()) {
            EXPECT_FALSE(attempt()->face_ok) << c.name;
        }
    }
    const std::string id = start_attempt();
    // Frames that do not parse are refused by argument checking with an error, not with an outcome
    // answer.
    const auto malformed = verify_face(id, Json::array({"not a frame"}));
    ASSERT_FALSE(malformed);
    EXPECT_TRUE(malformed.error().starts_with("invalid args `frames` for command `safe_verify_face`"))
        << malformed.error();
}

TEST_F(SafeUnlockCommandsTest, CodeIsCheckedOnceAfterTheFace) {
    const std::string id = face_passed();
    const std::string code = code_now();
    EXPECT_EQ(answer_json(verify_code(id, code)), verify_answer(true, nullptr));
    EXPECT_TRUE(attempt()->code_ok);
    // The gate keeps the matched step as its replay guard: clock milliseconds / 1000 / 30.
    EXPECT_EQ(gate_last_step(), now() / 1000 / 30);
    // The same code again within its step: a replay, charged, and a photo asked for.
    EXPECT_EQ(answer_json(verify_code(id, code)), verify_answer(false, "codeUsed", nullptr, true));
    EXPECT_EQ(throttle().failures, 1u);
    EXPECT_EQ(attempt()->photo_requests, 1u);
    // The next step's code passes again.
    advance(30000);
    EXPECT_EQ(answer_json(verify_code(id, code_now())), verify_answer(true, nullptr));
}

TEST_F(SafeUnlockCommandsTest, CodeFormsAndWrongCodes) {
    const struct {
        const char* name;
        std::function<std::string(const std::string&)> typed;  // from the right code
        Json answer;
        std::uint32_t failures;
    } cases[] = {
        {"groups of two",
         [](const std::string& c) { return c.substr(0, 2) + " " + c.substr(2, 2) + " " + c.substr(4); },
         verify_answer(true, nullptr), 0},
        {"a dash", [](const std::string& c) { return c.substr(0, 3) + "-" + c.substr(3); },
         verify_answer(true, nullptr), 0},
        {"five digits", [](const std::string& c) { return c.substr(0, 5); },
         verify_answer(false, "codeFormat"), 0},
        {"seven digits", [](const std::string& c) { return c + "0"; }, verify_answer(false, "codeFormat"), 0},
        {"full-width digits",
         [](const std::string&) { return std::string("\uFF11\uFF12\uFF13\uFF14\uFF15\uFF16"); },
         verify_answer(false, "codeFormat"), 0},
        {"a letter", [](const std::string& c) { return c.substr(0, 5) + "x"; },
         verify_answer(false, "codeFormat"), 0},
        {"another code",
         [](const std::string& c) {
             // Changes only the first digit, wrapping 9 to 0, so the typed text is still six
             // digits and passes the form check but is not the right code.
             return std::string(1, c[0] == '9' ? '0' : static_cast<char>(c[0] + 1)) + c.substr(1);
         },
         verify_answer(false, "codeWrong", nullptr, true), 1},
    };
    for (const auto& c : cases) {
        with_inner([](core::SafeInner& inner) { inner.throttle = {}; });
        // Each case gets a step of its own, so no case replays another's code.
        advance(30000);  // a step of its own, so no case replays another's
        const std::string id = face_passed();
        EXPECT_EQ(answer_json(verify_code(id, c.typed(code_now()))), c.answer) << c.name;
        EXPECT_EQ(throttle().failures, c.failures) << c.name;
        // The code level counts as passed exactly when the answer's ok flag is true.
        EXPECT_EQ(attempt()->code_ok, c.answer["ok"].get<bool>()) << c.name;
    }
}

TEST_F(SafeUnlockCommandsTest, CodeRefusalsChangeNothing) {
    const struct {
        const char* name;
        std::function<std::string(SafeUnlockCommandsTest&)> arrange;
        Json answer;
    } cases[] = {
        // Out of order is answered before any file or the keyring is looked at.
        {"the face level not passed",
         [](SafeUnlockCommandsTest& t) {
             // The header file is removed and keyring reads fail, yet the answer is still
             // outOfOrder: the order is checked before any file or key is touched.
             const std::string id = t.start_attempt();
             fs::remove(t.core_->safe.folder / kHeaderFile);
             t.fakes_.credentials->fail(Op::read, kDeviceKeyEntry);
             return id;
         },
         verify_answer(false, "outOfOrder")},
        {"an attempt older than five minutes",
         [](SafeUnlockCommandsTest& t) {
             const std::string id = t.face_passed();
             t.advance(300001);
             return id;
         },
         verify_answer(false, "noAttempt")},
        {"another attempt's id",
         [](SafeUnlockCommandsTest& t) {
             t.face_passed();
             return testing::new_safe_attempt_id();
         },
         verify_answer(false, "noAttempt")},
        {"a Safe made on another computer",
         [](SafeUnlockCommandsTest& t) {
             const std::string id = t.face_passed();
             testing::FakeCredentialStore elsewhere;
             // Rebuilds the Safe in the same folder with another credential store, so this
             // computer's keyring no longer fits it.
             testing::make_test_safe(t.core_->safe.folder, elsewhere, testing::safe_answers(),
                                     {{}, testing::kCheapKdf, std::string(kGateEntry)});
             return id;
         },
         verify_answer(false, "notThisComputer")},
        {"a keyring that fails",
         [](SafeUnlockCommandsTest& t) {
             const std::string id = t.face_passed();
             // The keyring's own message comes back behind "Keychain: ".
             t.fakes_.credentials->fail(Op::read, kDeviceKeyEntry, "the collection is locked");
             return id;
         },
         verify_answer(false, "invalid", "Keychain: the collection is locked")},
        {"no gate",
         [](SafeUnlockCommandsTest& t) {
             const std::string id = t.face_passed();
             // Without the gate file, the answer says the authenticator data is missing.
             fs::remove(t.core_->safe.folder / kGateFile);
             return id;
         },
         verify_answer(false, "invalid",
                       "The Safe's data could not be read: the Safe's authenticator data is missing")},
        {"locked out",
         [](SafeUnlockCommandsTest& t) {
             const std::string id = t.face_passed();
             t.lock_out(90000);
             return id;
         },
         verify_answer(false, "lockedOut", nullptr, false, 90000)},
    };
    for (const auto& c : cases) {
        SafeUnlockCommandsTest& t = *this;
        // Clears the keyring failures left by earlier cases. The Safe is made again because some
        // cases remove or replace its files.
        fakes_.credentials->succeed();
        with_inner([](core::SafeInner& inner) { inner.throttle = {}; });
        make_safe();
        advance(30000);
        // The code is taken before arrange runs. In the five-minute case, what is sent is the code
        // that was right when the case began.
        const std::string code = code_now();
        const std::string id = c.arrange(t);
        const core::Throttle before = throttle();
        // The replay guard's step is also kept, so the case can show a refusal does not move it.
        const auto step = gate_last_step();
        EXPECT_EQ(answer_json(verify_code(id, code)), c.answer) << c.name;
        EXPECT_EQ(throttle(), before) << c.name;
        EXPECT_EQ(gate_last_step(), step) << c.name;
        if (attempt()) {
            EXPECT_FALSE(attempt()->code_ok) << c.name;
        }
    }
}

TEST_F(SafeUnlockCommandsTest, UnlockOpensTheSafeAndSaysSoOnce) {
    const std::string id = both_passed();
    EXPECT_EQ(answer_json(unlock(id)), verify_answer(true, nullptr));
    EXPECT_TRUE(safe_open());
    EXPECT_EQ(events_named("safe://changed"), 1u);
    EXPECT_TRUE(core_->jobs.registry->empty());
    EXPECT_EQ(answer_json(call("safe_status"))["open"], true);
}

TEST_F(SafeUnlockCommandsTest, WrongAnswersAreChargedAndAnnounceNothing) {
    const std::string id = both_passed();
    // The wrong answers are charged and a photo is asked for, with a retry delay of 0.
    EXPECT_EQ(answer_json(unlock(id, {4u, 11u, 20u})),
              verify_answer(false, "wrongAnswers", kWrongAnswersText, true, 0));
    EXPECT_FALSE(safe_open());
    EXPECT_EQ(events_named("safe://changed"), 0u);
    EXPECT_EQ(throttle().failures, 1u);
    // No job is left behind. After this failure the passed levels are gone, so even the right
    // answers are answered outOfOrder.
    EXPECT_TRUE(core_->jobs.registry->empty());
    // The levels must pass again.
    EXPECT_EQ(answer_json(unlock(id)), verify_answer(false, "outOfOrder"));
}

TEST_F(SafeUnlockCommandsTest, UnlockRefusesBadInputBeforeTheJob) {
    const std::string id = both_passed();
    // While quitting no job may start: these refusals come first.
    core_->jobs.registry->set_quitting();
    const struct {
        const char* name;
        Json toys;
        Json question;
        std::string error;
    } cases[] = {
        {"four toys", {4u, 11u, 19u, 20u}, 2u, "Pick three toys."},
        {"two toys", {4u, 11u}, 2u, "Pick three toys."},
        {"four toys and question 12", {4u, 11u, 19u, 20u}, 12u, "Pick three toys."},
        {"question 12", {4u, 11u, 19u}, 12u, "Pick a question from the list."},
        {"question 255", {4u, 11u, 19u}, 255u, "Pick a question from the list."},
        {"question 256",
         {4u, 11u, 19u},
         256u,
         commands::invalid_args_text("question", "safe_unlock", "expected a whole number from 0 to 255")},
        {"toy 256",
         {4u, 11u, 256u},
         2u,
         commands::invalid_args_text("toys", "safe_unlock", "item 2: expected a whole number from 0 to 255")},
        {"a question as text",
         {4u, 11u, 19u},
         "2",
         commands::invalid_args_text("question", "safe_unlock", "expected a whole number from 0 to 255")},
        {"valid answers while quitting", {4u, 11u, 19u}, 2u, std::string(core::kRefusedWhileQuitting)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(answer_json(unlock(id, c.toys, c.question)), Json("error: " + c.error)) << c.name;
        EXPECT_TRUE(core_->jobs.registry->empty()) << c.name;
        // No refusal clears the passed levels or charges the throttle.
        EXPECT_TRUE(attempt()->face_ok && attempt()->code_ok) << c.name;
    }
    EXPECT_EQ(throttle().failures, 0u);
    EXPECT_EQ(events_named("safe://changed"), 0u);
}

TEST_F(SafeUnlockCommandsTest, EveryLevelRefusesWhileLocked) {
    const std::string id = both_passed();
    // With the app locked, every Safe command answers "error: locked", and the attempt keeps its
    // id.
    core_->unlock.unlocked = false;
    const struct {
        const char* command;
        Json args;
    } calls[] = {
        {"safe_attempt_start", Json::object()},
        {"safe_verify_face", {{"id", id}, {"frames", face_burst(face_a())}}},
        {"safe_verify_code", {{"id", id}, {"code", "123456"}}},
        {"safe_unlock",
         {{"id", id},
          {"password", "plum tree at noon"},
          {"question", 2u},
          {"answer", "Blue Whale"},
          {"toys", {4u, 11u, 19u}}}},
        {"safe_save_intruder", {{"id", id}, {"jpegBase64", jpeg_base64()}, {"level", "face"}}},
    };
    for (const auto& c : calls)
        EXPECT_EQ(answer_json(call(c.command, c.args)), Json("error: locked")) << c.command;
    EXPECT_FALSE(safe_open());
    EXPECT_EQ(attempt()->id, id);
}

TEST_F(SafeUnlockCommandsTest, AFailedFaceAsksForOnePhoto) {
    const std::string id = start_attempt();
    EXPECT_EQ(answer_json(verify_face(id, face_burst(face_b()))),
              verify_answer(false, "faceNoMatch", nullptr, true));
    // A save that is accepted answers null and writes one record.
    EXPECT_EQ(answer_json(save_photo(id, "face")), Json(nullptr));
    const auto saved = records();
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(saved[0].method, "safe");
    EXPECT_EQ(saved[0].context, "safe-face");
    // The photo is stored as a JPEG data URL with the Base64 sent.
    EXPECT_EQ(saved[0].image, "data:image/jpeg;base64," + jpeg_base64());
    // One photo per failure.
    EXPECT_EQ(answer_json(save_photo(id, "face")), Json(kNoPhotoText));
    EXPECT_EQ(records().size(), 1u);
}

TEST_F(SafeUnlockCommandsTest, PhotoLevelBecomesTheRecordsContext) {
    const struct {
        std::string level;
        std::string context;
    } cases[] = {
        {"face!!", "safe-face"},
        {"answers", "safe-answers"},
        {std::string(40, 'q'), "safe-" + std::string(16, 'q')},
        {"c\u00f6de 2", "safe-cde2"},
        {"../../x", "safe-x"},
        {"", "safe-"},
    };
    const std::string id = start_attempt();
    for (const auto& c : cases) {
        // Each save is granted one request, so every case is accepted.
        with_inner([](core::SafeInner& inner) { inner.attempt->photo_requests = 1; });
        // Each record gets a later time; the newest is read from the front.
        advance(1);  // the newest record comes first
        EXPECT_EQ(answer_json(save_photo(id, c.level)), Json(nullptr)) << c.level;
        const auto saved = records();
        ASSERT_FALSE(saved.empty()) << c.level;
        EXPECT_EQ(saved.front().context, c.context) << c.level;
    }
}

TEST_F(SafeUnlockCommandsTest, PhotoRefusalsAndTheRequestUsedUpByAFailedSave) {
    const std::string id = start_attempt();
    // Sets how many photos the attempt may still save.
    const auto request = [&](std::uint32_t n) {
        with_inner([&](core::SafeInner& inner) { inner.attempt->photo_requests = n; });
    };
    const struct {
        const char* name;
        std::function<void()> arrange;
        std::string id;
        std::string photo;
        Json answer;
        std::uint32_t requests_left;
    } cases[] = {
        {"none asked for", [&] { request(0); }, id, jpeg_base64(), kNoPhotoText, 0},
        {"another attempt's id", [&] { request(1); }, testing::new_safe_attempt_id(), jpeg_base64(),
         kNoPhotoText, 1},
        {"photos switched off",
         [&] {
             request(1);
             core_->setup.settings.write([](core::Settings& s) { s.intruder_photo = false; });
         },
         id, jpeg_base64(), kNoPhotoText, 1},
        {"no vault key",
         [&] {
             request(1);
             core_->unlock.vault_key.set(std::nullopt);
         },
         id, jpeg_base64(), Json("error: " + std::string(core::kNoVaultKey)), 0},
        {"not a JPEG", [&] { request(2); }, id, codec::base64_encode(std::vector<std::uint8_t>{1, 2, 3, 4}),
         "error: not a JPEG (or too large)", 1},
        {"not Base64", [&] { request(1); }, id, "%%%", "error: not base64", 0},
    };
    for (const auto& c : cases) {
        // Photos are switched on and the vault key is restored before each case, since earlier
        // cases changed them.
        core_->setup.settings.write([](core::Settings& s) { s.intruder_photo = true; });
        core_->unlock.vault_key.set(vault_key_);
        c.arrange();
        EXPECT_EQ(answer_json(save_photo(c.id, "code", c.photo)), c.answer) << c.name;
        EXPECT_EQ(attempt()->photo_requests, c.requests_left) << c.name;
    }
    // None of the cases wrote a record.
    EXPECT_TRUE(records().empty());
}

}  // namespace
}  // namespace kelvaris::safe
