// The face commands through the dispatcher: what answers first, what the face guard is charged,
// what is granted and stored.
#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/data_files.hpp"
#include "face/decision.hpp"
#include "face/face.hpp"
#include "face/face_samples.hpp"
#include "support/eventually.hpp"
#include "unlock/unlock.hpp"
#include "unlock/unlock_fixture.hpp"

namespace kelvaris::face {
namespace {

using commands::Json;
using samples::face_a;
using samples::face_b;
using unlock::answered;
using unlock::result;

// The eye ratios for the bursts: a frame at kClosed among kOpen frames is what these tests present
// as a blink.
constexpr float kOpen = 0.5f;
constexpr float kClosed = 0.25f;

// A frame in the array form the reader takes: descriptor, eyeRatio, yaw, aspect, t.
Json frame(const Descriptor& descriptor, float eye, float t) {
    // Yaw is 0 and aspect 1 in every frame made here, so only the descriptor, the eye ratio and
    // the time vary.
    return Json::array({descriptor, eye, 0.0f, 1.0f, t});
}

// Three open frames, a closed one, an open one, of one face; or no closed one.
Json burst(const Descriptor& face, bool blinks = true) {
    Json frames = Json::array();
    for (int i = 0; i < 5; ++i) {
        // Frames fall at t = 0, 100, 200, 300 and 400; with blinks, the fourth, at t = 300, is the
        // closed one.
        frames.push_back(frame(face, blinks && i == 3 ? kClosed : kOpen, 100.0f * static_cast<float>(i)));
    }
    return frames;
}

// Starts with the vault key in memory, face switched on through set_methods' first flag, no
// intruder photo, and the unlocked state that face_diagnose and reenrol_face need; without it they
// answer "error: locked".
class FaceCommandsTest : public unlock::UnlockTest {
  public:
    FaceCommandsTest() {
        set_key_in_memory(key_);
        set_methods(true, false, true);
        set_intruder_photo(false);
        core_->unlock.unlocked.store(true);
    }

    void enrol() {
        // Four templates of face_a saved under key_; RefusalsBeforeAnyCharge replaces them with a
        // file of another key or with the older one-descriptor form.
        const std::vector<Descriptor> templates = {face_a(1), face_a(2), face_a(3), face_a(4)};
        ASSERT_TRUE(save_face_templates(*core_, key_, templates_text(templates)));
    }

