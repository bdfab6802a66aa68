// challenge_open, challenge_info and challenge_cancel through the dispatcher, and the methods a
// challenge may be answered with.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/data_files.hpp"
#include "unlock/unlock.hpp"
#include "unlock_fixture.hpp"

namespace kelvaris::unlock {
namespace {

using commands::Json;
using Type = core::ChallengeKind::Type;

// Adds two switches the method tests need: an enrolled face, which these tests give by writing the
// face templates file, and whether the OS verifier reports itself available.
class ChallengeCommandsTest : public UnlockTest {
  protected:
    void enrol_face() { testing::write_file(core_->data_dir / core::kFaceTemplatesFileName, "sealed"); }
    void set_os_available(bool available) {
        core_->unlock.os_verifier.write([&](core::OsVerifier& os) { os.available = available; });
    }
};

TEST_F(ChallengeCommandsTest, OpenNeedsSetupAndAKnownKind) {
    // The setup check runs before the kind check: with no setup record, even the unknown kind wake
    // is refused as not set up.
    core_->setup.setup_meta.set(std::nullopt);
    EXPECT_EQ(answered(call("challenge_open", {{"kind", "main"}})), "error: not set up");
    EXPECT_EQ(answered(call("challenge_open", {{"kind", "wake"}})), "error: not set up");
    core_->setup.setup_meta.set(core::Meta{1, 1, std::nullopt, 0});
    // Only the exact words main and quit open a challenge here; other challenge kinds, other
    // letter case, surrounding spaces and a trailing newline are all refused.
    for (const char* kind : {"wake", "app", "pause", "Main", "QUIT", " main", "", "main\n"}) {
        EXPECT_EQ(answered(call("challenge_open", {{"kind", kind}})), "error: unknown challenge kind")
            << kind;
    }
    // A non-string kind, or no kind at all, fails as well, and none of these calls stored a
    // challenge.
    EXPECT_FALSE(call("challenge_open", {{"kind", 1}}));
    EXPECT_FALSE(call("challenge_open", Json::object()));
    EXPECT_TRUE(core_->unlock.challenges.get().empty());
}

TEST_F(ChallengeCommandsTest, OpenReusesThePendingChallengeOfItsKind) {
    // The answer is the challenge id as a JSON string.
    const Json main = *call("challenge_open", {{"kind", "main"}});
    const Json quit = *call("challenge_open", {{"kind", "quit"}});
    // Opening a kind that is already pending returns the same id instead of adding a second
    // challenge.
    EXPECT_EQ(*call("challenge_open", {{"kind", "main"}}), main);
    EXPECT_EQ(*call("challenge_open", {{"kind", "quit"}}), quit);
    EXPECT_NE(main, quit);
    EXPECT_EQ(challenge(main.get<std::string>())->kind.type, Type::main);
    EXPECT_EQ(challenge(quit.get<std::string>())->kind.type, Type::quit);
    // Only the main window opens challenges.
    EXPECT_EQ(answered(call("challenge_open", {{"kind", "main"}}, "cover-1-0")),
              "error: command challenge_open is not allowed from window cover-1-0");
}

TEST_F(ChallengeCommandsTest, InfoDescribesEachKind) {
    // appName is null for main and wake, the rule's name for an app challenge and the program's
    // name for quit and pause; only wake is not cancellable.
    const struct Case {
        core::ChallengeKind kind;
        Json app_name;
        bool cancellable;
    } cases[] = {
        {{Type::main, "", ""}, nullptr, true},
        {{Type::wake, "", ""}, nullptr, false},
        {core::ChallengeKind::app("r1", "Mail \u2709"), "Mail \u2709", true},
        {{Type::quit, "", ""}, "Kelvaris", true},
        {{Type::pause, "", ""}, "Kelvaris", true},
    };
    for (const Case& c : cases) {
        const std::string id = open(c.kind);
        // Unlike challenge_open, challenge_info answers the main, cover and app-lock windows
        // alike.
        for (const char* window : {"main", "cover-1-0", "applock-r1"}) {
            const Json info = *call("challenge_info", {{"id", id}}, window);
            EXPECT_EQ(info["id"], id);
            EXPECT_EQ(info["kind"], core::challenge_kind_word(c.kind.type));
            EXPECT_EQ(info["appName"], c.app_name);
            EXPECT_EQ(info["cancellable"], c.cancellable);
            EXPECT_EQ(info["pending"], true);
        }
    }
}

TEST_F(ChallengeCommandsTest, InfoOfAnUnknownIdIsAMainChallengeNotPending) {
    // The settings are changed first, so the answer can be seen to carry the current liveness,
    // frame count, OS verifier and methods.
    core_->setup.settings.write([](core::Settings& s) {
        s.liveness = core::Liveness::strict;
        s.required_frames = 6;
    });
    core_->unlock.os_verifier.set({true, "polkit", "Login password"});
    set_methods(false, false, true);
    // Unknown, empty and path-like ids alike are described as a main challenge with pending set to
    // false.
    for (const std::string id : {"ch-unknown", "", "../../etc/passwd"}) {
        const Json info = *call("challenge_info", {{"id", id}});
        EXPECT_EQ(info["id"], id);
        EXPECT_EQ(info["kind"], "main");
        EXPECT_EQ(info["appName"], nullptr);
        EXPECT_EQ(info["cancellable"], true);
        EXPECT_EQ(info["pending"], false);
        // The OS verifier is available but its switch is off, so os is left out of the methods
        // while osBiometric still reports the verifier.
        EXPECT_EQ(info["methods"], Json({"pin", "recovery"}));
        EXPECT_EQ(info["liveness"], "strict");
        EXPECT_EQ(info["requiredFrames"], 6);
        EXPECT_EQ(info["faceNeedsReenrol"], false);
        EXPECT_EQ(info["osBiometric"],
                  Json({{"available", true}, {"kind", "polkit"}, {"label", "Login password"}}));
    }
}

TEST_F(ChallengeCommandsTest, MethodsFollowTheSwitchesTheKeyAndTheEnrolledFace) {
    const struct Case {
        const char* what;
        bool face, os, pin;
        bool enrolled, os_available, key;
        std::vector<std::string> methods;
    } cases[] = {
        {"everything", true, true, true, true, true, true, {"face", "os", "pin", "recovery"}},
        {"no key in memory", true, true, true, true, true, false, {"pin", "recovery"}},
        {"no face enrolled", true, true, true, false, true, true, {"os", "pin", "recovery"}},
        {"OS check unavailable", true, true, true, true, false, true, {"face", "pin", "recovery"}},
        {"all switched off", false, false, false, true, true, true, {"recovery"}},
        {"PIN only", false, false, true, true, true, true, {"pin", "recovery"}},
    };
    // Recovery is listed in every case. Face needs its switch, the templates file and the key in
    // memory. Os needs its switch, an available verifier and the key. Pin needs only its switch.
    // The order stays face, os, pin, recovery.
    for (const Case& c : cases) {
        set_methods(c.face, c.os, c.pin);
        // The face file and the key are reset in each case, so nothing carries over from the case
        // before.
        std::filesystem::remove(core_->data_dir / core::kFaceTemplatesFileName);
        if (c.enrolled) enrol_face();
        set_os_available(c.os_available);
        core_->unlock.vault_key.set(std::nullopt);
        if (c.key) set_key_in_memory(key_);
        EXPECT_EQ(available_methods(*core_), c.methods) << c.what;
        // challenge_info reports the same list as available_methods for a newly opened main
        // challenge.
        EXPECT_EQ((*call("challenge_info", {{"id", open({})}}))["methods"], Json(c.methods)) << c.what;
        for (const char* method : {"face", "os", "pin", "recovery"}) {
            const bool listed = std::find(c.methods.begin(), c.methods.end(), method) != c.methods.end();
            // method_enabled agrees with the list for each of the four method names.
            EXPECT_EQ(method_enabled(*core_, method), listed) << c.what << " " << method;
        }
    }
    // An unknown name such as password is not enabled.
    EXPECT_FALSE(method_enabled(*core_, "password"));
}

TEST_F(ChallengeCommandsTest, ShownCheckConcernsOnlyMainChallenges) {
    const std::string main = open({});
    const std::string wake = open({Type::wake, "", ""});
    // A main challenge is refused as notShown until the main window is shown; wake and unknown ids
    // get no refusal.
    EXPECT_EQ(check_challenge_shown(*core_, main), verify_refusal("notShown"));
    EXPECT_EQ(check_challenge_shown(*core_, wake), std::nullopt);
    EXPECT_EQ(check_challenge_shown(*core_, "ch-unknown"), std::nullopt);
    show_main();
    EXPECT_EQ(check_challenge_shown(*core_, main), std::nullopt);
    // A window that is visible but minimized still counts as not shown.
    shell::WindowState minimized;
    minimized.visible = true;
    minimized.minimized = true;
    fakes_.shell->set_state(protect::kMainLabel, minimized);
    EXPECT_EQ(check_challenge_shown(*core_, main), verify_refusal("notShown"));
}

TEST_F(ChallengeCommandsTest, CancelRemovesEveryKindButTheWakeCover) {
    const std::string wake = open({Type::wake, "", ""});
    // The wake cover refuses to be cancelled and stays pending.
    EXPECT_EQ(answered(call("challenge_cancel", {{"id", wake}})),
              "error: the wake cover cannot be cancelled");
    EXPECT_TRUE(challenge(wake));

    for (const core::ChallengeKind& kind :
         {core::ChallengeKind::app("r1", "Mail"), core::ChallengeKind{Type::quit, "", ""},
          core::ChallengeKind{Type::pause, "", ""}}) {
        const std::string id = open(kind);
        // A nonzero guard is set so that any change made by the cancel would show.
        core_->unlock.attempt_guard.set({3, 0});
        // The other kinds can be cancelled from an app-lock window: the answer is null, the id is
        // gone, and a second cancel finds it unknown.
        EXPECT_EQ(answered(call("challenge_cancel", {{"id", id}}, "applock-x")), "null");
        EXPECT_FALSE(challenge(id));
        EXPECT_EQ(answered(call("challenge_cancel", {{"id", id}}, "applock-x")), "error: unknown challenge");
        // A cancel is no wrong answer.
        EXPECT_EQ(core_->unlock.attempt_guard.get(), (core::Guard{3, 0}));
    }
    // The wake challenge survived all of the other cancels.
    EXPECT_TRUE(challenge(wake));
    EXPECT_EQ(answered(call("challenge_cancel", {{"id", "ch-unknown"}})), "error: unknown challenge");
}

TEST_F(ChallengeCommandsTest, CancellingTheMainChallengeHidesTheWindowAndEndsTheSession) {
    show_main();
    // The window is shown and the session unlocked first, so the cancel's effect on both can be
    // seen.
    core_->unlock.unlocked = true;
    const std::string id = open({});
    EXPECT_EQ(answered(call("challenge_cancel", {{"id", id}})), "null");
    EXPECT_FALSE(challenge(id));
    EXPECT_FALSE(fakes_.shell->window(protect::kMainLabel)->state.visible);
    EXPECT_FALSE(core_->unlock.unlocked);
    EXPECT_FALSE(protect::main_window_shown(*core_));
}

}  // namespace
}  // namespace kelvaris::unlock
