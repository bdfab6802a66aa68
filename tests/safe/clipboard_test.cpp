// Copying a login's field through the dispatcher, and the clear that follows: on the fake
// clipboard, the fake clock (whose sleeps wait for the test to move it) and the fake shell, whose
// posted closures the test runs as the main loop would.
#include "safe/clipboard.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "crypto/hash.hpp"
#include "safe/safe.hpp"
#include "setup_fixture.hpp"
#include "support/eventually.hpp"

namespace kelvaris::safe {
namespace {

using commands::Json;
using namespace std::chrono_literals;

// Fixed secrets. The tests compare the clipboard's text against these to tell which copy survived
// a clear.
constexpr std::string_view kPassword = "correct horse battery";
constexpr std::string_view kUsername = "ada@example.org";
// The RFC 6238 test key, "12345678901234567890", in Base32.
constexpr std::string_view kRfcKey = "GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ";

// Builds a login with a user name and password. A TOTP secret is set only when one is given, so
// "l-mail" has none and "l-bank" has the test key.
core::Login saved_login(std::string id, std::optional<std::string_view> totp = std::nullopt) {
    core::Login login;
    login.id = std::move(id);
    login.title = "Mail";
    login.url = "https://mail.example.org/";
    login.username = crypto::SecretString(kUsername);
    login.password = crypto::SecretString(kPassword);
    if (totp) login.totp_secret = crypto::SecretString(*totp);
    login.updated = 1'700'000'000'000;
    return login;
}

// The sleeps are held, so each clear thread blocks in its sleep until the test advances the clock.
// The open session holds "l-mail" and "l-bank", and only "l-bank" has a two-factor key.
class SafeClipboardTest : public SafeSetupTest {
  protected:
    void SetUp() override {
        SafeSetupTest::SetUp();
        fakes_.clock->hold_sleeps();
        with_inner([](core::SafeInner& inner) {
            inner.session.emplace();
            inner.session->index.logins.push_back(saved_login("l-mail"));
            inner.session->index.logins.push_back(saved_login("l-bank", kRfcKey));
        });
    }

    testing::FakeClipboard& clipboard() { return *fakes_.clipboard; }

    // Sends "safe_login_copy" through the dispatcher, so argument checks and refusals are
    // exercised as well as the copy itself.
    shell::Resolver::Answer copy(std::string field, std::string id = "l-mail") {
        return call("safe_login_copy", Json{{"id", std::move(id)}, {"field", std::move(field)}});
    }
    // A successful copy answers with JSON null.
    void copy_ok(std::string field) {
        const auto answer = copy(field);
        ASSERT_TRUE(answer) << field << ": " << answer.error();
        EXPECT_EQ(*answer, Json(nullptr));
    }

    // Counts the recorded sleeps whose length equals `kClipboardClearDelay`. The tests use that
    // count as the number of clear threads that have started.
    std::size_t clear_threads() const {
        const auto sleeps = fakes_.clock->sleeps();
        return static_cast<std::size_t>(std::count(sleeps.begin(), sleeps.end(), kClipboardClearDelay));
    }
    // Moves the clock on once every clear thread started so far sleeps, so none misses the move.
    void pass(std::chrono::milliseconds by, std::size_t threads) {
        ASSERT_TRUE(testing::eventually([&] { return clear_threads() >= threads; }))
            << "no clear thread sleeps";
        fakes_.clock->advance(by);
    }
    // Runs the main loop until `reads` checks of the clipboard have been made since the start.
    void run_checks(std::size_t reads) {
        ASSERT_TRUE(testing::eventually([&] {
            fakes_.shell->pump();
            return clipboard().reads() >= reads;
        })) << "no clear ran";
        fakes_.shell->pump();
    }

