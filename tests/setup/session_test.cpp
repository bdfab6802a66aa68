// The setup session's commands through the dispatcher, on Core over fakes: starting a setup, the
// face and PIN it keeps, finishing it (and what a refusal or a crash at each step leaves), and
// changing the PIN later.
#include "setup/session.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "base/codec.hpp"
#include "core/access.hpp"
#include "core/credentials.hpp"
#include "core/data_files.hpp"
#include "core/meta.hpp"
#include "face/face.hpp"
#include "face/face_samples.hpp"
#include "face/templates.hpp"
#include "krvault/atomic_file.hpp"
#include "krvault/io.hpp"
#include "krvault/key.hpp"
#include "setup/finish.hpp"
#include "setup/pin.hpp"
#include "support/app_fixtures.hpp"
#include "support/bytes.hpp"
#include "support/eventually.hpp"
#include "unlock/unlock.hpp"
#include "unlock/unlock_fixture.hpp"
#include "vault/vault.hpp"

namespace kelvaris::setup {
namespace {

namespace fs = std::filesystem;
using commands::Json;
using face::Descriptor;
using face::samples::face_a;
using face::samples::face_b;
using Answer = shell::Resolver::Answer;
using Op = testing::FakeCredentialStore::Op;
using unlock::answered;
using unlock::CaseName;
using unlock::kPin;
using unlock::kRecoveryKey;

// A second PIN, different from kPin, that the PIN rules accept. Tests use it to tell which of two
// PINs a wrapped copy opens with.
constexpr std::string_view kOtherPin = "736158";
// The exact refusal text the fake credential store gives when it is told to fail a read or a
// write. Tests compare it whole, not by prefix.
constexpr std::string_view kStoreFailure = "keychain: Platform secure storage failure: test";
// The commands that only the main window may call. change_pin is listed beside the setup_ commands
// because it shares that rule.
const std::vector<std::string> kSetupCommands = {"setup_begin", "setup_enrol_face", "setup_set_pin",
                                                 "change_pin", "setup_finish"};

// Folds an Answer into one string, so a single EXPECT_EQ covers both outcomes. A refusal gives its
// error text. A success gives "answered " followed by the JSON, so an unexpected success fails the
// comparison and shows its payload.
std::string error_of(const Answer& answer) {
    return answer ? "answered " + answer->dump() : answer.error();
}

// Builds the JSON array that setup_enrol_face takes as "descriptors". It relies on each Descriptor
// converting to Json when pushed; an empty input gives an empty array.
Json samples_json(const std::vector<Descriptor>& descriptors) {
    Json out = Json::array();
    for (const auto& d : descriptors) out.push_back(d);
    return out;
}

// Samples 1 to count of face A; face_a is indexed from 1. For example, faces_a(3) is face_a(1),
// face_a(2), face_a(3), and faces_a(0) is empty.
std::vector<Descriptor> faces_a(std::size_t count) {
    std::vector<Descriptor> out;
    for (std::size_t k = 1; k <= count; ++k) out.push_back(face_a(k));
    return out;
}

// The template text the session should keep for these samples, found with the same consolidation
// the enrol command runs. If the samples do not consolidate, the fixture itself is broken, so it
// aborts rather than failing one assertion.
std::string enrolled_text(const std::vector<Descriptor>& descriptors) {
    auto enrolment = face::consolidate_face_samples(descriptors);
    if (!enrolment) std::abort();
    return enrolment->text;
}

// True only when the blob opens with this secret and gives back exactly this key. A blob that does
// not open counts as false, so a test can assert both that the new PIN opens a copy and that the
// old one no longer does.
bool unwraps_to(std::span<const std::uint8_t> wrapped, std::string_view secret, const crypto::Key32& key) {
    auto opened = krvault::unwrap_key(wrapped, secret);
    return opened && crypto::constant_time_equal(opened->span(), key.span());
}

// Compares every field the tests set: the key (in constant time), the templates, the PIN copy, the
// recovery part and the restored flag. Two recovery parts match only if both are absent, or both
// are present with equal display keys and equal wrapped copies.
bool same_session(const core::SetupSession& a, const core::SetupSession& b) {
    const bool same_recovery =
        a.recovery.has_value() == b.recovery.has_value() &&
        (!a.recovery || (a.recovery->display_key == b.recovery->display_key &&
                         a.recovery->recovery_wrapped == b.recovery->recovery_wrapped));
    return crypto::constant_time_equal(a.vault_key.span(), b.vault_key.span()) &&
           a.face_templates == b.face_templates && a.pin_wrapped == b.pin_wrapped && same_recovery &&
           a.restored == b.restored;
}

// Fails the disk steps `steps` on paths ending with `suffix` with EIO while it lives.
class FailingDisk {
  public:
    // The suffix and the steps go into static members because the hook is a plain function with no
    // context. So only one FailingDisk can be alive at once: a second one would replace both
    // members, and the first one's destructor would remove the hook for both.
    FailingDisk(std::string suffix, std::vector<krvault::DiskStep> steps) {
        suffix_ = std::move(suffix);
        steps_ = std::move(steps);
        krvault::set_disk_hook(&hook);
    }
    // Copying is removed because a copy's destructor would clear the global hook while the
    // original still counts on it.
    FailingDisk(const FailingDisk&) = delete;
    FailingDisk& operator=(const FailingDisk&) = delete;
    ~FailingDisk() { krvault::set_disk_hook(nullptr); }

  private:
    // Returning 0 lets the disk step go ahead; returning EIO fails it. After-events and events
    // without a path always pass, so only the attempt itself fails. For example, with suffix
    // "/setup.json" and steps {rename}, a rename of ".../setup.json" gets EIO, while an open of
    // that same file gets 0.
    static int hook(const krvault::DiskEvent& event) {
        if (event.after || !event.path || !std::string_view(event.path).ends_with(suffix_)) return 0;
        for (const auto step : steps_) {
            if (step == event.step) return EIO;
        }
        return 0;
    }
    static inline std::string suffix_;
    static inline std::vector<krvault::DiskStep> steps_;
};

// The generic-category message for EIO. A step failed by FailingDisk reaches the refusal as this
// text, so the cases expect it as it stands.
const std::string kIoError = std::make_error_code(std::errc::io_error).message();

// Runs the setup commands through the dispatcher on a Core built over fakes. It adds helpers that
// arrange the session, the keyring and the setup record, and helpers that read them back.
class SetupTest : public testing::CommandsOnFakeCoreTest {
  public:
    // Open to the arrangements of table cases.
    using CommandsOnFakeCoreTest::core_;
    using CommandsOnFakeCoreTest::fakes_;

