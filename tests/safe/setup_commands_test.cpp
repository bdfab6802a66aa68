// The setup wizard's commands through the dispatcher: the enrolment and its ten minutes, the code,
// the password hints, sealing, finishing, cancelling, showing a recovery's enrolment again and the
// dropped notice.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/jobs.hpp"
#include "safe/strength.hpp"
#include "safe_on_disk.hpp"

namespace kelvaris::safe {
namespace {

namespace fs = std::filesystem;
using commands::Json;

// The refusal begin gives when face.sealed is missing in the data folder. The first refusal case
// shows it comes before any look at the Safe folder, even when a safe.json is there.
constexpr std::string_view kFaceFirst =
    "The Safe's first level is your face: enrol it in Settings \u2192 Face first.";
// Expected whenever safe.json is in the Safe folder, alone or with a gate file.
constexpr std::string_view kSafeExists = "A Safe already exists on this computer.";
// Expected when the folder holds Safe data but no safe.json: a gate file alone, an index backup
// alone or a blobs folder alone.
constexpr std::string_view kSafeData =
    "This computer already holds Safe data. Open it with your recovery kit instead of making a new Safe.";
// The answer for anything not six plain digits: five or seven digits, a letter, full-width digits
// or nothing. Spaces and dashes between digits are accepted, as the confirming test shows.
constexpr std::string_view kSixDigits = "Type the 6-digit code from the app.";

// Builds the refusal for a code that does not match. It names the entry of the setup under way, so
// callers take the name from pending_entry() before the call.
std::string wrong_code(std::string_view entry) {
    return "That code is not from this QR code. Use the entry named \u201cKelvaris \u00b7 " +
           std::string(entry) +
           "\u201d in your authenticator app (an entry from an earlier, unfinished setup does not work "
           "here). "
           "If it is that one, check that the phone's clock is right.";
}

// Runs the setup commands through the dispatcher on the fake Core from SafeSetupTest. A face file
// is already present, so begin gets past its face check unless a case removes it.
class SafeSetupCommandsTest : public SafeSetupTest {
  protected:
    void SetUp() override {
        SafeSetupTest::SetUp();
        // Without this file, every begin would be refused with kFaceFirst before any other check
        // could be reached.
        testing::write_file(face_file(), "sealed templates");
    }
    // Clears a seal hook a test may have set; that hook's lambda captures the test's locals by
    // reference.
    void TearDown() override { set_seal_test_hook({}); }

    fs::path face_file() const { return core_->data_dir / "face.sealed"; }
    fs::path folder() const { return core_->safe.folder; }