    // The record of the newest copy, as a generation number and a SHA-256 digest of the copied
    // text.
    std::optional<core::CopiedText> last_copy() { return core_->safe.last_copy.get(); }
};

// The first copy is generation 1, with the digest of the password's bytes. `last_activity` keeps
// its planted 1234, so copying does not count as using the Safe.
TEST_F(SafeClipboardTest, ACopyIsMarkedSecretAndClearedTwentySecondsLater) {
    core_->safe.last_activity = 1234;
    copy_ok("password");
    EXPECT_EQ(clipboard().text(), std::string(kPassword));
    EXPECT_TRUE(clipboard().marked_secret());
    const std::string_view bytes = kPassword;
    const auto digest = crypto::sha256({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
    EXPECT_EQ(last_copy(), (core::CopiedText{1, digest}));
    EXPECT_EQ(core_->safe.last_activity.load(), 1234u) << "copying is not Safe activity";

    // 19 999 ms is 1 ms short of the 20 s delay, so no clipboard read has been made yet.
    pass(19'999ms, 1);
    fakes_.shell->pump();
    EXPECT_EQ(clipboard().text(), std::string(kPassword));
    EXPECT_EQ(clipboard().reads(), 0u);

    // The last millisecond reaches 20 s. One read follows, then one clear, and the copy record is
    // dropped.
    fakes_.clock->advance(1ms);
    run_checks(1);
    EXPECT_EQ(clipboard().text(), std::nullopt);
    EXPECT_EQ(clipboard().clears(), 1u);
    EXPECT_EQ(last_copy(), std::nullopt);
}

// The first copy is made at 0 s and the second at 10 s. At 20 s the first copy's clear runs and
// must leave the second copy's text in place. At 30 s the second copy's clear empties the
// clipboard. In the "same password twice" case the text is identical, so only the generation can
// tell the copies apart.
TEST_F(SafeClipboardTest, OnlyTheNewestCopyIsCleared) {
    const struct {
        const char* name;
        const char* first;
        const char* second;
        std::string_view kept;
    } cases[] = {
        {"the user name 10 s after the password", "password", "username", kUsername},
        {"the same password twice", "password", "password", kPassword},
    };
    // The fakes count sleeps and reads since the test began, so both running totals carry over
    // from case to case.
    std::size_t threads = 0;
    std::size_t reads = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        copy_ok(c.first);
        pass(10'000ms, ++threads);
        copy_ok(c.second);
        pass(10'000ms, ++threads);
        run_checks(++reads);
        EXPECT_EQ(clipboard().text(), std::string(c.kept)) << "the first copy's clear left it alone";
        ASSERT_TRUE(last_copy());
        // The kept record belongs to the newest copy: its generation equals the counter of copies
        // made.
        EXPECT_EQ(last_copy()->generation, core_->safe.copy_counter.load());

        fakes_.clock->advance(10'000ms);
        run_checks(++reads);
        EXPECT_EQ(clipboard().text(), std::nullopt);
        EXPECT_EQ(last_copy(), std::nullopt);
    }
}

// Another program's text is found in place of the copy, so no clear is made. The copy record is
// still dropped.
TEST_F(SafeClipboardTest, AnotherProgramsCopyIsLeftAlone) {
    copy_ok("password");
    clipboard().another_program_copies("shopping list");
    pass(20'000ms, 1);
    run_checks(1);
    EXPECT_EQ(clipboard().text(), "shopping list");
    EXPECT_EQ(clipboard().clears(), 0u);
    EXPECT_EQ(last_copy(), std::nullopt);
}

// A clipboard manager that took the text over answers later; what counts is what holds when it
// answers.
TEST_F(SafeClipboardTest, TheCheckIsMadeWhenALateOwnerAnswers) {
    const struct {
        const char* name;
        bool copy_meanwhile;
        std::optional<std::string> left;
    } cases[] = {
        {"it still holds the copy", false, std::nullopt},
        {"a newer copy was made meanwhile", true, std::string(kUsername)},
    };
    std::size_t threads = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        copy_ok("password");
        // A clipboard manager takes over with the same text. `hold_reads` then makes the clear's
        // read wait, as an owner that answers late would.
        clipboard().another_program_copies(kPassword);
        clipboard().hold_reads();
        // Taken before the clock moves, because earlier cases already made reads.
        const std::size_t reads = clipboard().reads();
        pass(20'000ms, ++threads);
        run_checks(reads + 1);
        // Exactly one read is waiting when the newer copy may be made. Its outcome is decided only
        // once `release_reads` lets it finish.
        ASSERT_EQ(clipboard().waiting_reads(), 1u);
        if (c.copy_meanwhile) copy_ok("username");
        clipboard().release_reads();
        // With no new copy the late answer still matches, so the clipboard is cleared. After a
        // newer copy the user name stays, because the pending check belongs to an older copy.
        EXPECT_EQ(clipboard().text(), c.left);
        if (c.copy_meanwhile) {
            // The newer copy's own clear.
            const std::size_t before = clipboard().reads();
            pass(20'000ms, ++threads);
            run_checks(before + 1);
            EXPECT_EQ(clipboard().text(), std::nullopt);
        }
    }
}

// Table of the exit rule. The clipboard is cleared when it holds the last copy's text, even when
// another program now owns that same text. Other text is left alone. In every case the copy record
// is dropped and the Safe ends closed.
TEST_F(SafeClipboardTest, TheRuleAtExitClearsOnlyTheLastCopyStillThere) {
    const struct {
        const char* name;
        std::function<void(testing::FakeClipboard&)> meanwhile;
        std::optional<std::string> left;
    } cases[] = {
        {"right after a copy", [](testing::FakeClipboard&) {}, std::nullopt},
        {"after another program copied", [](testing::FakeClipboard& c) { c.another_program_copies("notes"); },
         "notes"},
        {"after a clipboard manager took the same text",
         [](testing::FakeClipboard& c) { c.another_program_copies(kPassword); }, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // `lock_safe_and_clipboard` closed the Safe in the previous case, so a session is restored
        // before each copy.
        with_inner([](core::SafeInner& inner) {
            if (!inner.session) inner.session.emplace();
            inner.session->index.logins = {saved_login("l-mail")};
        });
        copy_ok("password");
        c.meanwhile(clipboard());

        lock_safe_and_clipboard(*core_);
        EXPECT_EQ(clipboard().text(), c.left);
        EXPECT_EQ(last_copy(), std::nullopt);
        EXPECT_FALSE(safe_is_open(*core_));
    }
}

// Closing the Safe does not clear the clipboard; the copy's own clear thread still empties it
// after 20 s.
TEST_F(SafeClipboardTest, LockingTheSafeLeavesTheCopyToItsTwentySeconds) {
    copy_ok("password");
    EXPECT_TRUE(close_safe(*core_));
    EXPECT_EQ(clipboard().text(), std::string(kPassword));
    pass(20'000ms, 1);
    run_checks(1);
    EXPECT_EQ(clipboard().text(), std::nullopt);
}

TEST_F(SafeClipboardTest, TheTwoFactorCodeIsTheOneOfTheWholeSecond) {
    // 59.999 s is second 59, in the period that began at 30 s.
    fakes_.clock->set_now_ms(59'999);
    const auto answer = copy("totp", "l-bank");
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(clipboard().text(), "287082");
}

// Table of refused copies, all made after one successful user-name copy. Only the failing put
// reaches the clipboard. The text, the copy record and the copy counter (1) stay as the first copy
// left them. An unknown id is reported before a bad field. The final case runs with the Safe still
// closed from the case before, yet answers "locked", so the session check comes first.
TEST_F(SafeClipboardTest, ARefusedCopyStartsNothingAndKeepsTheLastCopy) {
    copy_ok("username");
    const auto kept = last_copy();
    const std::size_t puts = clipboard().puts();
    const struct {
        const char* name;
        std::function<void()> arrange;
        std::string id;
        std::string field;
        std::string error;
        bool tried_to_put;
    } cases[] = {
        {"no clipboard", [&] { core_->safe.clipboard.set(nullptr); }, "l-mail", "password",
         "the clipboard is not available", false},
        {"the put fails",
         [&] { clipboard().fail_puts("Could not place the specified text to the clipboard"); }, "l-mail",
         "password",
         "Unknown error while interacting with the clipboard: Could not place the specified text to the "
         "clipboard",
         true},
        {"an unknown id with a bad field", [] {}, "l-nobody", "Password", "No such login.", false},
        {"a known id with a bad field", [] {}, "l-mail", "Password", "unknown field", false},
        {"a login without a two-factor key", [] {}, "l-mail", "totp", "No two-factor secret saved.", false},
        {"the Safe closed", [&] { close_safe(*core_); }, "l-mail", "password", "The Safe is locked.", false},
        {"the session locked", [&] { core_->unlock.unlocked = false; }, "l-mail", "password", "locked",
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The "no clipboard" and "the put fails" cases change shared fakes, so the clipboard and
        // its put behaviour are restored before every case.
        core_->safe.clipboard.set(fakes_.clipboard);
        clipboard().fail_puts(std::nullopt);
        c.arrange();
        const std::size_t puts_before = clipboard().puts();
        const auto answer = copy(c.field, c.id);
        ASSERT_FALSE(answer);
        EXPECT_EQ(answer.error(), c.error);
        EXPECT_EQ(clipboard().puts(), puts_before + (c.tried_to_put ? 1 : 0));
        EXPECT_EQ(clipboard().text(), std::string(kUsername));
        EXPECT_EQ(last_copy(), kept);
        EXPECT_EQ(core_->safe.copy_counter.load(), 1u);
    }
    // Only the successful copy and the one failing put reached the clipboard.
    EXPECT_EQ(clipboard().puts(), puts + 1);
    // The wait lets the first copy's clear thread reach its sleep. The exact count then shows that
    // no refused copy started a thread of its own.
    ASSERT_TRUE(testing::eventually([&] { return clear_threads() >= 1; }));
    EXPECT_EQ(clear_threads(), 1u);
}

// A missing id, a missing field, a numeric id and a null field are each refused, and no put is
// made for any of them.
TEST_F(SafeClipboardTest, MissingOrMistypedArgumentsAreRefusedBeforeAnyCopy) {
    const Json cases[] = {
        Json{{"id", "l-mail"}},
        Json{{"field", "password"}},
        Json{{"id", 7}, {"field", "password"}},
        Json{{"id", "l-mail"}, {"field", nullptr}},
    };
    for (const auto& args : cases) {
        const auto answer = call("safe_login_copy", args);
        EXPECT_FALSE(answer) << args.dump();
    }
    EXPECT_EQ(clipboard().puts(), 0u);
}

}  // namespace
}  // namespace kelvaris::safe