    // Default settings by default, sent through the same serializer the app uses, so a finish with
    // no argument sends settings that parse.
    static Json settings_json(const core::Settings& settings = {}) {
        return Json::parse(core::serialize_settings(settings));
    }
    // Goes through the invoke handler with a window name (default "main"), so the dispatcher's
    // window check and argument parsing apply exactly as they would for a real call.
    Answer call(std::string command, Json args = Json::object(), std::string window = "main") {
        return testing::invoke(handler_, std::move(command), std::move(args), std::move(window));
    }
    Answer begin() { return call("setup_begin"); }
    Answer finish(Json settings = settings_json()) { return call("setup_finish", {{"settings", settings}}); }

    fs::path data() const { return core_->data_dir; }

    // A session as the wizard leaves it before finishing; its copies are cheap to open.
    core::SetupSession made_session(bool with_face = true, bool with_pin = true,
                                    bool with_recovery = true) const {
        // Holds key_, the templates from four samples of face A, and the PIN and recovery copies
        // made once in the fixture. Because none of these are made afresh, every call returns
        // sessions that same_session finds equal, which is what lets tests compare a session
        // before and after a command.
        core::SetupSession session;
        session.vault_key = key_;
        if (with_face) {
            const std::string text = enrolled_text(faces_a(4));
            session.face_templates.emplace(text.begin(), text.end());
        }
        if (with_pin) session.pin_wrapped = pin_wrapped_;
        if (with_recovery) {
            session.recovery.emplace();
            session.recovery->display_key = krvault::format_recovery_key(kRecoveryKey);
            session.recovery->recovery_wrapped = recovery_wrapped_;
        }
        return session;
    }
    // Replaces whatever session Core holds.
    void put_session(core::SetupSession session) { core_->setup.session.set(std::move(session)); }
    // Returns a copy taken inside the session store's access, so the test can check it after the
    // store has changed.
    std::optional<core::SetupSession> session() {
        return core_->setup.session.with([](const std::optional<core::SetupSession>& s) { return s; });
    }

    // Setup done and the session unlocked with the key in memory, the PIN's copy stored.
    void set_up_and_unlocked() {
        // A setup record with every time set to 1. This alone makes setup count as done (see
        // BeginAfterSetupIsRefused); it is held in memory only, and no setup file is written.
        core_->setup.setup_meta.set(core::Meta{1, 1, std::nullopt, 1});
        core_->unlock.vault_key.set(key_);
        core_->unlock.unlocked.store(true);
        // change_pin needs a stored PIN copy to replace; this one opens with kPin.
        ASSERT_TRUE(core::store_credential(*fakes_.credentials, core::kPinWrapEntry,
                                           unlock::UnlockTest::wrap(key_, kPin)));
    }

    // Gives nullopt both when loading fails and when there is no entry. A test that needs to tell
    // those apart must look at the fake directly.
    std::optional<crypto::Key32> stored_key() {
        auto loaded = core::load_vault_key(*fakes_.credentials);
        if (!loaded || !*loaded) return std::nullopt;
        return **loaded;
    }
    // An empty vector both for a missing entry and for a failed load. Before-and-after comparisons
    // therefore treat "nothing stored" the same either way.
    std::vector<std::uint8_t> pin_entry() {
        auto loaded = core::load_pin_wrap(*fakes_.credentials);
        if (!loaded || !*loaded) return {};
        return **loaded;
    }
    std::vector<std::string> session_events() const {
        std::vector<std::string> seen;
        for (const auto& event : fakes_.shell->events()) {
            if (event.event == "session://changed") seen.push_back(event.payload.dump());
        }
        return seen;
    }
    bool setup_done() { return core::is_setup_done(core_->setup.setup_meta); }