    // Records a failure with the command's error text and returns a null Json, so one bad answer
    // does not stop the test's later checks.
    Json answer_of(const std::string& command, Json args = Json::object()) {
        auto answer = call(command, std::move(args));
        EXPECT_TRUE(answer) << command << ": " << answer.error();
        return answer ? *answer : Json();
    }
    // Returns a copy of the pending setup taken inside with(), so later commands do not change
    // what the test compares.
    std::optional<core::PendingSetup> pending() {
        return with_inner([](core::SafeInner& inner) { return inner.pending; });
    }
    // Needs a pending setup; it dereferences inner.pending without checking.
    std::string pending_entry() {
        return with_inner(
            [](core::SafeInner& inner) { return authenticator_entry_name(inner.pending->secret); });
    }
    // Computes the authenticator code of the pending secret at the fake clock's time.
    // steps_from_now moves by whole 30-second steps: -1 gives the previous step's code, 3 the code
    // three steps ahead.
    std::string pending_code(std::int64_t steps_from_now = 0) {
        const crypto::SecretBytes secret =
            with_inner([](core::SafeInner& inner) { return inner.pending->secret; });
        return authenticator_code(secret, now(), steps_from_now);
    }
    // A copy of the drop notice; it is empty when nothing has been dropped or the notice was
    // marked seen.
    std::optional<core::DroppedNotice> dropped() {
        return with_inner([](core::SafeInner& inner) { return inner.dropped; });
    }
    std::size_t changed_events() const {
        std::size_t n = 0;
        for (const auto& emitted : fakes_.shell->events()) n += emitted.event == "safe://changed" ? 1 : 0;
        return n;
    }
    // Defaults form a valid seal: question 3, toys 4, 11 and 20, answer "Rex" and the strong
    // password. Each argument is a Json, so a case can pass a wrong type in its place.
    static Json seal_args(Json question = 3, Json toys = Json::array({4, 11, 20}),
                          std::string_view password = kStrongPassword) {
        const Json args = {{"password", password},
                           {"question", std::move(question)},
                           {"answer", "Rex"},
                           {"toys", std::move(toys)}};
        // Through text, as the page sends it (a whole number from there is unsigned).
        return Json::parse(args.dump());
    }
};

TEST_F(SafeSetupCommandsTest, BeginShowsOneSetupForTenMinutesAndThenANewOne) {
    const Json first = answer_of("safe_setup_begin");
    const auto setup = pending();
    ASSERT_TRUE(setup);
    EXPECT_FALSE(setup->confirmed_step);
    EXPECT_FALSE(setup->reset);
    EXPECT_FALSE(setup->sealed);
    EXPECT_EQ(setup->started, now());
    // The new setup's id is 24 lowercase hex characters.
    EXPECT_EQ(setup->safe_id.size(), 24u);
    EXPECT_EQ(setup->safe_id.find_first_not_of("0123456789abcdef"), std::string::npos);

    const std::string entry = authenticator_entry_name(setup->secret);
    // Begin answers exactly the enrolment that build_enrolment makes from the stored state, so the
    // page and the state agree.
    EXPECT_EQ(
        first,
        Json(enrolment_json(with_inner([](core::SafeInner& inner) { return *build_enrolment(inner); }))));
    EXPECT_EQ(first["entry"], entry);
    EXPECT_EQ(first["reset"], false);
    EXPECT_EQ(first["oldEntry"], nullptr);
    EXPECT_EQ(first["unused"], Json::array());
    EXPECT_TRUE(first["uri"].get<std::string>().starts_with("otpauth://totp/Kelvaris:"));

    // Asked again within the ten minutes: the same secret, link and entry.
    fakes_.clock->advance(std::chrono::milliseconds(600000));
    // Exactly 600000 ms after the start, the setup still counts; it only expires when more than
    // ten minutes have passed.
    EXPECT_EQ(answer_of("safe_setup_begin"), first);
    EXPECT_FALSE(dropped());

    // One millisecond later the setup is gone: a new secret, the old entry named as unused.
    fakes_.clock->advance(std::chrono::milliseconds(1));
    // At 600001 ms, begin makes a new setup in place of the expired one.
    const Json second = answer_of("safe_setup_begin");
    EXPECT_NE(second["secret"], first["secret"]);
    EXPECT_NE(second["uri"], first["uri"]);
    EXPECT_NE(second["entry"], entry);
    // The expired setup's entry is now listed as unused, and a notice records that it was dropped
    // with reset false.
    EXPECT_EQ(second["unused"], Json::array({entry}));
    EXPECT_EQ(dropped(), (core::DroppedNotice{entry, false}));
    // The new setup's ten minutes start from this call.
    EXPECT_EQ(pending()->started, now());
}

// A recovery's setup (reset true) is replaced by a plain one without a drop notice and without
// listing its entry as unused.
TEST_F(SafeSetupCommandsTest, BeginReplacesARecoverysSetupWithoutNamingItDropped) {
    begin(make_setup(true, true));
    const std::string old = pending_entry();
    const Json begun = answer_of("safe_setup_begin");
    EXPECT_EQ(begun["reset"], false);
    EXPECT_NE(begun["entry"], old);
    EXPECT_EQ(begun["unused"], Json::array());
    EXPECT_FALSE(dropped());
    EXPECT_FALSE(pending()->reset);
}

TEST_F(SafeSetupCommandsTest, TheEnrolmentKeepsItsKeysInTheirOrder) {
    // Fields in order: uri, secret, qrSvg, reset, entry, oldEntry, unused.
    Enrolment enrolment{"otpauth://x", "ABCD EFGH",         "<svg/>", true, "Safe NEW1",
                        "Safe OLD1",   {"Safe A", "Safe B"}};
    const std::vector<std::string> order = {"uri", "secret", "qrSvg", "reset", "entry", "oldEntry", "unused"};
    for (const bool with_old : {true, false}) {
        // On the second pass there is no old entry, yet oldEntry must still appear, as null, in
        // the same place.
        if (!with_old) enrolment.old_entry.reset();
        // ordered_json keeps the order in which keys were inserted, so this checks the order
        // enrolment_json writes them in.
        const nlohmann::ordered_json json = enrolment_json(enrolment);
        std::vector<std::string> keys;
        for (const auto& item : json.items()) keys.push_back(item.key());
        EXPECT_EQ(keys, order);
        EXPECT_EQ(json["oldEntry"],
                  with_old ? nlohmann::ordered_json("Safe OLD1") : nlohmann::ordered_json());
        EXPECT_EQ(json["unused"], nlohmann::ordered_json::array({"Safe A", "Safe B"}));
    }
}

// Each case sets up one reason to refuse on top of an expired earlier setup. The refusal must come
// with its own text, and the earlier setup must be left untouched and not reported as dropped.
TEST_F(SafeSetupCommandsTest, BeginRefusesInTheOrderOfItsChecksAndKeepsTheSetup) {
    const struct {
        const char* name;
        std::function<void()> arrange;
        std::string_view error;
    } cases[] = {
        // The face is asked for before the Safe folder is looked at.
        {"no face, a Safe there",
         [&] {
             fs::remove(face_file());
             testing::write_file(folder() / "safe.json", "{}");
         },
         kFaceFirst},
        {"a header", [&] { testing::write_file(folder() / "safe.json", "{}"); }, kSafeExists},
        {"a header and a gate",
         [&] {
             testing::write_file(folder() / "safe.json", "{}");
             testing::write_file(folder() / "gate.sealed", "x");
         },
         kSafeExists},
        {"a gate alone", [&] { testing::write_file(folder() / "gate.sealed", "x"); }, kSafeData},
        {"an index backup alone", [&] { testing::write_file(folder() / "index.sealed.bak", "x"); },
         kSafeData},
        {"a blobs folder alone", [&] { fs::create_directories(folder() / "blobs"); }, kSafeData},
        {"a finish running",
         [&] { with_inner([](core::SafeInner& inner) { inner.finishing = core::Finishing::setup; }); },
         kFinishingText},
        {"locked", [&] { core_->unlock.unlocked = false; }, "locked"},
    };
    for (const auto& c : cases) {
        // Every case starts from an empty Safe folder with the face present, the session unlocked
        // and no finish running.
        fs::remove_all(folder());
        fs::create_directories(folder());
        testing::write_file(face_file(), "sealed templates");
        core_->unlock.unlocked = true;
        core::PendingSetup earlier = make_setup(false);
        // Timed out, so that a begin that went past the refusal would replace it.
        earlier.started = now() - 600001;
        const std::string id = earlier.safe_id;
        with_inner([&](core::SafeInner& inner) {
            inner.finishing = core::Finishing::none;
            inner.pending = std::move(earlier);
        });
        c.arrange();
        const auto answer = call("safe_setup_begin");
        ASSERT_FALSE(answer) << c.name;
        EXPECT_EQ(answer.error(), c.error) << c.name;
        ASSERT_TRUE(pending()) << c.name;
        // The same id proves the refusal came before the expired setup was cleared.
        EXPECT_EQ(pending()->safe_id, id) << c.name;
        EXPECT_FALSE(dropped()) << c.name;
    }
}

TEST_F(SafeSetupCommandsTest, CodeConfirmsAValidCodeTypedWithSpacesOrDashes) {
    answer_of("safe_setup_begin");
    const std::string code = pending_code();
    // The 30-second step of the fake clock's time in milliseconds: for example, 95000 ms gives 95
    // s and step 3.
    const std::uint64_t step = now() / 1000 / 30;
    const struct {
        std::string typed;
        std::uint64_t step;
    } cases[] = {
        {code, step},
        {code.substr(0, 3) + " " + code.substr(3), step},
        {code.substr(0, 3) + "-" + code.substr(3), step},
        {" " + pending_code(-1) + " ", step - 1},
        {pending_code(1), step + 1},
    };
    for (const auto& c : cases) {
        // Cleared before each case, so each one shows the step it recorded itself.
        with_inner([](core::SafeInner& inner) { inner.pending->confirmed_step.reset(); });
        // A confirmed code answers null and stores the matched step.
        EXPECT_EQ(answer_of("safe_setup_code", {{"code", c.typed}}), Json(nullptr)) << c.typed;
        EXPECT_EQ(pending()->confirmed_step, c.step) << c.typed;
    }
}

TEST_F(SafeSetupCommandsTest, CodeRefusesWhatIsNotThisSetupsCodeAndConfirmsNothing) {
    answer_of("safe_setup_begin");
    const std::string entry = pending_entry();
    // A random secret of the same size, whose code belongs to no setup.
    crypto::SecretBytes other(kTotpSecretSize);
    crypto::random_bytes(other);
    std::string full_width;
    // Writes the current code in full-width digits: each ASCII digit becomes the three-byte UTF-8
    // sequence EF BC (90 + digit).
    for (const char digit : pending_code())
        full_width += "\xef\xbc" + std::string(1, static_cast<char>(0x90 + (digit - '0')));
    const struct {
        const char* name;
        Json code;
        std::string error;
    } cases[] = {
        {"five digits", pending_code().substr(0, 5), std::string(kSixDigits)},
        {"seven digits", pending_code() + "1", std::string(kSixDigits)},
        {"a letter", "12a456", std::string(kSixDigits)},
        {"full-width digits", full_width, std::string(kSixDigits)},
        {"empty", "", std::string(kSixDigits)},
        {"another secret's code", authenticator_code(other, now()), wrong_code(entry)},
        {"a code three steps ahead", pending_code(3), wrong_code(entry)},
        {"a number", 123456, commands::invalid_args_text("code", "safe_setup_code", "expected text")},
    };
    for (const auto& c : cases) {
        const auto answer = call("safe_setup_code", {{"code", c.code}});
        ASSERT_FALSE(answer) << c.name;
        EXPECT_EQ(answer.error(), c.error) << c.name;
        EXPECT_FALSE(pending()->confirmed_step) << c.name;
    }
}

// Code and resume both need a live setup: without one, or with one past its ten minutes, they
// answer kSetupGoneText. They also refuse while a finish runs or the session is locked.
TEST_F(SafeSetupCommandsTest, CodeAndResumeRefuseWithoutASetupToChange) {
    const struct {
        const char* name;
        std::function<void()> arrange;
        std::string_view error;
    } cases[] = {
        {"no setup", [] {}, kSetupGoneText},
        {"timed out",
         [&] {
             core::PendingSetup setup = make_setup(false, true);
             setup.started = now() - 600001;
             begin(std::move(setup));
         },
         kSetupGoneText},
        {"a finish running",
         [&] {
             begin(make_setup(false, true));
             with_inner([](core::SafeInner& inner) { inner.finishing = core::Finishing::recovery; });
         },
         kFinishingText},
        {"locked",
         [&] {
             begin(make_setup(false, true));
             core_->unlock.unlocked = false;
         },
         "locked"},
    };
    // Both commands get the same code argument, so resume's refusals are checked under the same
    // arguments as the code's.
    for (const char* command : {"safe_setup_code", "safe_setup_resume"}) {
        for (const auto& c : cases) {
            core_->unlock.unlocked = true;
            // Each case starts with no setup, no finish and an unlocked session; the arrange step
            // adds only its own condition.
            with_inner([](core::SafeInner& inner) {
                inner.pending.reset();
                inner.finishing = core::Finishing::none;
            });
            c.arrange();
            const auto answer = call(command, {{"code", "123456"}});
            ASSERT_FALSE(answer) << command << ", " << c.name;
            EXPECT_EQ(answer.error(), c.error) << command << ", " << c.name;
        }
    }
}

// The password check answers while locked and returns the hints check_password_strength gives.
// Nothing typed gets at least one hint, and the strong password gets none.
TEST_F(SafeSetupCommandsTest, PasswordCheckGivesTheHintsWhileLockedAndForNothingTyped) {
    core_->unlock.unlocked = false;
    for (const std::string_view password :
         {std::string_view(), std::string_view("password"), kStrongPassword}) {
        const std::vector<std::string> hints = check_password_strength(password);
        EXPECT_EQ(answer_of("safe_password_check", {{"password", password}}), Json(hints)) << password;
        if (password.empty()) {
            EXPECT_FALSE(hints.empty());
        }
    }
    EXPECT_EQ(answer_of("safe_password_check", {{"password", kStrongPassword}}), Json::array());
    // A null password is not text, so it is refused as an invalid argument and not checked as an
    // empty password.
    const auto answer = call("safe_password_check", {{"password", nullptr}});
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(),
              commands::invalid_args_text("password", "safe_password_check", "expected text"));
}

// The toy count is checked before the question's range: two toys with question 12 gets the toy
// message. A question must parse as a byte and also be on the list, so 255 fails the list and 256
// fails the byte parse. The toy error names its index from zero ("item 2").
TEST_F(SafeSetupCommandsTest, SealRefusesItsArgumentsAndSealsNothing) {
    const auto invalid = [](const char* key, std::string_view reason) {
        return commands::invalid_args_text(key, "safe_setup_seal", reason);
    };
    const std::string_view byte = "expected a whole number from 0 to 255";
    const struct {
        const char* name;
        Json args;
        std::string error;
    } cases[] = {
        {"two toys and question 12", seal_args(12, {4, 11}), "Pick three toys."},
        {"four toys", seal_args(3, {4, 11, 20, 21}), "Pick three toys."},
        {"question 12", seal_args(12), "Pick a question from the list."},
        {"question 255", seal_args(255), "Pick a question from the list."},
        {"question 256", seal_args(256), invalid("question", byte)},
        {"question -1", seal_args(-1), invalid("question", byte)},
        {"question 3.5", seal_args(3.5), invalid("question", byte)},
        {"question \"3\"", seal_args("3"), invalid("question", byte)},
        {"toy 256", seal_args(3, {4, 11, 256}), invalid("toys", "item 2: " + std::string(byte))},
        {"toys as text", seal_args(3, "4,11,20"), invalid("toys", "expected a list")},
        // Shape alone is the command's; the rest is the sealing's.
        {"a toy twice", seal_args(3, {4, 4, 20}), "Pick three different toys."},
        {"toy 25", seal_args(3, {4, 11, 25}), "Pick three different toys."},
        {"no password", seal_args(3, {4, 11, 20}, ""), "Enter your password."},
    };
    // A confirmed setup, so every refusal below comes from the arguments and not from the setup's
    // state.
    begin(make_setup());
    for (const auto& c : cases) {
        const auto answer = call("safe_setup_seal", c.args);
        ASSERT_FALSE(answer) << c.name;
        EXPECT_EQ(answer.error(), c.error) << c.name;
        EXPECT_FALSE(pending()->sealed) << c.name;
    }
    core_->unlock.unlocked = false;
    const auto answer = call("safe_setup_seal", seal_args());
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), "locked");
    // A seal refused because the session is locked leaves no job in the registry.
    EXPECT_TRUE(core_->jobs.registry->empty());
}

