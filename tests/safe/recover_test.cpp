// Recovering a Safe with its kit, the recovery code and an authenticator code: the take-over and
// every refusal, with the throttle's charge where the refusal costs one.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "base/codec.hpp"
#include "crypto/hash.hpp"
#include "crypto/secret_codec.hpp"
#include "krvault/key.hpp"
#include "krvault/seal.hpp"
#include "safe/contexts.hpp"
#include "safe/index.hpp"
#include "safe_on_disk.hpp"

namespace kelvaris::safe {
namespace {

namespace fs = std::filesystem;

// Each test here works on the Safe that write_safe() puts on disk. The helpers choose the kit
// text, the recovery code and the authenticator code for each call, and read back how many
// failures the throttle has counted.
class SafeRecoverTest : public SafeOnDiskTest {
  protected:
    // Forwards to recover_safe on the fixture's core, so every case goes through the same path and
    // differs only in its three inputs.
    Expected<Enrolment, std::string> recover(const std::string& kit, std::string_view code,
                                             const std::string& totp) {
        return recover_safe(*core_, kit, code, totp);
    }
    // The inputs that should succeed: the kit sealed at the header's time, the recovery code in
    // its display form, and the code for the current 30-second step.
    Expected<Enrolment, std::string> recover() {
        return recover(kit_text(), krvault::format_recovery_key(safe_.code.view()).view(), totp_code());
    }
    // Read under the inner lock, so that a case can compare the count with what its refusal was
    // expected to charge.
    std::uint32_t failures() {
        return with_inner([](core::SafeInner& inner) { return inner.throttle.failures; });
    }
};

TEST_F(SafeRecoverTest, TakesOverTheSafeAndStartsAResetSetup) {
    // The gate's last used step is five steps back. With now at step 1000, last_step is 995, so
    // the code for step 999 passes the replay guard.
    write_safe(now() / 1000 / 30 - 5);
    // An open Safe, a setup under way, some failures and names dropped before.
    core::PendingSetup earlier = make_setup();
    const std::string earlier_entry = authenticator_entry_name(earlier.secret);
    begin(std::move(earlier));
    // This state must be cleared or kept by recovery: an open session, one failure and a dropped
    // name. The generation is kept so the test can check that it rises by exactly one.
    const std::uint64_t generation = with_inner([](core::SafeInner& inner) {
        inner.session.emplace();
        inner.throttle.failures = 1;
        remember_dropped_entry(inner, "Safe OLD1", false);
        return inner.generation;
    });

    // A code of the step before is still accepted; the code is typed in any case, without dashes.
    const std::string code(safe_.code.view());
    // The raw code as stored, without the display form's separators. Lower-casing it shows that
    // the comparison ignores case.
    std::string typed = code;
    for (char& c : typed) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const auto enrolment = recover(kit_text(), typed, totp_code(-1));
    ASSERT_TRUE(enrolment) << enrolment.error();
    // The new entry name must differ from the kit's entry, the earlier setup's entry and every
    // remembered dropped name, so the authenticator never gets a name already in use.
    EXPECT_TRUE(enrolment->reset);
    EXPECT_EQ(enrolment->old_entry, entry_of_kit());
    EXPECT_NE(enrolment->entry, entry_of_kit());
    EXPECT_NE(enrolment->entry, earlier_entry);
    EXPECT_NE(enrolment->entry, "Safe OLD1");

    // After the take-over the throttle is back to its default and the session is closed. The
    // earlier setup's entry is the newest dropped name, and a reset setup is pending for this
    // Safe's id.
    with_inner([&](core::SafeInner& inner) {
        EXPECT_EQ(inner.throttle, core::Throttle{});
        EXPECT_FALSE(inner.session);
        EXPECT_EQ(inner.generation, generation + 1);
        EXPECT_EQ(inner.dropped_entries.back(), earlier_entry);
        ASSERT_TRUE(inner.pending);
        const core::PendingSetup& setup = *inner.pending;
        EXPECT_EQ(setup.safe_id, safe_.id);
        EXPECT_TRUE(setup.reset);
        EXPECT_EQ(setup.started, now());
        EXPECT_FALSE(setup.confirmed_step);
        EXPECT_FALSE(setup.sealed);
        EXPECT_FALSE(setup.kit_saved);
        EXPECT_TRUE(setup.superseded_kits.empty());
        EXPECT_EQ(setup.old_entry, entry_of_kit());
        ASSERT_TRUE(setup.old_safe_key);
        // The pending setup keeps the kit's Safe key as its old key, so the files can still be
        // opened under it. Its own key is new.
        EXPECT_TRUE(crypto::constant_time_equal(setup.old_safe_key->span(), safe_.safe_key.span()));
        EXPECT_FALSE(crypto::constant_time_equal(setup.safe_key.span(), safe_.safe_key.span()));
        EXPECT_EQ(authenticator_entry_name(setup.secret), enrolment->entry);
    });
    // Nothing on disk changed: the old key still opens the index.
    EXPECT_TRUE(load_index(folder(), safe_.safe_key.span()));
}

TEST_F(SafeRecoverTest, RefusesWithTheFirstFailureAndChargesOnlyFromTheThrottleOn) {
    // The gate's last step is the current one, so totp_code(0) counts as already used. The cases
    // that pass totp_code(1) are expected to be refused before the authenticator code decides
    // anything.
    write_safe(now() / 1000 / 30);
    const std::string display(krvault::format_recovery_key(safe_.code.view()).view());
    const std::string other_code(krvault::generate_recovery_key().view());
    // Builds a kit from the good one with one field spoiled: a random id, a wrap that is not
    // Base64, or 61 random bytes in place of the sealed secret, which do not open under the Safe
    // key.
    const auto changed = [&](std::string_view field) {
        core::Kit kit = read_kit(kit_text()).value();
        if (field == "id") kit.id = crypto::random_hex(12);
        if (field == "wrap") kit.wrap = "not Base64!";
        if (field == "totp") kit.totp = codec::base64_encode(crypto::random_array<61>());
        return std::string(safe_kit_text(kit, entry_of_kit()).view());
    };
    const struct {
        const char* name;
        std::string kit;
        std::string code;
        std::string totp;
        std::string error;
        std::uint32_t charged;
    } cases[] = {
        {"no kit", "Kelvaris", display, totp_code(1), "That is not a Kelvaris Safe recovery kit.", 0},
        {"another Safe's kit", changed("id"), display, totp_code(1), "This kit belongs to a different Safe.",
         0},
        {"not a recovery code", kit_text(), "1234-5678", totp_code(1),
         "That is not a 24-character recovery code.", 1},
        {"another recovery code", kit_text(), other_code, totp_code(1),
         "That recovery code does not open this kit.", 1},
        {"wrapped key not Base64", changed("wrap"), display, totp_code(1), "That kit file is damaged.", 1},
        {"secret does not open", changed("totp"), display, totp_code(1), "That kit file is damaged.", 1},
        {"wrong authenticator code", kit_text(), display, totp_code(5),
         "That authenticator code is not right.", 1},
        {"code the gate already took", kit_text(), display, totp_code(0),
         "That authenticator code was already used. Wait for the next one.", 1},
    };
    // The throttle is reset before each case, so the failure count seen afterwards is only what
    // that case charged. A kit refused as no kit, or as another Safe's kit, costs nothing. Every
    // refusal from the recovery code on costs one.
    for (const auto& c : cases) {
        with_inner([](core::SafeInner& inner) { inner.throttle = core::Throttle{}; });
        const auto result = recover(c.kit, c.code, c.totp);
        ASSERT_FALSE(result) << c.name;
        EXPECT_EQ(result.error(), c.error) << c.name;
        EXPECT_EQ(failures(), c.charged) << c.name;
        // No refusal may leave a pending setup behind.
        EXPECT_FALSE(with_inner([](core::SafeInner& inner) { return inner.pending.has_value(); })) << c.name;
    }
}

TEST_F(SafeRecoverTest, ALockOutIsReportedBeforeTheCodeIsReadAndCostsNothing) {
    write_safe();
    with_inner([&](core::SafeInner& inner) {
        // Three failures and a lock-out 29.5 s away; the message rounds this up to 30 s. "not a
        // code" would be a charged refusal, yet the count stays at 3, so the lock-out is checked
        // before the code is read.
        inner.throttle.failures = 3;
        inner.throttle.locked_until_ms = now() + 29500;
        inner.throttle.last_failure_ms = now() - 500;
    });
    const auto result = recover(kit_text(), "not a code", totp_code());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "Too many attempts. Try again in 30 s.");
    EXPECT_EQ(failures(), 3u);
}

TEST_F(SafeRecoverTest, NeedsSafeFilesButNotTheHeader) {
    // No write_safe() has run, so the folder has nothing in it. This refusal does not touch the
    // throttle.
    auto result = recover();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "There is no Safe on this computer to recover.");
    EXPECT_EQ(failures(), 0u);