    // Two distinct keys: key_ is the session's own, and other_key_ stands for the key of some
    // other vault already in the keyring.
    const crypto::Key32 key_ = testing::make_key(1);
    const crypto::Key32 other_key_ = testing::make_key(77);
    // Made once, so that every session made_session() gives is the same.
    const krvault::WrappedKey pin_wrapped_ = unlock::UnlockTest::wrap(key_, kPin);
    const krvault::WrappedKey recovery_wrapped_ = unlock::UnlockTest::wrap(key_, kRecoveryKey);
};

// SetupTest with a table parameter, for the TEST_P suites below.
template <class Case>
class SetupCaseTest : public SetupTest, public ::testing::WithParamInterface<Case> {};

// A failing case is shown by its name.
template <class Case>
requires requires(const Case& c) {
    c.name;
}
// Found by gtest through argument-dependent lookup. The requires clause limits it to case types
// that have a name, so a failed case prints its name rather than raw bytes.
void PrintTo(const Case& c, std::ostream* out) {
    *out << c.name;
}

// ---- the PIN's rules ------------------------------------------------------------------------

struct PinCase {
    std::string pin;
    // nullopt when the rules accept the PIN; otherwise the exact refusal text.
    std::optional<std::string> refusal;
};

// The cases the page's rules share.
std::vector<PinCase> shared_pin_cases() {
    // Reads the shared table from the test-data folder. Each row gives a "pin" and a "core" field:
    // null means the rules accept that PIN, and text is the refusal expected.
    std::ifstream in(fs::path(KELVARIS_TEST_DATA) / "pin_rules.json");
    const Json table = Json::parse(in);
    std::vector<PinCase> cases;
    for (const auto& c : table.at("cases")) {
        const Json& core = c.at("core");
        cases.push_back({c.at("pin").get<std::string>(),
                         core.is_null() ? std::nullopt : std::optional(core.get<std::string>())});
    }
    return cases;
}

TEST(PinRules, TheSharedTable) {
    const auto cases = shared_pin_cases();
    // Stops an empty table from passing with no checks at all.
    ASSERT_FALSE(cases.empty());
    for (const auto& c : cases) EXPECT_EQ(check_pin_rules(c.pin), c.refusal) << '"' << c.pin << '"';
}

TEST(PinRules, WrapWithPinRefusesBeforeWrappingAndOpensWithThePin) {
    const crypto::Key32 key = testing::make_key(9);
    // Five digits are refused with the length text, and the refusal comes before any wrapping
    // happens.
    EXPECT_EQ(wrap_with_pin("12345", key).error(), "a PIN must be at least 6 digits");
    auto wrapped = wrap_with_pin(kOtherPin, key);
    ASSERT_TRUE(wrapped) << wrapped.error();
    EXPECT_TRUE(unwraps_to(*wrapped, kOtherPin, key));
    // Each wrapping makes a new blob.
    EXPECT_NE(*wrapped, *wrap_with_pin(kOtherPin, key));
}

// Every PIN the table refuses is sent to both setup_set_pin and change_pin. Afterwards, neither
// the session's PIN copy nor the stored copy may have changed.
TEST_F(SetupTest, ARefusedPinLeavesBothCopiesAsTheyWere) {
    put_session(made_session());
    set_up_and_unlocked();
    const auto entry = pin_entry();
    for (const auto& c : shared_pin_cases()) {
        // Only refused rows are used; an accepted PIN would replace the copies this test expects
        // to stay.
        if (!c.refusal) continue;
        for (const char* command : {"setup_set_pin", "change_pin"}) {
            EXPECT_EQ(error_of(call(command, {{"pin", c.pin}})), *c.refusal)
                << command << " \"" << c.pin << '"';
        }
    }
    EXPECT_TRUE(same_session(*session(), made_session()));
    EXPECT_EQ(pin_entry(), entry);
}

// ---- setup_begin ----------------------------------------------------------------------------

TEST_F(SetupTest, TheFirstBeginMakesASessionASecondKeepsItWhole) {
    // The first begin answers null and makes a session holding only a key, which must differ from
    // a default-constructed Key32.
    EXPECT_EQ(answered(begin()), "null");
    const auto first = session();
    ASSERT_TRUE(first);
    EXPECT_FALSE(first->restored);
    EXPECT_FALSE(first->face_templates || first->pin_wrapped || first->recovery);
    EXPECT_FALSE(crypto::constant_time_equal(first->vault_key.span(), crypto::Key32().span()));

    // The answer to an enrolment is the number of templates kept; here all four samples are kept.
    ASSERT_EQ(answered(call("setup_enrol_face", {{"descriptors", samples_json(faces_a(4))}})), "4");
    const auto enrolled = session();
    // A second begin after enrolling must neither reset the templates nor draw a new key.
    EXPECT_EQ(answered(begin()), "null");
    EXPECT_TRUE(same_session(*session(), *enrolled));
    EXPECT_TRUE(crypto::constant_time_equal(session()->vault_key.span(), first->vault_key.span()));
}

TEST_F(SetupTest, BeginAfterSetupIsRefused) {
    // Once a setup record is in memory, begin refuses and makes no session.
    core_->setup.setup_meta.set(core::Meta{1, 1, std::nullopt, 1});
    EXPECT_EQ(error_of(begin()), "Kelvaris is already set up");
    EXPECT_FALSE(session());
}

TEST_F(SetupTest, ARestoredSessionIsContinuedThoughTheVaultExists) {
    // Only the file's existence is tested; its content "x" is never read.
    testing::write_file(data() / "vault.sealed", "x");
    ASSERT_TRUE(core::store_credential(*fakes_.credentials, core::kVaultKeyEntry, key_.span()));
    // A restored session holds only the key and the recovery part, and is marked restored. begin
    // keeps it even though a vault file and a stored key exist.
    core::SetupSession restored = made_session(false, false, true);
    restored.restored = true;
    put_session(restored);
    EXPECT_EQ(answered(begin()), "null");
    EXPECT_TRUE(same_session(*session(), restored));
}

TEST_F(SetupTest, AnUnfinishedSessionOutlivesTheExistingVaultRefusal) {
    // What a finish that failed after storing the key leaves.
    put_session(made_session());
    // The key already in the keyring makes begin refuse with the existing-vault text, yet the
    // session is kept. finish still succeeds because the stored key equals the session's key (see
    // AStoredKeyEqualToTheSessionsIsLeftAlone).
    ASSERT_TRUE(core::store_credential(*fakes_.credentials, core::kVaultKeyEntry, key_.span()));
    EXPECT_EQ(error_of(begin()), core::kExistingVaultText);
    EXPECT_TRUE(same_session(*session(), made_session()));
    EXPECT_EQ(answered(finish()), "null");
}

struct VaultCase {
    // When existing is true, begin must refuse with the existing-vault text and make no session;
    // when false, it must answer null and make one.
    std::string name;
    std::function<void(SetupTest&)> arrange;
    bool existing;
};

class ExistingVaultTest : public SetupCaseTest<VaultCase> {};

TEST_P(ExistingVaultTest, BeginLooksForAnEarlierVault) {
    GetParam().arrange(*this);
    const Answer answer = begin();
    if (GetParam().existing) {
        EXPECT_EQ(error_of(answer), core::kExistingVaultText);
        EXPECT_FALSE(session());
    } else {
        EXPECT_EQ(answered(answer), "null");
        EXPECT_TRUE(session());
    }
}

// Each row leaves one possible trace of an earlier vault. A keyring value of the wrong length, or
// a keyring that cannot be read, does not count as a vault. A vault.sealed path counts even when
// it is an empty folder.
INSTANTIATE_TEST_SUITE_P(
    Begin, ExistingVaultTest,
    ::testing::Values(
        VaultCase{"Nothing", [](SetupTest&) {}, false},
        VaultCase{"AVaultKeyInTheKeyring",
                  [](SetupTest& f) {
                      ASSERT_TRUE(
                          core::store_credential(*f.fakes_.credentials, core::kVaultKeyEntry, f.key_.span()));
                  },
                  true},
        VaultCase{"AKeyringValueOf31Bytes",
                  [](SetupTest& f) {
                      // 31 bytes, one short of a 32-byte key.
                      ASSERT_TRUE(core::store_credential(*f.fakes_.credentials, core::kVaultKeyEntry,
                                                         f.key_.span().first(31)));
                  },
                  false},
        VaultCase{"AKeyringThatCannotBeRead",
                  [](SetupTest& f) { f.fakes_.credentials->fail(Op::read, core::kVaultKeyEntry); }, false},
        VaultCase{"TheRecoveryFile",
                  [](SetupTest& f) {
                      ASSERT_TRUE(krvault::write_atomic(core::recovery_wrap_path(f.data()),
                                                        unlock::UnlockTest::wrap(f.key_, kRecoveryKey)));
                  },
                  true},
        VaultCase{"TheVaultList", [](SetupTest& f) { testing::write_file(f.data() / "vault.sealed", "x"); },
                  true},
        VaultCase{"AnEmptyFolderNamedLikeTheVaultList",
                  [](SetupTest& f) { fs::create_directory(f.data() / "vault.sealed"); }, true}),
    CaseName{});

// ---- setup_enrol_face -----------------------------------------------------------------------

TEST_F(SetupTest, EnrolFaceKeepsTheLastGoodEnrolment) {
    // The cases run in order on one session, so each refused case must leave what the case before
    // it kept.
    ASSERT_EQ(answered(begin()), "null");
    std::vector<Descriptor> three_usable = faces_a(3);
    three_usable.push_back(Descriptor(128, 0.0f));  // all zero: unusable
    three_usable.push_back(Descriptor(64, 1.0f));   // too short: unusable
    // two_faces is four samples of A plus four of B, an even split. five_of_one is five of A
    // beside three of B.
    std::vector<Descriptor> two_faces = faces_a(4);
    for (std::size_t k = 1; k <= 4; ++k) two_faces.push_back(face_b(k));
    std::vector<Descriptor> five_of_one = faces_a(5);
    for (std::size_t k = 1; k <= 3; ++k) five_of_one.push_back(face_b(k));

    struct Case {
        const char* name;
        Json descriptors;
        std::string answer;
        std::optional<std::string> kept;  // the templates the session keeps afterwards
    };
    const std::string disagree =
        "error: the face samples did not agree; try again in even light, alone in front of the camera";
    // Twenty samples of one face keep twelve templates, equal to consolidating samples 1 to 12.
    // Three usable samples, an even split of two faces, and arguments that do not parse are all
    // refused, keeping those twelve. Five of A beside three of B keeps the five of A, which
    // replaces the twelve.
    const Case cases[] = {
        {"twenty of one face", samples_json(faces_a(20)), "12", enrolled_text(faces_a(12))},
        {"three usable", samples_json(three_usable), "error: only 3 usable face samples; need 4",
         enrolled_text(faces_a(12))},
        {"four and four of two faces", samples_json(two_faces), disagree, enrolled_text(faces_a(12))},
        {"five of one face beside three of another", samples_json(five_of_one), "5",
         enrolled_text(faces_a(5))},
        {"not a list of lists", Json::array({1, 2}),
         "error: invalid args `descriptors` for command `setup_enrol_face`: ", enrolled_text(faces_a(5))},
    };
    for (const auto& c : cases) {
        const std::string answer = answered(call("setup_enrol_face", {{"descriptors", c.descriptors}}));
        // Only the beginning is compared, because refusals such as the argument error go on with
        // detail from the parser.
        EXPECT_EQ(answer.substr(0, c.answer.size()), c.answer) << c.name;
        const auto now = session();
        ASSERT_TRUE(now && now->face_templates) << c.name;
        EXPECT_EQ(testing::text_of(*now->face_templates), *c.kept) << c.name;
    }
}

TEST_F(SetupTest, WithoutASessionSetupCommandsHaveNotStarted) {
    const struct {
        const char* command;
        Json args;
    } cases[] = {
        {"setup_enrol_face", {{"descriptors", samples_json(faces_a(4))}}},
        {"setup_set_pin", {{"pin", kOtherPin}}},
        {"setup_finish", {{"settings", settings_json()}}},
    };
    // Each command is refused with kNotStarted, and none of them makes a session as a side effect.
    for (const auto& c : cases) EXPECT_EQ(error_of(call(c.command, c.args)), kNotStarted) << c.command;
    EXPECT_FALSE(session());
}

// ---- setup_set_pin and change_pin -----------------------------------------------------------

TEST_F(SetupTest, OnlyTheLastPinOfASetupOpensItsCopy) {
    // The PIN can be set twice; the second copy must replace the first, not sit beside it.
    ASSERT_EQ(answered(begin()), "null");
    ASSERT_EQ(answered(call("setup_set_pin", {{"pin", kPin}})), "null");
    ASSERT_EQ(answered(call("setup_set_pin", {{"pin", kOtherPin}})), "null");
    const auto now = session();
    ASSERT_TRUE(now && now->pin_wrapped);
    EXPECT_TRUE(unwraps_to(*now->pin_wrapped, kOtherPin, now->vault_key));
    EXPECT_FALSE(unwraps_to(*now->pin_wrapped, kPin, now->vault_key));
}

struct ChangePinCase {
    std::string name;
    std::function<void(SetupTest&)> arrange;
    std::string refusal;
};

class ChangePinRefusalTest : public SetupCaseTest<ChangePinCase> {};

// Setup is done, the key is in memory, and a kPin copy is stored. The case then breaks one of
// these, and change_pin must leave the stored copy byte-for-byte, still opening with kPin.
TEST_P(ChangePinRefusalTest, LeavesTheStoredCopy) {
    set_up_and_unlocked();
    const auto entry = pin_entry();
    GetParam().arrange(*this);
    EXPECT_EQ(error_of(call("change_pin", {{"pin", kOtherPin}})), GetParam().refusal);
    EXPECT_EQ(pin_entry(), entry);
    EXPECT_TRUE(unwraps_to(pin_entry(), kPin, key_));
}

// A setup that is not done is refused with the same "locked" text as a locked session. Only a
// missing key and a failed keyring write have texts of their own.
INSTANTIATE_TEST_SUITE_P(
    ChangePin, ChangePinRefusalTest,
    ::testing::Values(
        ChangePinCase{"Locked", [](SetupTest& f) { f.core_->unlock.unlocked.store(false); }, "locked"},
        ChangePinCase{"NotSetUp", [](SetupTest& f) { f.core_->setup.setup_meta.set(std::nullopt); },
                      "locked"},
        ChangePinCase{"NoKeyInMemory", [](SetupTest& f) { f.core_->unlock.vault_key.set(std::nullopt); },
                      std::string(core::kNoVaultKey)},
        ChangePinCase{"TheKeyringRefusesTheWrite",
                      [](SetupTest& f) { f.fakes_.credentials->fail(Op::write, core::kPinWrapEntry); },
                      std::string(kStoreFailure)}),
    CaseName{});

TEST_F(SetupTest, ChangePinStoresOnlyTheNewCopy) {
    set_up_and_unlocked();
    // A guard holding failures, so the test can see that change_pin leaves it as it was.
    core_->unlock.attempt_guard.set({2, 0});
    const core::Settings settings = core_->setup.settings.get();
    EXPECT_EQ(answered(call("change_pin", {{"pin", kOtherPin}})), "null");
    EXPECT_TRUE(unwraps_to(pin_entry(), kOtherPin, key_));
    EXPECT_FALSE(unwraps_to(pin_entry(), kPin, key_));
    // No guard is charged or reset, no setting and no setup record changes.
    EXPECT_EQ(core_->unlock.attempt_guard.get(), (core::Guard{2, 0}));
    EXPECT_EQ(core_->setup.settings.get(), settings);
    // The setup record set_up_and_unlocked made is in memory only, so no setup file may appear.
    EXPECT_FALSE(fs::exists(data() / core::kSetupFileName));
}

// ---- setup_finish ---------------------------------------------------------------------------

TEST_F(SetupTest, FinishWritesEverythingThenUnlocks) {
    // A fixed clock, so every time written by the finish is known in advance.
    fakes_.clock->set_now_ms(1'700'000'000'123);
    const std::uint64_t now = fakes_.clock->now_ms();
    // An earlier shown-key mark that the finish must clear (checked below with
    // earlier_setup_key_at).
    core::mark_setup_key_shown(data(), 5);
    // A guard with failures, which the finish must reset both in memory and in its file.
    core_->unlock.attempt_guard.set({3, 0});
    put_session(made_session());

    EXPECT_EQ(answered(finish()), "null");

    const core::SetupSession made = made_session();
    EXPECT_TRUE(crypto::constant_time_equal(stored_key()->span(), key_.span()));
    EXPECT_EQ(pin_entry(), std::vector<std::uint8_t>(made.pin_wrapped->begin(), made.pin_wrapped->end()));
    const auto& wrapped = made.recovery->recovery_wrapped;
    EXPECT_EQ(testing::read_file(core::recovery_wrap_path(data())), testing::text_of(wrapped));
    EXPECT_EQ(fakes_.credentials->get(core::kRecoveryWrapEntry), codec::base64_encode(wrapped));
    const auto face = face::read_templates_file(data() / core::kFaceTemplatesFileName, key_.span());
    EXPECT_EQ(face, face::read_templates_text(enrolled_text(faces_a(4))));
    EXPECT_EQ(face.state, face::StoredFace::State::ready);

    // The settings in force are the defaults sent, passed through apply_method_availability. The
    // settings file holds that same result.
    const core::Settings in_force = core::apply_method_availability(core::Settings{}, true, false);
    EXPECT_EQ(core_->setup.settings.get(), in_force);
    EXPECT_EQ(testing::read_file(data() / core::kSettingsFileName), core::settings_file_text(in_force));
    // The record's three times are all the finish's time, and the third field is left empty.
    const core::Meta record{now, now, std::nullopt, now};
    EXPECT_EQ(core::load_meta(data(), now), record);
    EXPECT_EQ(core_->setup.setup_meta.get(), record);

    EXPECT_TRUE(crypto::constant_time_equal(core_->unlock.vault_key.get()->span(), key_.span()));
    EXPECT_TRUE(core_->unlock.unlocked.load());
    EXPECT_EQ(core_->protection.last_grant_at.load(), now);
    EXPECT_EQ(core_->protection.last_main_activity_at.load(), now);
    EXPECT_EQ(core_->unlock.attempt_guard.get(), core::Guard{});
    EXPECT_EQ(testing::read_file(data() / core::kGuardFileName), R"({"failures":0,"lockedUntilMs":0})");
    EXPECT_FALSE(core::earlier_setup_key_at(data()));
    EXPECT_FALSE(session());
    // Exactly one session change is sent, with payload true.
    EXPECT_EQ(session_events(), std::vector<std::string>{"true"});
    EXPECT_TRUE(fakes_.autostart->enabled);

    // The session is used up by the finish, so a second finish is refused.
    EXPECT_EQ(error_of(finish()), kAlreadySetUp);
}

// A restored vault has its list already: the finish puts the key in with it.
TEST_F(SetupTest, FinishLoadsTheVaultListTheKeyOpens) {
    core::VaultState earlier;
    earlier.entries.resize(1);
    earlier.entries[0].id = "v-0123456789abcdef";
    earlier.entries[0].pending = core::PendingOp::lock;
    fs::create_directories(data());
    // The vault list is saved with key_ before the finish. After the finish, Core's vault state
    // holds its entries and the key is marked confirmed.
    ASSERT_TRUE(vault::save_vault_list(earlier, data(), key_));
    put_session(made_session());

    EXPECT_EQ(answered(finish()), "null");
    EXPECT_EQ(core_->vault.state.with([](const core::VaultState& state) { return state.entries; }),
              earlier.entries);
    EXPECT_FALSE(core_->unlock.vault_key_unconfirmed);
}

TEST_F(SetupTest, FinishWithoutAFaceTurnsFaceOff) {
    put_session(made_session(false));
    core::Settings sent;
    // The settings sent ask for some methods. With no templates in the session, the face method
    // ends up off, while the PIN method stays on.
    sent.methods = {true, false, true};
    EXPECT_EQ(answered(finish(settings_json(sent))), "null");
    EXPECT_FALSE(fs::exists(data() / core::kFaceTemplatesFileName));
    EXPECT_FALSE(core_->setup.settings.get().methods.face);
    EXPECT_TRUE(core_->setup.settings.get().methods.pin);
}

TEST_F(SetupTest, AStoredKeyEqualToTheSessionsIsLeftAlone) {
    ASSERT_TRUE(core::store_credential(*fakes_.credentials, core::kVaultKeyEntry, key_.span()));
    put_session(made_session());
    // Only the keyring calls made during the finish are checked; the store above is left out.
    const auto writes_before = fakes_.credentials->calls().size();
    EXPECT_EQ(answered(finish()), "null");
    const auto calls = fakes_.credentials->calls();
    for (std::size_t i = writes_before; i < calls.size(); ++i) {
        EXPECT_FALSE(calls[i].op == Op::write && calls[i].entry == core::kVaultKeyEntry);
    }
    EXPECT_TRUE(setup_done());
}

TEST_F(SetupTest, AnotherVaultsKeyIsNeverReplaced) {
    // The keyring holds a different vault's key. The finish must refuse before writing anything:
    // no PIN copy, no recovery file, no face, settings or setup file. The session comes back
    // whole, and setup stays not done.
    ASSERT_TRUE(core::store_credential(*fakes_.credentials, core::kVaultKeyEntry, other_key_.span()));
    put_session(made_session());
    EXPECT_EQ(error_of(finish()), kDifferentVault);
    EXPECT_TRUE(crypto::constant_time_equal(stored_key()->span(), other_key_.span()));
    EXPECT_FALSE(fakes_.credentials->get(core::kPinWrapEntry));
    EXPECT_FALSE(fs::exists(core::recovery_wrap_path(data())));
    for (const auto name : {core::kFaceTemplatesFileName, core::kSettingsFileName, core::kSetupFileName}) {
        EXPECT_FALSE(fs::exists(data() / name)) << name;
    }
    EXPECT_TRUE(same_session(*session(), made_session()));
    EXPECT_FALSE(setup_done());
}

TEST_F(SetupTest, AMalformedSettingsIsRefusedBeforeAnythingRuns) {
    // Without a PIN the finish itself would refuse with its own text.
    put_session(made_session(true, false));
    // The refusal from the dispatcher's argument parsing. Its tail is parser detail, so only this
    // start is compared.
    const std::string refused = "invalid args `settings` for command `setup_finish`: ";
    const struct {
        const char* name;
        Json args;
        std::string refusal;  // its beginning
    } cases[] = {
        {"missing", Json::object(), "command setup_finish missing required key settings"},
        {"text", {{"settings", "{}"}}, refused},
        {"a threshold as text", {{"settings", {{"faceThreshold", "high"}}}}, refused},
        {"a negative idle time", {{"settings", {{"idleMinutes", -1}}}}, refused},
        {"an unknown liveness", {{"settings", {{"liveness", "lax"}}}}, refused},
        {"an app without a path",
         {{"settings", {{"apps", Json::array({{{"id", "a"}, {"name", "A"}}})}}}},
         refused},
    };
    // Every malformed case is refused before the finish touches the keyring, so the call count
    // must not change. The session and the settings file are checked too.
    const auto keyring_calls = fakes_.credentials->calls().size();
    for (const auto& c : cases) {
        const std::string error = error_of(call("setup_finish", c.args));
        EXPECT_EQ(error.substr(0, c.refusal.size()), c.refusal) << c.name << ": " << error;
        EXPECT_TRUE(same_session(*session(), made_session(true, false))) << c.name;
    }
    EXPECT_EQ(fakes_.credentials->calls().size(), keyring_calls);
    EXPECT_FALSE(fs::exists(data() / core::kSettingsFileName));
}

TEST_F(SetupTest, TheSetupRecordIsNotReadBack) {
    put_session(made_session());
    std::optional<Answer> answer;
    {
        // Open, read and stat of setup.json fail while the finish runs, but rename does not. The
        // record in memory must still equal what load_meta reads from disk afterwards, so the
        // finish does not need to read its own file back.
        const FailingDisk unreadable(
            "/setup.json", {krvault::DiskStep::open, krvault::DiskStep::read, krvault::DiskStep::stat});
        answer.emplace(finish());
    }
    EXPECT_EQ(answered(*answer), "null");
    EXPECT_TRUE(setup_done());
    EXPECT_EQ(core_->setup.setup_meta.get(), core::load_meta(data(), 0));
    EXPECT_TRUE(core_->unlock.unlocked.load());
}

// A finish refused at one step, then retried once what stood in the way is gone.
struct StepCase {
    // The case arranges one obstacle, the first finish must refuse with refusal, then mend removes
    // the obstacle and a retry must succeed.
    std::string name;
    std::function<void(SetupTest&)> arrange;
    std::string refusal;
    std::function<void(SetupTest&)> mend;
    // The vault key is in the keyring after the refusal: only once both wrapped copies are.
    bool key_stored = false;
};

class FinishStepTest : public SetupCaseTest<StepCase> {};

// A disk failure, arranged by a case and ended by its mend.
std::optional<FailingDisk> g_failing_disk;

// After the refusal, the session must be back as it was. There must be no setup record, no
// unlocked state, no key in memory and no session event. The vault key is stored only if the case
// says so.
TEST_P(FinishStepTest, RefusedWithTheSessionBackThenRetried) {
    put_session(made_session());
    GetParam().arrange(*this);
    const auto before = session();
    ASSERT_TRUE(before);
    const Answer refused = finish();
    // The hook is ended before any check, so the reads and the retry below see a working disk.
    g_failing_disk.reset();
    EXPECT_EQ(error_of(refused), GetParam().refusal);
    EXPECT_TRUE(same_session(*session(), *before));
    EXPECT_FALSE(setup_done());
    EXPECT_FALSE(core_->unlock.unlocked.load());
    EXPECT_FALSE(core_->unlock.vault_key.get());
    EXPECT_TRUE(session_events().empty());
    const auto stored = stored_key();
    EXPECT_EQ(stored && crypto::constant_time_equal(stored->span(), key_.span()), GetParam().key_stored);
    // When the key is stored, both wrapped copies must be there as well, and each must open with
    // its secret.
    if (GetParam().key_stored) {
        const std::string file = testing::read_file(core::recovery_wrap_path(data()));
        EXPECT_TRUE(unwraps_to(testing::bytes_of(file), kRecoveryKey, key_));
        EXPECT_TRUE(unwraps_to(pin_entry(), kPin, key_));
    }

    GetParam().mend(*this);
    EXPECT_EQ(answered(finish()), "null");
    EXPECT_TRUE(setup_done());
    EXPECT_TRUE(crypto::constant_time_equal(stored_key()->span(), key_.span()));
    EXPECT_TRUE(unwraps_to(pin_entry(), kPin, key_));
    EXPECT_EQ(session_events(), std::vector<std::string>{"true"});
}

// The mend for disk cases: the failing hook is already gone by the time mend runs.
void nothing(SetupTest&) {}
// Clears every failure the fake keyring was told to give.
void heal_keyring(SetupTest& f) {
    f.fakes_.credentials->succeed();
}

// The key_stored flags follow the finish's order. The recovery file, the PIN copy and the vault
// key come before the face, the settings and the setup record. A session with no PIN or no
// recovery key is refused with kFinishTooEarly.
INSTANTIATE_TEST_SUITE_P(
    Finish, FinishStepTest,
    ::testing::Values(
        StepCase{"NoPinYet", [](SetupTest& f) { f.put_session(f.made_session(true, false)); },
                 std::string(kFinishTooEarly), [](SetupTest& f) { f.put_session(f.made_session()); }},
        StepCase{"NoRecoveryKeyYet", [](SetupTest& f) { f.put_session(f.made_session(true, true, false)); },
                 std::string(kFinishTooEarly), [](SetupTest& f) { f.put_session(f.made_session()); }},
        StepCase{"TheKeyringCannotBeRead",
                 [](SetupTest& f) { f.fakes_.credentials->fail(Op::read, core::kVaultKeyEntry); },
                 std::string(kStoreFailure), heal_keyring},
        StepCase{"AKeyringKeyOfTheWrongLength",
                 [](SetupTest& f) {
                     // A stored value one byte short is refused as the wrong length. The mend
                     // deletes it, so the retry stores the session's key.
                     ASSERT_TRUE(core::store_credential(*f.fakes_.credentials, core::kVaultKeyEntry,
                                                        f.key_.span().first(31)));
                 },
                 "keychain vault key has the wrong length",
                 [](SetupTest& f) {
                     ASSERT_TRUE(core::delete_credential(*f.fakes_.credentials, core::kVaultKeyEntry));
                 }},
        StepCase{"TheRecoveryFileCannotBeWritten",
                 [](SetupTest&) {
                     // Only the rename of the recovery file fails, and it surfaces as the EIO
                     // text.
                     g_failing_disk.emplace("/keys/recovery.wrap", std::vector{krvault::DiskStep::rename});
                 },
                 kIoError, nothing},
        StepCase{"ThePinCopyCannotBeStored",
                 [](SetupTest& f) { f.fakes_.credentials->fail(Op::write, core::kPinWrapEntry); },
                 std::string(kStoreFailure), heal_keyring},
        StepCase{"TheVaultKeyCannotBeStored",
                 [](SetupTest& f) { f.fakes_.credentials->fail(Op::write, core::kVaultKeyEntry); },
                 std::string(kStoreFailure), heal_keyring},
        StepCase{"TheFaceCannotBeWritten",
                 [](SetupTest&) {
                     g_failing_disk.emplace("/face.sealed", std::vector{krvault::DiskStep::rename});
                 },
                 kIoError, nothing, true},
        StepCase{"TheSettingsCannotBeWritten",
                 [](SetupTest&) {
                     g_failing_disk.emplace("/settings.json", std::vector{krvault::DiskStep::rename});
                 },
                 kIoError, nothing, true},
        StepCase{
            "TheSetupRecordCannotBeWritten",
            [](SetupTest&) { g_failing_disk.emplace("/setup.json", std::vector{krvault::DiskStep::rename}); },
            kIoError, nothing, true}),
    CaseName{});

// A crash just before one of the finish's writes: that write fails, and the program starts again
// on the same folders and keyring.
struct CrashCase {
    // The crash is a failure of one write. The test then starts a new Core on the same data folder
    // and the same keyring, and sees where setup_begin leads.
    std::string name;
    std::function<void(SetupTest&)> crash_before;
    // fresh_setup: nothing found, and a new session with a new key starts. restore: begin sees a
    // vault and refuses, and a restore gets the key back. set_up: setup already counts as done.
    enum class Next { fresh_setup, restore, set_up } next;
    bool pin_restores = false;  // the PIN copy was written: the PIN just set restores too
};

class FinishCrashTest : public SetupCaseTest<CrashCase> {};

TEST_P(FinishCrashTest, TheNextStartIsNotStuck) {
    put_session(made_session());
    GetParam().crash_before(*this);
    (void)finish();
    g_failing_disk.reset();
    // Both the disk hook and the keyring failures are ended, so the restarted program sees the
    // store as it was left.
    fakes_.credentials->succeed();

    // The restarted fakes share only the credential store with the first run; the folder is the
    // same dir_. Anything Core held in memory, including the session, is gone.
    testing::FakeServices restarted;
    restarted.credentials = fakes_.credentials;
    auto core = core::Core::create(restarted.services(), testing::fake_core_config(dir_));
    ASSERT_TRUE(core);
    auto dispatcher = std::make_shared<commands::Dispatcher>(restarted.runtime, app::command_table());
    dispatcher->manage(*core);
    const auto handler = commands::make_invoke_handler(dispatcher);
    const Answer began = testing::invoke(handler, "setup_begin", Json::object());

    // The later cases show the order on disk: the recovery file, then the PIN copy in the keyring,
    // then the vault key, face, settings and setup record, and last the recovery copy in the
    // keyring.
    switch (GetParam().next) {
        case CrashCase::Next::fresh_setup: {
            EXPECT_EQ(answered(began), "null");
            const auto fresh = (*core)->setup.session.with([](const auto& s) { return s; });
            ASSERT_TRUE(fresh);
            EXPECT_FALSE(fresh->restored);
            // The first run's key did not survive, so the fresh session's key must differ from
            // key_.
            EXPECT_FALSE(crypto::constant_time_equal(fresh->vault_key.span(), key_.span()));
            break;
        }
        case CrashCase::Next::restore: {
            EXPECT_EQ(error_of(began), core::kExistingVaultText);
            // The page offers the PIN exactly when it works.
            const Answer status = testing::invoke(handler, "app_status", Json::object());
            ASSERT_TRUE(status);
            // pinRestore must equal pin_restores: true only when the PIN copy was written before
            // the crash.
            EXPECT_EQ((*status)["pinRestore"], GetParam().pin_restores);
            const Answer by_pin = testing::invoke(handler, "restore_with_pin", {{"pin", kPin}});
            if (GetParam().pin_restores) {
                EXPECT_EQ(answered(by_pin), "null");
                const auto seeded = (*core)->setup.session.with([](const auto& s) { return s; });
                ASSERT_TRUE(seeded);
                EXPECT_TRUE(seeded->restored);
                EXPECT_TRUE(crypto::constant_time_equal(seeded->vault_key.span(), key_.span()));
            } else {
                // With no PIN copy stored, restoring by PIN is refused with this exact text.
                EXPECT_EQ(
                    error_of(by_pin),
                    "Kelvaris's PIN is not on this computer any more. Use your recovery key and the kit "
                    "file you saved at setup.");
            }
            // The recovery key alone gets the session's key back.
            const Answer restored = testing::invoke(handler, "restore_vault",
                                                    {{"kitPath", nullptr}, {"recoveryKey", kRecoveryKey}});
            // With no kit path, the recovery key alone restores. The answer echoes the key in its
            // display form, and the new session is marked restored and holds key_.
            EXPECT_EQ(answered(restored),
                      Json({{"recoveryKey", krvault::format_recovery_key(kRecoveryKey).view()}}).dump());
            const auto seeded = (*core)->setup.session.with([](const auto& s) { return s; });
            ASSERT_TRUE(seeded);
            EXPECT_TRUE(seeded->restored);
            EXPECT_TRUE(crypto::constant_time_equal(seeded->vault_key.span(), key_.span()));
            break;
        }
        case CrashCase::Next::set_up:
            EXPECT_EQ(error_of(began), "Kelvaris is already set up");
            EXPECT_TRUE(core::is_setup_done((*core)->setup.setup_meta));
            break;
    }
}

// Failing one write at a time: before the recovery file, nothing was left and setup starts fresh.
// From the PIN copy through the setup record, a restore is offered, by PIN only once the PIN copy
// exists. A failure after the setup record leaves setup done.
INSTANTIATE_TEST_SUITE_P(
    Finish, FinishCrashTest,
    ::testing::Values(
        CrashCase{"BeforeTheRecoveryFile",
                  [](SetupTest&) {
                      g_failing_disk.emplace("/keys/recovery.wrap", std::vector{krvault::DiskStep::rename});
                  },
                  CrashCase::Next::fresh_setup},
        CrashCase{"BeforeThePinCopy",
                  [](SetupTest& f) { f.fakes_.credentials->fail(Op::write, core::kPinWrapEntry); },
                  CrashCase::Next::restore},
        CrashCase{"BeforeTheVaultKey",
                  [](SetupTest& f) { f.fakes_.credentials->fail(Op::write, core::kVaultKeyEntry); },
                  CrashCase::Next::restore, true},
        CrashCase{"BeforeTheFace",
                  [](SetupTest&) {
                      g_failing_disk.emplace("/face.sealed", std::vector{krvault::DiskStep::rename});
                  },
                  CrashCase::Next::restore, true},
        CrashCase{"BeforeTheSettings",
                  [](SetupTest&) {
                      g_failing_disk.emplace("/settings.json", std::vector{krvault::DiskStep::rename});
                  },
                  CrashCase::Next::restore, true},
        CrashCase{
            "BeforeTheSetupRecord",
            [](SetupTest&) { g_failing_disk.emplace("/setup.json", std::vector{krvault::DiskStep::rename}); },
            CrashCase::Next::restore, true},
        CrashCase{"AfterTheSetupRecord",
                  [](SetupTest& f) { f.fakes_.credentials->fail(Op::write, core::kRecoveryWrapEntry); },
                  CrashCase::Next::set_up}),
    CaseName{});

TEST_F(SetupTest, SetupCommandsRacingTheFinishFindNoSession) {
    put_session(made_session());
    // Both threads of the blocking pool wait at a gate, so the finish's writes wait behind them.
    std::promise<void> open_gate;
    const std::shared_future<void> gate = open_gate.get_future().share();
    // Counts the pool threads that have reached the gate.
    std::atomic<int> waiting{0};
    for (int i = 0; i < 2; ++i) {
        // The coroutine lambda captures nothing and gets what it needs as parameters. The lambda
        // object dies at the end of this statement, while the parameters live on in the coroutine
        // frame. count refers to waiting, which outlives both threads.
        fakes_.runtime->spawn([](core::Runtime& rt, std::shared_future<void> wait_for,
                                 std::atomic<int>& count) -> asio::awaitable<void> {
            auto wait = [&] {
                ++count;
                wait_for.wait();
            };
            co_await rt.blocking(wait);
        }(*fakes_.runtime, gate, waiting));
    }
    // Both pool threads are now blocked, so any blocking write from the finish must queue behind
    // them.
    ASSERT_TRUE(testing::eventually([&] { return waiting.load() == 2; }));
    std::optional<Answer> finished;
    // The finish runs on its own thread because it blocks until the gate opens.
    std::thread finishing([&] { finished.emplace(finish()); });
    // The session is taken out before the finish's writes. The result is asserted only after the
    // join below, since an ASSERT that returned early here would destroy a joinable std::thread,
    // which terminates the program.
    const bool taken = testing::eventually([&] { return !session(); });

    EXPECT_EQ(error_of(call("setup_enrol_face", {{"descriptors", samples_json(faces_a(4))}})), kNotStarted);
    EXPECT_EQ(error_of(call("setup_set_pin", {{"pin", kOtherPin}})), kNotStarted);
    // While the finish holds the session, every command that needs one finds none.
    EXPECT_EQ(error_of(finish()), kNotStarted);
    // A new setup or a restore would leave a second key in memory beside the finished setup.
    EXPECT_EQ(error_of(begin()), kAlreadySetUpLong);
    // Opening the gate lets the pool run the finish's writes.
    open_gate.set_value();
    finishing.join();
    ASSERT_TRUE(taken);
    EXPECT_EQ(answered(*finished), "null");
    EXPECT_TRUE(setup_done());
    EXPECT_FALSE(session());
    // After the finish, begin is still refused and still leaves no session.
    EXPECT_EQ(error_of(begin()), kAlreadySetUpLong);
    EXPECT_FALSE(session());
}

TEST_F(SetupTest, ARestoreWhileTheFinishRunsSeedsNoSession) {
    put_session(made_session());
    // A stored PIN copy and key, so that restore_with_pin would succeed if nothing stood in its
    // way.
    ASSERT_TRUE(core::store_credential(*fakes_.credentials, core::kPinWrapEntry, pin_wrapped_));
    ASSERT_TRUE(core::store_credential(*fakes_.credentials, core::kVaultKeyEntry, key_.span()));
    // Takes the session as the finish does. While it is held, a restore is refused and seeds no
    // session.
    const auto taken = take_session_to_finish(*core_);
    ASSERT_TRUE(taken);
    EXPECT_EQ(error_of(call("restore_with_pin", {{"pin", kPin}})), kAlreadySetUpLong);
    EXPECT_FALSE(session());
    // Putting the session back, as a finish that failed does, lets the restore go ahead; the
    // session is then marked restored.
    put_back_unfinished(*core_, *taken);
    EXPECT_TRUE(session());
    EXPECT_EQ(answered(call("restore_with_pin", {{"pin", kPin}})), "null")
        << "a finish that failed opens the slot again";
    EXPECT_TRUE(session() && session()->restored);
}

TEST_F(SetupTest, OnlyTheMainWindowMayCall) {
    // Each setup command from each window other than the main one is refused with this exact text
    // before its arguments are read (the arguments sent are empty). No session is made.
    for (const std::string& command : kSetupCommands) {
        for (const char* window : {"cover-0-0", "applock-1", "sentinel", "update"}) {
            EXPECT_EQ(error_of(call(command, Json::object(), window)),
                      "command " + command + " is not allowed from window " + window);
        }
    }
    EXPECT_FALSE(session());
}

}  // namespace
}  // namespace kelvaris::setup