// Sealing runs under one job labelled "Setting up the Safe", which is gone when the command
// answers. The recovery code it returns unwraps the kit's wrap to the setup's Safe key.
TEST_F(SafeSetupCommandsTest, SealAnswersTheRecoveryCodeThatOpensTheKitUnderItsJob) {
    begin(make_setup());
    std::vector<core::Job> during;
    // The hook runs while sealing is under way, so the snapshot shows the jobs registered at that
    // moment.
    set_seal_test_hook([&] { during = core_->jobs.registry->jobs(); });
    const Json code = answer_of("safe_setup_seal", seal_args());
    ASSERT_TRUE(code.is_string());
    ASSERT_EQ(during.size(), 1u);
    EXPECT_EQ(during[0].label, "Setting up the Safe");
    EXPECT_TRUE(core_->jobs.registry->empty());

    const auto setup = pending();
    ASSERT_TRUE(setup && setup->sealed);
    // The sealed pair's second member is the kit; its wrap field is base64 text.
    const auto wrapped = codec::base64_decode(setup->sealed->second.wrap);
    ASSERT_TRUE(wrapped);
    const auto key = krvault::unwrap_key(*wrapped, code.get<std::string>());
    ASSERT_TRUE(key);
    EXPECT_TRUE(crypto::constant_time_equal(key->span(), setup->safe_key.span()));
}