    // The header lost, the blobs still there: the kit's id is taken on trust.
    fs::create_directories(folder() / "blobs");
    // The blobs folder alone counts as a Safe to recover, and the pending setup takes the kit's
    // id.
    result = recover();
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(with_inner([](core::SafeInner& inner) { return inner.pending->safe_id; }), safe_.id);
}

TEST_F(SafeRecoverTest, OnANewComputerThereIsNoOldEntryAndNoReplayGuard) {
    // The gate's last step lies one step ahead, so the current code would be refused if the gate
    // were read. The gate is sealed under the device key's second half; removing that key leaves
    // the gate unreadable, so recovery succeeds and reports no old entry.
    write_safe(now() / 1000 / 30 + 1);
    ASSERT_TRUE(core_->safe.keychain->remove(kDeviceKeyEntry));
    const auto result = recover();
    ASSERT_TRUE(result) << result.error();
    EXPECT_FALSE(result->old_entry);
}

TEST_F(SafeRecoverTest, AKitWhoseKeyNoLongerOpensTheIndexSaysWhy) {
    write_safe();
    // The index re-keyed by a finished recovery; no copy under the kit's key is left.
    ASSERT_TRUE(save_index(folder(), crypto::random_array<32>(), core::Index{}));
    fs::remove(folder() / "index.sealed.bak");
    const std::uint64_t header_ms = safe_.header.created_at;
    // Kit times are whole seconds, while the header is in ms. For a header at 1,700,000,000,250
    // the "same second" case is 1,700,000,000,999, which becomes 1,700,000,000 s, the same as the
    // header, so the kit counts as older. Adding 1000 ms lands in the next second, which reads as
    // an unfinished recovery. Without a header there is no time to compare, so the general message
    // is given.
    const struct {
        const char* name;
        std::uint64_t kit_created_ms;
        bool header_lost;
        std::string error;
    } cases[] = {
        {"older kit", header_ms - 86400000, false,
         "This kit does not open this Safe's contents (an older kit stops working after a recovery)."},
        {"same second as the header", header_ms + 999 - header_ms % 1000, false,
         "This kit does not open this Safe's contents (an older kit stops working after a recovery)."},
        {"from an unfinished recovery", header_ms + 1000, false,
         "This kit is from a recovery that was not finished, so it never took effect. Use the kit and "
         "recovery code "
         "you had before it, with the Kelvaris \u00b7 Safe authenticator entry that went with them."},
        {"header lost", header_ms + 1000, true,
         "This kit does not open this Safe's contents (an older kit stops working after a recovery)."},
    };
    for (const auto& c : cases) {
        // Each case starts with no failures, so failures charged by earlier cases cannot change
        // what this case reports.
        with_inner([](core::SafeInner& inner) { inner.throttle = core::Throttle{}; });
        // Only the last case removes the header, so the cases before it still read it.
        if (c.header_lost) fs::remove(folder() / "safe.json");
        const auto result = recover(kit_text(c.kit_created_ms),
                                    krvault::format_recovery_key(safe_.code.view()).view(), totp_code());
        ASSERT_FALSE(result) << c.name;
        EXPECT_EQ(result.error(), c.error) << c.name;
    }
}

TEST_F(SafeRecoverTest, WaitsForAFinishToEnd) {
    write_safe();
    // While a recovery is finishing, a new recovery is refused with the finishing text and no
    // failure is charged.
    with_inner([](core::SafeInner& inner) { inner.finishing = core::Finishing::recovery; });
    const auto result = recover();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), kFinishingText);
    EXPECT_EQ(failures(), 0u);
}

}  // namespace
}  // namespace kelvaris::safe
