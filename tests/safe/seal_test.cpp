// The pending setup's life and sealing it: the ten-minute limit, the finishing guard, the
// dropped entry names, and seal_setup's refusals, repeats and the race with a new setup.
#include "krvault/seal.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/codec.hpp"
#include "krvault/key.hpp"
#include "safe/contexts.hpp"
#include "safe/strength.hpp"
#include "setup_fixture.hpp"

namespace kelvaris::safe {
namespace {

// The hook is cleared after each test, so a hook set in one test never runs during another.
class SafeSealTest : public SafeSetupTest {
  protected:
    void TearDown() override { set_seal_test_hook({}); }

    // Answers that pass every check by default; a case changes only the password or the answer.
    static SafeSecrets answers(std::string_view password = kStrongPassword, std::string_view answer = "Rex") {
        SafeSecrets secrets;
        secrets.password = crypto::SecretString(password);
        secrets.question = 3;
        secrets.answer = crypto::SecretString(answer);
        secrets.toys = {4, 11, 20};
        return secrets;
    }
    // On success the result is the recovery code in its display form, which a later step parses
    // and uses to open the kit.
    Expected<crypto::SecretString, std::string> seal(const SafeSecrets& secrets = answers()) {
        return seal_setup(*core_, secrets);
    }
    // Empty both when there is no pending setup and when it has not been sealed yet.
    std::optional<std::pair<core::Header, core::Kit>> sealed() {
        return with_inner(
            [](core::SafeInner& inner) { return inner.pending ? inner.pending->sealed : std::nullopt; });
    }
};

TEST_F(SafeSealTest, ASetupLivesTenMinutesAndAClockSetBackCountsAsNoTime) {
    // A setup stays current up to exactly 600,000 ms after it started and is gone 1 ms later. A
    // start time in the future, from a clock set back, counts as no time at all.
    const struct {
        const char* name;
        std::int64_t elapsed_ms;
        bool current;
    } cases[] = {
        {"just begun", 0, true},
        {"600,000 ms", 600000, true},
        {"600,001 ms", 600001, false},
        {"clock set back", -3600000, true},
    };
    for (const auto& c : cases) {
        core::PendingSetup setup = make_setup(true, true);
        const std::string entry = authenticator_entry_name(setup.secret);
        // The subtraction is done signed, so a negative elapsed time moves the start after now
        // rather than wrapping around.
        setup.started = static_cast<std::uint64_t>(static_cast<std::int64_t>(now()) - c.elapsed_ms);
        begin(std::move(setup));
        with_inner([&](core::SafeInner& inner) {
            // Cleared so that any notice found afterwards can only have come from this
            // current_setup call.
            inner.dropped.reset();
            const auto found = current_setup(inner, now());
            EXPECT_EQ(found.has_value(), c.current) << c.name;
            EXPECT_EQ(inner.pending.has_value(), c.current) << c.name;
            if (c.current) return;
            // A lapsed setup is dropped on the spot. Its entry goes into the notice, with the flag
            // the setup was made with, and is remembered as the newest dropped name.
            EXPECT_EQ(found.error(), SafeError::message(std::string(kSetupGoneText))) << c.name;
            EXPECT_EQ(inner.dropped, (core::DroppedNotice{entry, true})) << c.name;
            EXPECT_EQ(inner.dropped_entries.back(), entry) << c.name;
        });
    }
}

TEST_F(SafeSealTest, OnlyChangingStepsAreRefusedWhileFinishing) {
    begin(make_setup());
    // While finishing, reading the setup is still allowed, but a change is refused and the pending
    // setup stays. Sealing counts as a change.
    with_inner([&](core::SafeInner& inner) {
        inner.finishing = core::Finishing::recovery;
        EXPECT_TRUE(current_setup(inner, now()));
        const auto refused = setup_for_change(inner, now());
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().text(),
                  "\u201cOpen my Safe\u201d is finishing this right now (after a recovery: re-encrypting "
                  "every file "
                  "under the new key). Wait until it is done.");
        EXPECT_TRUE(inner.pending);
    });
    const auto sealing = seal();
    ASSERT_FALSE(sealing);
    EXPECT_EQ(sealing.error(), kFinishingText);
    EXPECT_FALSE(sealed());
}

TEST_F(SafeSealTest, KeepsTheLastEightDroppedNamesWithoutRepeats) {
    with_inner([](core::SafeInner& inner) {
        // Nine names overflow the limit of eight, so "Safe 1", the oldest, falls out.
        for (int i = 1; i <= 9; ++i) remember_dropped_entry(inner, "Safe " + std::to_string(i), false);
        EXPECT_EQ(inner.dropped_entries, (std::vector<std::string>{"Safe 2", "Safe 3", "Safe 4", "Safe 5",
                                                                   "Safe 6", "Safe 7", "Safe 8", "Safe 9"}));
        // A name already in the list is moved to the end rather than added twice. The notice takes
        // that name and its flag.
        remember_dropped_entry(inner, "Safe 4", true);
        EXPECT_EQ(inner.dropped_entries, (std::vector<std::string>{"Safe 2", "Safe 3", "Safe 5", "Safe 6",
                                                                   "Safe 7", "Safe 8", "Safe 9", "Safe 4"}));
        EXPECT_EQ(inner.dropped, (core::DroppedNotice{"Safe 4", true}));
    });
    // Dropping a setup remembers its entry with its kind; dropping none changes nothing.
    core::PendingSetup setup = make_setup();
    const std::string entry = authenticator_entry_name(setup.secret);
    begin(std::move(setup));
    with_inner([&](core::SafeInner& inner) {
        drop_pending_setup(inner);
        EXPECT_FALSE(inner.pending);
        EXPECT_EQ(inner.dropped, (core::DroppedNotice{entry, false}));
        EXPECT_EQ(inner.dropped_entries.size(), 8u);
        EXPECT_EQ(inner.dropped_entries.back(), entry);
        // With nothing pending, a second drop leaves the list and the notice as they were.
        drop_pending_setup(inner);
        EXPECT_EQ(inner.dropped_entries.back(), entry);
    });
}

TEST_F(SafeSealTest, RefusesBadInputBeforeTouchingTheSetup) {
    begin(make_setup());
    // A weak password is refused with only the first of the strength checker's messages.
    const auto weak = check_password_strength("aaaa");
    ASSERT_FALSE(weak.empty());
    const struct {
        const char* name;
        SafeSecrets secrets;
        std::string error;
    } cases[] = {
        {"no password", answers(""), "Enter your password."},
        {"weak password: its first message only", answers("aaaa"), weak.front()},
        {"two letters among spaces", answers(kStrongPassword, "  AB  "),
         "Use a longer answer (at least 3 characters)."},
        {"two letters among other white space", answers(kStrongPassword, "\t\u00a0ab\u2003\n"),
         "Use a longer answer (at least 3 characters)."},
    };
    for (const auto& c : cases) {
        const auto sealing = seal(c.secrets);
        ASSERT_FALSE(sealing) << c.name;
        EXPECT_EQ(sealing.error(), c.error) << c.name;
    }
    EXPECT_FALSE(sealed());
}

TEST_F(SafeSealTest, RefusesBeforeTheCodeIsConfirmedOrAfterTheSetupLapsed) {
    // A setup whose authenticator code is not yet confirmed cannot be sealed, but it stays
    // pending.
    begin(make_setup(false));
    auto sealing = seal();
    ASSERT_FALSE(sealing);
    EXPECT_EQ(sealing.error(), "Confirm the authenticator code first.");
    EXPECT_FALSE(sealed());
    EXPECT_TRUE(with_inner([](core::SafeInner& inner) { return inner.pending.has_value(); }));

    begin(make_setup());
    // 600,001 ms is 1 ms past the ten-minute limit.
    fakes_.clock->advance(std::chrono::milliseconds(600001));
    sealing = seal();
    ASSERT_FALSE(sealing);
    EXPECT_EQ(sealing.error(), kSetupGoneText);
}

TEST_F(SafeSealTest, SealsAKitThatOpensWithTheCodeAndSealingAgainSupersedesIt) {
    // The key, the secret and the id are copied before begin() moves the setup away, so the sealed
    // kit can be checked against them.
    core::PendingSetup setup = make_setup();
    const crypto::Key32 safe_key = setup.safe_key;
    const crypto::SecretBytes secret = setup.secret;
    const std::string id = setup.safe_id;
    begin(std::move(setup));

    // Three characters once normalised are enough.
    const auto first = seal(answers(kStrongPassword, "  a B c "));
    ASSERT_TRUE(first) << first.error();
    // The code handed back is 29 characters long in its display form.
    EXPECT_EQ(first->size(), 29u);
    const auto pair = sealed();
    ASSERT_TRUE(pair);
    const auto& [header, kit] = *pair;
    // The test pins the version, the times and the lengths of the header's and the kit's encoded
    // fields.
    EXPECT_EQ(header.version, 1u);
    EXPECT_EQ(header.id, id);
    EXPECT_EQ(header.created_at, now());
    EXPECT_EQ(header.kdf, (core::KdfParams{8, 1, 1}));
    EXPECT_EQ(codec::base64_decode(header.salt)->size(), 16u);
    EXPECT_EQ(codec::base64_decode(header.wrapped_sk)->size(), 72u);
    EXPECT_EQ(codec::base64_decode(header.device_check)->size(), 16u);
    EXPECT_EQ(kit.v, 1u);
    EXPECT_EQ(kit.id, id);
    EXPECT_EQ(kit.created, now() / 1000);
    EXPECT_EQ(kit.wrap.size(), 144u);
    EXPECT_EQ(kit.totp.size(), 84u);
    // A round trip: the parsed code unwraps the kit's wrap back to the Safe key, and that key
    // opens the kit's sealed secret under the kit context.
    const auto code = krvault::parse_recovery_key(first->view());
    ASSERT_TRUE(code);
    const auto opened_key = krvault::unwrap_key(*codec::base64_decode(kit.wrap), code->view());
    ASSERT_TRUE(opened_key);
    EXPECT_TRUE(crypto::constant_time_equal(opened_key->span(), safe_key.span()));
    const auto opened_secret =
        krvault::open_sealed(safe_key.span(), *codec::base64_decode(kit.totp), kKitTotpContext);
    ASSERT_TRUE(opened_secret);
    EXPECT_EQ(*opened_secret, secret);

    // Sealing again after the kit was saved hands back a new code and clears kit_saved. The
    // earlier kit goes into superseded_kits, and a new header with a new salt replaces the old
    // one.
    with_inner([](core::SafeInner& inner) { inner.pending->kit_saved = true; });
    fakes_.clock->advance(std::chrono::seconds(61));
    const auto second = seal();
    ASSERT_TRUE(second) << second.error();
    EXPECT_NE(second->view(), first->view());
    with_inner([&](core::SafeInner& inner) {
        EXPECT_FALSE(inner.pending->kit_saved);
        EXPECT_EQ(inner.pending->superseded_kits, std::vector<core::Kit>{kit});
        EXPECT_NE(inner.pending->sealed->second, kit);
        EXPECT_NE(inner.pending->sealed->first.salt, header.salt);
    });
}

TEST_F(SafeSealTest, ASetupBegunAgainWhileSealingIsNotSealed) {
    begin(make_setup());
    std::string new_id;
    // The hook runs while the slow sealing work is under way. It swaps in a different pending
    // setup, so seal_setup must notice the change before storing its result.
    set_seal_test_hook([&] {
        // A cancel and a new begin while the slow work runs.
        core::PendingSetup again = make_setup();
        new_id = again.safe_id;
        with_inner([&](core::SafeInner& inner) {
            drop_pending_setup(inner);
            inner.pending = std::move(again);
        });
    });
    const auto sealing = seal();
    // Refused, and the new setup is left pending and unsealed.
    ASSERT_FALSE(sealing);
    EXPECT_EQ(sealing.error(), "The setup changed while it was being sealed. Start again.");
    with_inner([&](core::SafeInner& inner) {
        ASSERT_TRUE(inner.pending);
        EXPECT_EQ(inner.pending->safe_id, new_id);
        EXPECT_FALSE(inner.pending->sealed);
    });
}

}  // namespace
}  // namespace kelvaris::safe