// Once the registry is quitting, both seal and recover refuse with kRefusedWhileQuitting. Neither
// changes state: the setup stays unsealed and the picked kit stays set.
TEST_F(SafeSetupCommandsTest, SealAndRecoverRefuseToStartWhileTheProgramQuits) {
    begin(make_setup());
    core_->safe.picked_kit.set(crypto::SecretString("a kit"));
    core_->jobs.registry->set_quitting();
    auto answer = call("safe_setup_seal", seal_args());
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), core::kRefusedWhileQuitting);
    EXPECT_FALSE(pending()->sealed);

    answer = call("safe_recover", {{"code", "ABCD"}, {"totpCode", "123456"}});
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), core::kRefusedWhileQuitting);
    EXPECT_TRUE(core_->safe.picked_kit.get());
}

// The page's full order: begin, confirm a code, seal, save the kit, then finish. After that a Safe
// exists, a session is open and no setup or drop notice remains.
TEST_F(SafeSetupCommandsTest, ASetupRunsFromBeginToAnOpenSafe) {
    answer_of("safe_setup_begin");
    answer_of("safe_setup_code", {{"code", pending_code()}});
    const Json code = answer_of("safe_setup_seal", seal_args());
    ASSERT_TRUE(code.is_string());
    // Queues the path the fake save dialog will return, so saving the kit has somewhere to write.
    fakes_.dialogs->save_answers.push_back(dir_ / "kit.txt");
    EXPECT_EQ(answer_of("safe_setup_save_kit"), Json(true));

    EXPECT_EQ(answer_of("safe_setup_finish"), Json(nullptr));
    EXPECT_EQ(changed_events(), 1u);
    EXPECT_TRUE(fs::exists(folder() / "safe.json"));
    EXPECT_TRUE(with_inner([](core::SafeInner& inner) { return inner.session.has_value(); }));
    EXPECT_FALSE(pending());
    EXPECT_FALSE(dropped());
    // A Safe now exists: no second setup.
    const auto again = call("safe_setup_begin");
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error(), kSafeExists);
}

