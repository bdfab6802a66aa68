// The Safe page's status commands through the dispatcher: the status view in each state the Safe
// folder and Core can be in, the page's flags, the lock on request and its one event, the
// question list and the cut-short notice.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "page_fixture.hpp"
#include "safe/contexts.hpp"
#include "support/fake_credential_store.hpp"

namespace kelvaris::safe {
namespace {

using commands::Json;
using Op = testing::FakeCredentialStore::Op;

class SafeStatusCommandsTest : public SafePageTest {
  public:
    // The view of a Safe folder without a Safe, in a Core with its defaults.
    Json fresh_view() const {
        // A value for every key safe_status answers, in a fresh Core with no Safe: intruder photos
        // on, nothing moving and the Core's Safe folder path.
        return {{"exists", false},
                {"open", false},
                {"otherComputer", false},
                {"retryAfterMs", 0},
                {"setupInProgress", false},
                {"setupFinishing", nullptr},
                {"leftover", false},
                {"attempt", nullptr},
                {"dropped", nullptr},
                {"entry", nullptr},
                {"faceEnrolled", false},
                {"intruderPhotos", true},
                {"moving", 0},
                {"cutShort", nullptr},
                {"folder", core_->safe.folder.string()}};
    }
};

// A move cut short by the Safe's lock, and how the view writes it.
core::MoveSummary cut_move() {
    // Three files moved and one failure. Two files were left in one folder when the Safe's lock
    // stopped the move.
    core::MoveSummary cut;
    cut.moved = 3;
    cut.failed = {"\u201ca.jpg\u201d could not be read."};
    cut.left = 2;
    cut.left_in = {"/home/me/Pictures"};
    cut.locked = true;
    return cut;
}

// One state for the parameterised status test.
struct StatusCase {
    const char* name;
    std::function<void(SafeStatusCommandsTest&)> arrange;
    Json changed;  // the keys that differ from a fresh view
};

class SafeStatusViewTest : public SafeStatusCommandsTest, public ::testing::WithParamInterface<StatusCase> {};

// update replaces whole top-level keys, so a case's cutShort object must list every field the view
// writes.
TEST_P(SafeStatusViewTest, StatusReportsTheStateWithEveryKey) {
    GetParam().arrange(*this);
    Json expected = fresh_view();
    expected.update(GetParam().changed);
    EXPECT_EQ(answer_json(call("safe_status")), expected);
}

const StatusCase kStatusCases[] = {
    {"NoSafe", [](SafeStatusCommandsTest&) {}, Json::object()},
    {"StrayGateWithoutHeader",
     [](SafeStatusCommandsTest& t) { testing::write_file(t.core_->safe.folder / kGateFile, "sealed bytes"); },
     {{"leftover", true}}},
    {"SafeOfThisComputer",
     [](SafeStatusCommandsTest& t) { t.make_safe(); },
     {{"exists", true}, {"entry", kGateEntry}}},
    {"SafeMadeOnAnotherComputer",
     [](SafeStatusCommandsTest& t) {
         // The Safe is made with a credential store of its own, not this Core's, and the view then
         // sets otherComputer.
         testing::FakeCredentialStore elsewhere;
         testing::make_test_safe(t.core_->safe.folder, elsewhere, testing::safe_answers(),
                                 {{}, testing::kCheapKdf, std::string(kGateEntry)});
     },
     {{"exists", true}, {"otherComputer", true}}},
    // Not another computer: the page offers the levels, and the code level names the failure.
    {"KeyringThatFails",
     [](SafeStatusCommandsTest& t) {
         t.make_safe();
         // Only reading the device key fails, so the Safe exists but the view gives no entry.
         t.fakes_.credentials->fail(Op::read, kDeviceKeyEntry);
     },
     {{"exists", true}}},
    {"UnreadableHeader",
     [](SafeStatusCommandsTest& t) {
         // A header cut off mid-JSON still counts as an existing Safe.
         testing::write_file(t.core_->safe.folder / kHeaderFile, "{\"version\":");
     },
     {{"exists", true}}},
    {"FinishAfterARecovery",
     [](SafeStatusCommandsTest& t) {
         t.make_safe();
         t.begin(t.make_setup(true, true));
         // A finish running for a recovery shows as setupFinishing "recovery", while
         // setupInProgress stays false even with a setup pending.
         t.with_inner([](core::SafeInner& inner) { inner.finishing = core::Finishing::recovery; });
     },
     {{"exists", true}, {"entry", kGateEntry}, {"setupFinishing", "recovery"}}},
    {"SetupUnderWay",
     [](SafeStatusCommandsTest& t) { t.begin(t.make_setup()); },
     {{"setupInProgress", true}}},
    {"DroppedSetupNotice",
     [](SafeStatusCommandsTest& t) {
         t.with_inner([](core::SafeInner& inner) { inner.dropped = core::DroppedNotice{"Safe WXYZ", true}; });
     },
     {{"dropped", {{"reset", true}, {"entry", "Safe WXYZ"}}}}},
    {"LockedOut",
     [](SafeStatusCommandsTest& t) {
         t.make_safe();
         // The view reports the lockout's remaining 45000 ms as retryAfterMs.
         t.lock_out(45000);
     },
     {{"exists", true}, {"entry", kGateEntry}, {"retryAfterMs", 45000}}},
    {"CoreNoticesAndSettings",
     [](SafeStatusCommandsTest& t) {
         testing::write_file(t.core_->data_dir / core::kFaceTemplatesFileName, "sealed");
         t.core_->setup.settings.write([](core::Settings& s) { s.intruder_photo = false; });
         t.core_->safe.moves_running = 2;
         // Fields the summary leaves unset are still written: skipped 0, stopped empty and deleted
         // 0.
         t.core_->safe.cut_short.set(cut_move());
     },
     {{"faceEnrolled", true},
      {"intruderPhotos", false},
      {"moving", 2},
      {"cutShort",
       {{"moved", 3},
        {"failed", Json::array({"\u201ca.jpg\u201d could not be read."})},
        {"skipped", 0},
        {"left", 2},
        {"leftIn", Json::array({"/home/me/Pictures"})},
        {"locked", true},
        {"stopped", Json::array()},
        {"deleted", 0}}}}},
};

// Each case's name becomes the test's name.
INSTANTIATE_TEST_SUITE_P(States, SafeStatusViewTest, ::testing::ValuesIn(kStatusCases),
                         [](const ::testing::TestParamInfo<StatusCase>& param) { return param.param.name; });

// An attempt shows for 300000 ms after it starts; 1 ms later the view shows null, and that status
// read removes the attempt.
TEST_F(SafeStatusCommandsTest, StatusShowsAnAttemptUntilItIsOlderThanFiveMinutes) {
    make_safe();
    const std::string id = start_attempt();
    with_inner([](core::SafeInner& inner) { inner.attempt->face_ok = true; });
    const Json shown = {{"id", id}, {"faceOk", true}, {"totpOk", false}};

    advance(300000);
    EXPECT_EQ(answer_json(call("safe_status"))["attempt"], shown);
    advance(1);
    EXPECT_EQ(answer_json(call("safe_status"))["attempt"], Json(nullptr));
    EXPECT_FALSE(attempt());  // the read removes it
}

TEST_F(SafeStatusCommandsTest, StatusDropsASetupThatTimedOutAndReportsItDropped) {
    begin(make_setup());
    const std::string entry =
        with_inner([](core::SafeInner& inner) { return authenticator_entry_name(inner.pending->secret); });
    // 24 hours is far past the ten minutes, so the status read drops the setup and reports the
    // drop with its entry and reset false.
    advance(24 * 3600 * 1000);
    const Json view = answer_json(call("safe_status"));
    EXPECT_EQ(view["setupInProgress"], false);
    EXPECT_EQ(view["dropped"], (Json{{"reset", false}, {"entry", entry}})) << view.dump();
}

// With the session locked, or with the setup meta unset, status and dismiss answer "error: locked"
// and the cut-short notice stays. Touch still answers null without changing last_activity, and the
// question list still answers.
TEST_F(SafeStatusCommandsTest, CommandsThatNeedTheSessionRefuseWhileLocked) {
    make_safe();
    core::MoveSummary cut;
    cut.moved = 1;
    core_->safe.cut_short.set(cut);
    // A marker value; the checks show that touch leaves it at 5 while locked.
    core_->safe.last_activity = 5;
    const struct {
        const char* name;
        std::function<void()> arrange;
    } states[] = {
        {"session locked", [&] { core_->unlock.unlocked = false; }},
        {"setup not done", [&] { core_->setup.setup_meta.set(std::nullopt); }},
    };
    for (const auto& state : states) {
        state.arrange();
        EXPECT_EQ(answer_json(call("safe_status")), Json("error: locked")) << state.name;
        EXPECT_EQ(answer_json(call("safe_cut_short_dismiss")), Json("error: locked")) << state.name;
        EXPECT_TRUE(core_->safe.cut_short.get()) << state.name;
        // Touching does nothing while locked and still answers.
        EXPECT_EQ(answer_json(call("safe_touch")), Json(nullptr)) << state.name;
        EXPECT_EQ(core_->safe.last_activity.load(), 5u) << state.name;
        // The questions touch no state.
        const Json questions = answer_json(call("safe_questions"));
        ASSERT_TRUE(questions.is_array()) << state.name;
    }
}

TEST_F(SafeStatusCommandsTest, TouchRecordsTheTimeOfUse) {
    advance(1234);
    EXPECT_EQ(answer_json(call("safe_touch")), Json(nullptr));
    EXPECT_EQ(core_->safe.last_activity.load(), now());
}

TEST_F(SafeStatusCommandsTest, CutShortNoticeIsDismissed) {
    core::MoveSummary cut;
    cut.left = 4;
    core_->safe.cut_short.set(cut);
    EXPECT_EQ(answer_json(call("safe_cut_short_dismiss")), Json(nullptr));
    EXPECT_FALSE(core_->safe.cut_short.get());
    EXPECT_EQ(answer_json(call("safe_status"))["cutShort"], Json(nullptr));
}

// The page's flag and the main window's capture protection follow visible. A non-boolean value is
// refused and leaves both as they were; a missing key gets its own refusal.
TEST_F(SafeStatusCommandsTest, PageVisibilityKeepsTheMainWindowOutOfCaptures) {
    shell::WindowSpec spec;
    spec.label = "main";
    ASSERT_TRUE(fakes_.shell->create_window(spec));
    const struct {
        Json visible;
        Json answer;
        bool flag;
    } steps[] = {
        {true, nullptr, true},
        {"yes", "error: " + commands::invalid_args_text("visible", "safe_page", "expected true or false"),
         true},
        {false, nullptr, false},
    };
    for (const auto& step : steps) {
        EXPECT_EQ(answer_json(call("safe_page", {{"visible", step.visible}})), step.answer) << step.visible;
        // Runs the shell work the command queued before capture protection is read.
        fakes_.shell->pump();
        EXPECT_EQ(core_->safe.page_visible.load(), step.flag) << step.visible;
        EXPECT_EQ(fakes_.shell->capture_protected("main"), step.flag) << step.visible;
    }
    EXPECT_EQ(answer_json(call("safe_page", Json::object())),
              Json("error: " + commands::missing_key_text("safe_page", "visible")));
}

TEST_F(SafeStatusCommandsTest, LockSendsOneLockedEventPerCallOpenOrNot) {
    make_safe();
    core_->safe.picked_kit.set(crypto::SecretString("kit text"));
    core::SafeSession session;
    session.key = made_.safe_key;
    with_inner([&](core::SafeInner& inner) { inner.session = std::move(session); });

    EXPECT_EQ(answer_json(call("safe_lock")), Json(nullptr));
    EXPECT_EQ(events_named("safe://locked"), 1u);
    EXPECT_FALSE(with_inner([](core::SafeInner& inner) { return inner.session.has_value(); }));
    EXPECT_FALSE(core_->safe.picked_kit.get());

    EXPECT_EQ(answer_json(call("safe_lock")), Json(nullptr));
    EXPECT_EQ(events_named("safe://locked"), 2u);
    // Locking needs no session of the user's.
    core_->unlock.unlocked = false;
    EXPECT_EQ(answer_json(call("safe_lock")), Json(nullptr));
    EXPECT_EQ(events_named("safe://locked"), 3u);
}

TEST_F(SafeStatusCommandsTest, QuestionsAreTheTwelveInTheirOrder) {
    const Json questions = answer_json(call("safe_questions"));
    ASSERT_TRUE(questions.is_array());
    ASSERT_EQ(questions.size(), 12u);
    EXPECT_EQ(questions[0], "What was the name of your first pet?");
    EXPECT_EQ(questions[11], "Which food did you hate as a child?");
    for (const auto& question : questions) EXPECT_TRUE(question.is_string());
}

}  // namespace
}  // namespace kelvaris::safe