    shell::Resolver::Answer verify(const std::string& id, Json frames) {
        return call("verify_face", {{"id", id}, {"frames", std::move(frames)}});
    }
    shell::Resolver::Answer hint(const std::string& id, const Descriptor& descriptor) {
        return call("face_hint", {{"id", id}, {"descriptor", descriptor}});
    }
    // Moves the fake clock, which drives both the hint rate limit and the lockout's remaining
    // time.
    void advance(std::uint64_t ms) { fakes_.clock->advance(std::chrono::milliseconds(ms)); }
    core::Guard face_guard() { return core_->unlock.face_guard.get(); }
    // An app challenge. A main challenge, opened with a default ChallengeKind, answers notShown
    // until show_main is called.
    std::string app_challenge() { return open(core::ChallengeKind::app("r1", "Mail")); }
    std::filesystem::path face_file() { return core_->data_dir / core::kFaceTemplatesFileName; }
};

// Four strangers' bursts answer noMatch, and the fifth also carries a 30000 ms lockout. One second
// later even the enrolled face is refused as lockedOut with 29000 ms left. Both the face guard and
// the challenge count five failures.
TEST_F(FaceCommandsTest, FiveStrangersLockTheFaceOut) {
    enrol();
    const std::string id = app_challenge();
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(answered(verify(id, burst(face_b()))), result(false, "noMatch").dump()) << i;
    }
    EXPECT_EQ(answered(verify(id, burst(face_b()))), result(false, "noMatch", false, 30000).dump());
    advance(1000);
    EXPECT_EQ(answered(verify(id, burst(face_a()))), result(false, "lockedOut", false, 29000).dump());
    EXPECT_EQ(face_guard().failures, 5u);
    EXPECT_EQ(challenge(id)->failures, 5u);
    // The shared guard of the PIN and the recovery key is another.
    EXPECT_EQ(guard(), core::Guard{});
}

// Four failures leave the guard one short of lockout, so each case below must keep it at {4, 0}.
// The closing stranger's burst then locks out at once with 30000 ms, which shows no case was
// counted.
TEST_F(FaceCommandsTest, OnlyAStrangersSteadyMatchCostsAnAttempt) {
    enrol();
    const std::string id = app_challenge();
    for (int i = 0; i < 4; ++i)
        ASSERT_EQ(answered(verify(id, burst(face_b()))), result(false, "noMatch").dump());
    // The enrolled face, then a stranger's just before a closed eye seen without a descriptor.
    Json by_other = Json::array();
    const auto eyes = [](float eye, float t) { return Json::array({Json::array(), eye, 0, 1, t}); };
    for (const float t : {0.0f, 100.0f, 200.0f, 250.0f}) by_other.push_back(frame(face_a(), kOpen, t));
    for (const float t : {300.0f, 400.0f, 500.0f, 600.0f}) by_other.push_back(eyes(kOpen, t));
    // The enrolled face surrounds this frame, but the last descriptor before the closed eye at t =
    // 800 is the stranger's at t = 700. The answer is noMatch, yet the guard stays as it was.
    by_other.push_back(frame(face_b(), kOpen, 700));
    by_other.push_back(eyes(kClosed, 800));
    by_other.push_back(frame(face_a(), kOpen, 900));
    const struct {
        const char* name;
        Json frames;
        const char* word;
    } cases[] = {
        {"no blink", burst(face_a(), false), "noBlink"},
        {"no frame", Json::array(), "tooFewFrames"},
        {"too few descriptors", Json::array({frame(face_a(), kOpen, 0)}), "tooFewFrames"},
        {"a blink by another face", by_other, "noMatch"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(answered(verify(id, c.frames)), result(false, c.word).dump()) << c.name;
        // The guard's second field holds when a lockout ends, as HintsNullWhileLockedOutOrNotReady
        // sets it; here it is 0 because no lockout has begun.
        EXPECT_EQ(face_guard(), (core::Guard{4, 0})) << c.name;
    }
    EXPECT_EQ(challenge(id)->failures, 4u);
    EXPECT_EQ(answered(verify(id, burst(face_b()))), result(false, "noMatch", false, 30000).dump());
}

TEST_F(FaceCommandsTest, RefusalsBeforeAnyCharge) {
    const struct {
        const char* name;
        std::function<void(FaceCommandsTest&)> arrange;
        const char* word;
    } cases[] = {
        {"unknown challenge", [](FaceCommandsTest&) {}, "unknownChallenge"},
        {"face switched off", [](FaceCommandsTest& t) { t.set_methods(false, false, true); },
         "methodDisabled"},
        {"no vault key in memory", [](FaceCommandsTest& t) { t.core_->unlock.vault_key.set(std::nullopt); },
         "methodDisabled"},
        {"no face enrolled", [](FaceCommandsTest& t) { std::filesystem::remove(t.face_file()); },
         "methodDisabled"},
        {"the older one-descriptor form",
         [](FaceCommandsTest& t) {
             ASSERT_TRUE(save_face_templates(*t.core_, t.key_, samples::json_of(face_a())));
         },
         "reenrol"},
        {"a file of another key",
         [](FaceCommandsTest& t) {
             ASSERT_TRUE(save_face_templates(*t.core_, t.other_key_,
                                             templates_text(std::vector<Descriptor>{face_a()})));
         },
         "notEnrolled"},
        {"a main challenge while the main window is hidden", [](FaceCommandsTest&) {}, "notShown"},
    };
    // Every case starts from a fresh enrolment, with face switched on and key_ in memory. Earlier
    // cases remove the face file, switch face off or drop the key, and those arrangements would
    // otherwise carry over.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        enrol();
        set_methods(true, false, true);
        set_key_in_memory(key_);
        c.arrange(*this);
        // The notShown case opens a main challenge, which this fixture never shows. The
        // unknownChallenge case swaps in a well-formed id that no challenge was opened under.
        std::string id = std::string(c.word) == "notShown" ? open(core::ChallengeKind{}) : app_challenge();
        if (std::string(c.word) == "unknownChallenge") id = "ch-000000000000000000000000";
        EXPECT_EQ(answered(verify(id, burst(face_a()))), result(false, c.word).dump());
        EXPECT_EQ(face_guard(), core::Guard{});
    }
}

// One noMatch charges the guard, yet the match that follows grants, removes the challenge and
// clears the face guard. A main challenge also grants once show_main has shown the window.
TEST_F(FaceCommandsTest, AMatchingBlinkGrantsAndClearsTheGuards) {
    enrol();
    const std::string id = app_challenge();
    ASSERT_EQ(answered(verify(id, burst(face_b()))), result(false, "noMatch").dump());
    EXPECT_EQ(answered(verify(id, burst(face_a()))), result(true, nullptr).dump());
    EXPECT_FALSE(challenge(id));
    EXPECT_EQ(face_guard(), core::Guard{});

    show_main();
    const std::string main = open(core::ChallengeKind{});
    EXPECT_EQ(answered(verify(main, burst(face_a()))), result(true, nullptr).dump());
    EXPECT_TRUE(core_->unlock.unlocked.load());
}

// The face guard is charged before the decision runs on the blocking pool. The test holds the
// pool, waits to see the charge, clears main_focused, then frees the pool, so the decision finds
// the window no longer focused. The challenge survives, and the charged attempt is kept.
TEST_F(FaceCommandsTest, AMainWindowHiddenWhileTheBurstIsDecidedIsNotGranted) {
    enrol();
    show_main();
    const std::string id = open(core::ChallengeKind{});
    // Both threads of the blocking pool wait at a gate, so the decision waits behind them.
    std::promise<void> open_gate;
    const std::shared_future<void> gate = open_gate.get_future().share();
    std::atomic<int> waiting{0};
    for (int i = 0; i < 2; ++i) {
        fakes_.runtime->spawn([](core::Runtime& rt, std::shared_future<void> wait_for,
                                 std::atomic<int>& count) -> asio::awaitable<void> {
            auto wait = [&] {
                ++count;
                wait_for.wait();
            };
            co_await rt.blocking(wait);
        }(*fakes_.runtime, gate, waiting));
    }
    // Both pool threads must be parked at the gate before verify is called, or the decision could
    // run at once.
    ASSERT_TRUE(testing::eventually([&] { return waiting.load() == 2; }));
    std::optional<shell::Resolver::Answer> answer;
    std::thread caller([&] { answer.emplace(verify(id, burst(face_a()))); });
    const bool charged = testing::eventually([&] { return face_guard().failures == 1; });
    core_->page.main_focused = false;
    open_gate.set_value();
    caller.join();
    // Asserted only after the gate is opened and the caller is joined. Returning earlier would
    // destroy a joinable std::thread, which ends the program, and would leave the pool held.
    ASSERT_TRUE(charged);
    EXPECT_EQ(answered(*answer), result(false, "notShown").dump());
    EXPECT_TRUE(challenge(id));
    EXPECT_EQ(face_guard().failures, 1u);  // the attempt stays counted
}

// A list longer than its limit is refused with the argument error before anything is built from
// it: no attempt is counted and the challenge stays as it was. At the limit, the call is answered.
TEST_F(FaceCommandsTest, ListsBeyondTheirLimitsAreRefusedBeforeAnyCharge) {
    enrol();
    const std::string id = app_challenge();
    advance(1000);
    Json longest = Json::array();
    // Exactly kMaxBurstFrames frames (240, by the error text), 10 ms apart from t = 0 to 2390;
    // too_long adds a 241st at 2400.
    while (longest.size() < kMaxBurstFrames)
        longest.push_back(frame(face_a(), kOpen, 10.0f * static_cast<float>(longest.size())));
    Json too_long = longest;
    too_long.push_back(frame(face_a(), kOpen, 2400));
    // face_a's second argument sets the length, so widest has kMaxDescriptorValues values (2048,
    // by the error text) and too_wide has one more.
    const Descriptor widest = face_a(0, kMaxDescriptorValues);
    const Descriptor too_wide = face_a(0, kMaxDescriptorValues + 1);
    const struct {
        const char* name;
        std::function<shell::Resolver::Answer()> run;
        std::string answer;
    } cases[] = {
        {"241 frames", [&] { return verify(id, too_long); },
         "error: invalid args `frames` for command `verify_face`: 241 frames, at most 240"},
        {"a frame's descriptor of 2049 values",
         [&] {
             return verify(id, Json::array({frame(face_b(), kOpen, 0), frame(too_wide, kOpen, 100)}));
         },
         "error: invalid args `frames` for command `verify_face`: frame 1: descriptor: 2049 values, at most "
         "2048"},
        {"a hint of 2049 values", [&] { return hint(id, too_wide); },
         "error: invalid args `descriptor` for command `face_hint`: 2049 values, at most 2048"},
        {"a diagnosis of 2049 values",
         [&] {
             return call("face_diagnose", {{"descriptor", too_wide}});
         },
         "error: invalid args `descriptor` for command `face_diagnose`: 2049 values, at most 2048"},
        {"240 frames", [&] { return verify(id, longest); }, result(false, "noBlink").dump()},
        {"a hint of 2048 values", [&] { return hint(id, widest); }, "false"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each call comes 250 ms after the last, so the hint rate limit never answers null in this
        // loop.
        advance(250);
        EXPECT_EQ(answered(c.run()), c.answer);
        EXPECT_EQ(face_guard(), core::Guard{});
        ASSERT_TRUE(challenge(id));
        EXPECT_EQ(challenge(id)->failures, 0u);
    }
}

// A hint answers true or false once per 250 ms, and null in between or for an unknown challenge.
// It never charges the guard, and a malformed descriptor gets the argument error instead.
TEST_F(FaceCommandsTest, HintsAtMostOnceIn250Ms) {
    enrol();
    const std::string id = app_challenge();
    advance(1000);
    EXPECT_EQ(answered(hint(id, face_a())), "true");
    EXPECT_EQ(answered(hint(id, face_a())), "null");
    // 249 ms after the last answered hint is still inside the window; at 250 ms the window is open
    // again.
    advance(249);
    EXPECT_EQ(answered(hint(id, face_b())), "null");
    advance(1);
    EXPECT_EQ(answered(hint(id, face_b())), "false");
    advance(250);
    EXPECT_EQ(answered(hint(id, face_a(0, 256))), "false");  // another length scores 0
    advance(250);
    EXPECT_EQ(answered(hint("ch-000000000000000000000000", face_a())), "null");
    EXPECT_EQ(face_guard(), core::Guard{});
    EXPECT_EQ(answered(call("face_hint", {{"id", id}, {"descriptor", {1, "2"}}})),
              "error: invalid args `descriptor` for command `face_hint`: expected a list of numbers");
}

// Hints answer null with nothing enrolled, with the older one-descriptor form, and while the face
// guard's lockout lasts. Once the clock reaches the lockout's end, the enrolled face answers true.
TEST_F(FaceCommandsTest, HintsNullWhileLockedOutOrNotReady) {
    const std::string id = app_challenge();
    advance(1000);
    EXPECT_EQ(answered(hint(id, face_a())), "null");  // nothing enrolled
    ASSERT_TRUE(save_face_templates(*core_, key_, samples::json_of(face_a())));
    advance(250);
    EXPECT_EQ(answered(hint(id, face_a())), "null");  // the older form
    enrol();
    core_->unlock.face_guard.set(core::Guard{5, now() + 30000});
    advance(250);
    EXPECT_EQ(answered(hint(id, face_a())), "null");
    advance(30000);
    EXPECT_EQ(answered(hint(id, face_a())), "true");
}

// Each round opens a fresh 250 ms window and releases two hints together at a barrier. Exactly one
// must take the window and answer true while the other answers null, which holds only if checking
// the window and taking it happen as one step.
TEST_F(FaceCommandsTest, OfTwoRacingHintsOneIsAnswered) {
    enrol();
    const std::string id = app_challenge();
    advance(1000);
    for (int round = 0; round < 20; ++round) {
        advance(250);
        std::barrier start(2);
        std::string answers[2];
        std::vector<std::thread> threads;
        for (int i = 0; i < 2; ++i) {
            threads.emplace_back([&, i] {
                start.arrive_and_wait();
                answers[i] = answered(hint(id, face_a()));
            });
        }
        for (auto& t : threads) t.join();
        EXPECT_EQ((answers[0] == "true") + (answers[1] == "true"), 1) << answers[0] << " " << answers[1];
        EXPECT_EQ((answers[0] == "null") + (answers[1] == "null"), 1) << answers[0] << " " << answers[1];
    }
}

// face_diagnose reports a descriptor's score against the templates and the 0.72 threshold. With
// nothing enrolled, or with the older form, it shows 0 templates and a score of 0, and the older
// form is also flagged needsReenrol. With four templates, the score equals face_similarity against
// them, compared as a float because JSON hands it back as a double. While locked, it answers the
// "locked" error.
TEST_F(FaceCommandsTest, DiagnosisShowsTheScoreAgainstTheThreshold) {
    const Descriptor probe = face_a();
    EXPECT_EQ(answered(call("face_diagnose", {{"descriptor", probe}})),
              R"({"needsReenrol":false,"score":0.0,"templates":0,"threshold":0.72})");
    ASSERT_TRUE(save_face_templates(*core_, key_, samples::json_of(face_a())));
    EXPECT_EQ(answered(call("face_diagnose", {{"descriptor", probe}})),
              R"({"needsReenrol":true,"score":0.0,"templates":0,"threshold":0.72})");
    enrol();
    const std::vector<Descriptor> templates = {face_a(1), face_a(2), face_a(3), face_a(4)};
    const Json answer = Json::parse(answered(call("face_diagnose", {{"descriptor", probe}})));
    EXPECT_EQ(answer["templates"], 4);
    EXPECT_EQ(static_cast<float>(answer["score"].get<double>()), face_similarity(probe, templates));
    core_->unlock.unlocked.store(false);
    EXPECT_EQ(answered(call("face_diagnose", {{"descriptor", probe}})), "error: locked");
}

// Re-enrolling with five samples while face is switched off answers 5, switches face on both in
// memory and in the saved settings, and stores five templates. Re-enrolling again over an enrolled
// face answers 4 and replaces the templates, but leaves face off.
TEST_F(FaceCommandsTest, ReenrolmentSwitchesFaceOnOnlyForTheFirstFace) {
    std::vector<Descriptor> samples;
    for (std::size_t k = 0; k < 5; ++k) samples.push_back(face_a(k));
    set_methods(false, false, true);
    const auto reenrol = [&] { return answered(call("reenrol_face", {{"descriptors", samples}})); };
    const auto face_on = [&] { return core_->setup.settings.get().methods.face; };

    EXPECT_EQ(reenrol(), "5");
    EXPECT_TRUE(face_on());
    EXPECT_TRUE(core::load_settings(core_->data_dir / core::kSettingsFileName, now()).methods.face);
    EXPECT_EQ(load_face_templates(*core_).templates.size(), 5u);
    EXPECT_FALSE(unlock::face_needs_reenrol(*core_));

    set_methods(false, false, true);
    samples.pop_back();
    EXPECT_EQ(reenrol(), "4");
    EXPECT_FALSE(face_on());
    EXPECT_EQ(load_face_templates(*core_).templates.size(), 4u);
}

TEST_F(FaceCommandsTest, ReenrolmentRefusals) {
    std::vector<Descriptor> three = {face_a(0), face_a(1), face_a(2)};
    std::vector<Descriptor> two_faces = {face_a(0), face_a(1), face_a(2), face_a(3),
                                         face_b(0), face_b(1), face_b(2), face_b(3)};
    const struct {
        const char* name;
        std::function<void(FaceCommandsTest&)> arrange;
        Json descriptors;
        const char* error;
    } cases[] = {
        {"locked", [](FaceCommandsTest& t) { t.core_->unlock.unlocked.store(false); }, Json::array(),
         "locked"},
        {"no vault key", [](FaceCommandsTest& t) { t.core_->unlock.vault_key.set(std::nullopt); },
         Json::array(), "the vault key is not available (use your PIN or recovery key)"},
        {"three samples", [](FaceCommandsTest&) {}, three, "only 3 usable face samples; need 4"},
        {"two faces", [](FaceCommandsTest&) {}, two_faces,
         "the face samples did not agree; try again in even light, alone in front of the camera"},
        {"more samples than a page sends", [](FaceCommandsTest&) {},
         std::vector<Descriptor>(kMaxEnrolmentSamples + 1, face_a()),
         "invalid args `descriptors` for command `reenrol_face`: 65 samples, at most 64"},
        {"a sample longer than any template", [](FaceCommandsTest&) {},
         std::vector<Descriptor>{face_a(0), face_a(1), face_a(2), face_a(3, kMaxDescriptorValues + 1)},
         "invalid args `descriptors` for command `reenrol_face`: item 3: 2049 values, at most 2048"},
        {"not a list of lists", [](FaceCommandsTest&) {}, Json::array({1}),
         "invalid args `descriptors` for command `reenrol_face`: item 0: expected a list of numbers"},
    };
    // Each case starts unlocked with key_ in memory, since the first two cases take those away. No
    // case may leave a face file behind, as none was enrolled.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        core_->unlock.unlocked.store(true);
        set_key_in_memory(key_);
        c.arrange(*this);
        EXPECT_EQ(answered(call("reenrol_face", {{"descriptors", c.descriptors}})),
                  std::string("error: ") + c.error);
        EXPECT_FALSE(std::filesystem::exists(face_file()));
    }
}

}  // namespace
}  // namespace kelvaris::face