TEST_F(SafeSetupCommandsTest, AFailedFinishStillSaysOnceThatTheSafeChanged) {
    const struct {
        const char* name;
        std::function<void()> arrange;
        std::string error;
    } cases[] = {
        {"no setup", [] {}, std::string(kSetupGoneText)},
        {"not sealed", [&] { begin(make_setup()); }, "The Safe is not set up yet."},
        {"kit not saved", [&] { begin_sealed(); }, "Save the recovery kit first."},
    };
    for (const auto& c : cases) {
        const std::size_t before = changed_events();
        c.arrange();
        const auto answer = call("safe_setup_finish");
        ASSERT_FALSE(answer) << c.name;
        EXPECT_EQ(answer.error(), c.error) << c.name;
        EXPECT_EQ(changed_events(), before + 1) << c.name;
        EXPECT_FALSE(fs::exists(folder() / "safe.json")) << c.name;
    }
    // Refused before it runs: nothing to re-read.
    core_->unlock.unlocked = false;
    const std::size_t before = changed_events();
    const auto answer = call("safe_setup_finish");
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), "locked");
    EXPECT_EQ(changed_events(), before);
}

TEST_F(SafeSetupCommandsTest, CancelDropsTheSetupUnlessAFinishHasIt) {
    // Locked: cancelling needs no session.
    core_->unlock.unlocked = false;
    // With no setup and a locked session, cancel still answers null and leaves no notice.
    EXPECT_EQ(answer_of("safe_setup_cancel"), Json(nullptr));
    EXPECT_FALSE(dropped());

    begin(make_setup());
    const std::string entry = pending_entry();
    // While a finish holds the setup, cancel answers null but keeps the setup.
    with_inner([](core::SafeInner& inner) { inner.finishing = core::Finishing::setup; });
    EXPECT_EQ(answer_of("safe_setup_cancel"), Json(nullptr));
    EXPECT_TRUE(pending());
    EXPECT_FALSE(dropped());

    with_inner([](core::SafeInner& inner) { inner.finishing = core::Finishing::none; });
    // With no finish running, cancel drops the setup, sets a notice with reset false and adds the
    // entry to dropped_entries.
    EXPECT_EQ(answer_of("safe_setup_cancel"), Json(nullptr));
    EXPECT_FALSE(pending());
    EXPECT_EQ(dropped(), (core::DroppedNotice{entry, false}));
    EXPECT_EQ(with_inner([](core::SafeInner& inner) { return inner.dropped_entries; }),
              std::vector<std::string>{entry});
}

