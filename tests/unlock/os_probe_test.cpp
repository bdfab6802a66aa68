// The OS check's probe at start, and the method status the page reads, on fakes over a
// temporary data folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "core/meta.hpp"
#include "core/settings.hpp"
#include "support/fake_core.hpp"
#include "unlock/unlock.hpp"

namespace kelvaris::unlock {
namespace {

using Json = nlohmann::json;

class OsProbeTest : public testing::TempDirTest {
  protected:
    // Makes a new core over the current fakes and folder, replacing any earlier one.
    std::shared_ptr<core::Core> start() { return core_ = testing::make_fake_core(fakes_, dir_); }
    // Marks the core as set up in memory only. The PIN fallback is checked only after this.
    void set_up() { core_->setup.setup_meta.set(core::Meta{1, 1, std::nullopt, 0}); }
    // The file's content is not real templates. Its presence is what counts as an enrolled face.
    void enrol_face() { testing::write_file(core_->data_dir / "face.sealed", "sealed templates"); }
    // What the user chose, both in memory and in "settings.json", as after a save.
    void choose_methods(bool face, bool os, bool pin) {
        core::Settings settings = core_->setup.settings.get();
        settings.methods = {face, os, pin};
        core_->setup.settings.set(settings);
        ASSERT_TRUE(core::save_settings(settings, settings_file()));
    }
    std::filesystem::path settings_file() const { return core_->data_dir / "settings.json"; }

    testing::FakeServices fakes_;
    std::shared_ptr<core::Core> core_;
};

// The status reads unavailable until detect_os_verifier has run. Afterwards it reflects what the
// fake offers, probing exactly once and never prompting.
TEST_F(OsProbeTest, TheProbeRecordsWhatTheSystemOffers) {
    struct Case {
        bool offered;
        Json status;
    };
    const Case cases[] = {
        {true, {{"available", true}, {"kind", "fake"}, {"label", "System password"}}},
        {false, {{"available", false}, {"kind", "none"}, {"label", "System password"}}},
    };
    for (const auto& [offered, status] : cases) {
        testing::FakeServices fresh;
        // Fresh fakes give each case a probe count that starts at 0.
        fakes_ = fresh;
        fakes_.os_verification->available = offered;
        start();
        // Before the probe has finished the check counts as not offered.
        EXPECT_EQ(os_biometric_status(*core_),
                  (Json{{"available", false}, {"kind", "none"}, {"label", "System password"}}));
        detect_os_verifier(*core_);
        EXPECT_EQ(os_biometric_status(*core_), status) << "offered " << offered;
        // Comparing the dumped text also checks the key order: available, kind, label.
        EXPECT_EQ(os_biometric_status(*core_).dump(), status.dump()) << "keys in this order";
        EXPECT_EQ(fakes_.os_verification->probes, 1);
        EXPECT_TRUE(fakes_.os_verification->prompts.empty()) << "probing never prompts";
    }
}

// The PIN is turned on in memory only when neither an enrolled face that is switched on nor an
// offered OS check is in use. Face and OS stay as chosen, and the settings file is untouched.
TEST_F(OsProbeTest, AfterSetupThePinIsOfferedForThisRunWhenNoOtherWayInIsUsable) {
    struct Case {
        const char* what;
        bool face, os, pin;
        bool face_enrolled;
        bool os_offered;
        bool pin_in_force;
    };
    const Case cases[] = {
        {"every method off", false, false, false, false, false, true},
        {"face on but none enrolled, OS check off", true, false, false, false, true, true},
        {"OS check on but the system offers none", false, true, false, false, false, true},
        {"face on and enrolled", true, false, false, true, false, false},
        {"OS check on and offered", false, true, false, false, true, false},
        {"face enrolled but switched off, OS check on and offered", false, true, false, true, true, false},
        {"face enrolled but switched off, no OS check", false, false, false, true, true, true},
        {"the PIN on already", false, false, true, false, false, true},
    };
    for (const auto& c : cases) {
        testing::FakeServices fresh;
        fakes_ = fresh;
        // Removes the data folder, so no face file or settings carry over from the previous case.
        std::filesystem::remove_all(dir_ / "data");
        fakes_.os_verification->available = c.os_offered;
        start();
        set_up();
        if (c.face_enrolled) enrol_face();
        choose_methods(c.face, c.os, c.pin);
        const std::string file_before = testing::read_file(settings_file());

        detect_os_verifier(*core_);
        const core::Methods methods = core_->setup.settings.get().methods;
        EXPECT_EQ(methods.pin, c.pin_in_force) << c.what;
        EXPECT_EQ(methods.face, c.face) << c.what << ": only the PIN is ever switched";
        EXPECT_EQ(methods.os, c.os) << c.what << ": only the PIN is ever switched";
        EXPECT_EQ(testing::read_file(settings_file()), file_before)
            << c.what << ": the file keeps the choice";
    }
}

// Without setup meta, the probe leaves the PIN off even though no usable method is on.
TEST_F(OsProbeTest, BeforeSetupTheSettingsAreLeftAlone) {
    start();
    choose_methods(true, true, false);
    detect_os_verifier(*core_);
    EXPECT_FALSE(core_->setup.settings.get().methods.pin);
}

// A face file that exists, even an unreadable one, does not ask for re-enrolment.
TEST_F(OsProbeTest, AFaceNeedsNoNewEnrolmentUntilItsTemplatesCanBeRead) {
    start();
    EXPECT_FALSE(face_needs_reenrol(*core_)) << "nothing enrolled";
    enrol_face();
    EXPECT_FALSE(face_needs_reenrol(*core_)) << "enrolled";
}

}  // namespace
}  // namespace kelvaris::unlock