TEST_F(SafeSetupCommandsTest, ResumeShowsARecoverysEnrolmentOnly) {
    // A plain setup from begin is not a recovery, so resume refuses it.
    answer_of("safe_setup_begin");
    auto answer = call("safe_setup_resume");
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), "No recovery is in progress.");

    core::PendingSetup setup = make_setup(false, true);
    setup.old_entry = "Safe OLD1";
    begin(std::move(setup));
    const Json resumed = answer_of("safe_setup_resume");
    EXPECT_EQ(resumed["reset"], true);
    EXPECT_EQ(resumed["oldEntry"], "Safe OLD1");
    EXPECT_EQ(resumed["entry"], pending_entry());
    // Asking again gives the same enrolment, so resume does not make a new secret.
    EXPECT_EQ(answer_of("safe_setup_resume"), resumed);
}

// Marking the notice seen needs an unlocked session. It clears the notice but keeps the dropped
// names, and the next begin lists them as unused.
TEST_F(SafeSetupCommandsTest, DroppedSeenClearsTheNoticeAndKeepsTheNames) {
    begin(make_setup());
    const std::string entry = pending_entry();
    answer_of("safe_setup_cancel");

    core_->unlock.unlocked = false;
    auto answer = call("safe_setup_dropped_seen");
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), "locked");
    EXPECT_TRUE(dropped());

    core_->unlock.unlocked = true;
    EXPECT_EQ(answer_of("safe_setup_dropped_seen"), Json(nullptr));
    EXPECT_FALSE(dropped());
    EXPECT_EQ(with_inner([](core::SafeInner& inner) { return inner.dropped_entries; }),
              std::vector<std::string>{entry});
    // The name stays unused for the next setup.
    EXPECT_EQ(answer_of("safe_setup_begin")["unused"], Json::array({entry}));
}

}  // namespace
}  // namespace kelvaris::safe
