// The login commands and the password generator through the dispatcher on an open Safe: what a
// save stores, its limits and two-factor keys, what get, reveal and the codes give, deleting,
// and the refusals that change nothing.
#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <optional>
#include <regex>
#include <string>
#include <system_error>
#include <vector>

#include "open_safe_fixture.hpp"
#include "shell/page_protocol.hpp"
#include "support/disk_hook.hpp"

namespace kelvaris::safe {
namespace {

namespace fs = std::filesystem;
using commands::Json;

// RFC 6238's SHA-1 seed "12345678901234567890" in Base32, as a link for 8-digit codes.
constexpr std::string_view kRfcKey = "GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ";
// The same key as a link asking for 8 digits every 30 seconds. The clock test's expected codes
// come from this.
constexpr std::string_view kRfcLink =
    "otpauth://totp/Site:me?secret=GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ&digits=8&period=30";
constexpr std::string_view kShortKey = "MFRGG===";  // "abc": too short for codes

// Repeats the piece n times. times("é", 201) is 201 characters but 402 UTF-8 bytes, which is what
// the length-limit tests rely on.
std::string times(std::string_view piece, std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += piece;
    return out;
}

// Every field is fixed except the id and the optional two-factor key, with an updated stamp of 1,
// so expected indexes can be rebuilt exactly.
core::Login saved_login(std::string id, std::optional<std::string_view> key) {
    core::Login login;
    login.id = std::move(id);
    login.title = "Mail";
    login.url = "https://mail.test/";
    login.username = crypto::SecretString(std::string_view("me"));
    login.password = crypto::SecretString(std::string_view("old secret"));
    login.notes = crypto::SecretString(std::string_view("notes"));
    if (key) login.totp_secret = crypto::SecretString(*key);
    login.updated = 1;
    return login;
}

// A login record with no id and no password. Saving it without an id creates a new login.
Json input(std::string title = "Mail") {
    return {
        {"title", std::move(title)}, {"url", "https://mail.test/"}, {"username", "me"}, {"notes", "notes"}};
}

class SafeLoginCommandsTest : public OpenSafeTest {
  protected:
    // The first login carries a key and the second none. Each call builds a fresh copy, so tests
    // can compare against it after changes.
    static core::Index two_logins() {
        core::Index index;
        index.logins.push_back(saved_login("l-0000000000000001", kRfcKey));
        index.logins.push_back(saved_login("l-0000000000000002", std::nullopt));
        return index;
    }
    shell::Resolver::Answer save(Json login) {
        return call("safe_login_save", {{"login", std::move(login)}});
    }
    // Moves the fake clock that both the updated stamp and the codes read.
    void set_now_ms(std::uint64_t ms) { fakes_.clock->set_now_ms(ms); }
};

TEST_F(SafeLoginCommandsTest, CommandsRefuseWithoutAnUnlockedSessionOrAnOpenSafe) {
    const std::string id = "l-0000000000000001";
    Json existing = input();
    existing["id"] = id;
    const struct {
        std::string command;
        Json args;
    } calls[] = {
        {"safe_login_get", {{"id", id}}},           {"safe_login_save", {{"login", input()}}},
        {"safe_login_save", {{"login", existing}}}, {"safe_login_delete", {{"id", id}}},
        {"safe_login_reveal", {{"id", id}}},        {"safe_login_totp", {{"id", id}}},
    };
    const struct {
        const char* name;
        std::function<void()> arrange;
        std::string error;
    } states[] = {
        {"app locked", [this] { core_->unlock.unlocked = false; }, "locked"},
        {"setup not finished", [this] { core_->setup.setup_meta.set(std::nullopt); }, "locked"},
        {"Safe locked", [this] { lock_safe(); }, "The Safe is locked."},
    };
    for (const auto& state : states) {
        for (const auto& c : calls) {
            SCOPED_TRACE(std::string(state.name) + ": " + c.command);
            // Each state and command pair starts from a fresh fixture, because the arrange step
            // changes state that the next pair must not inherit.
            SetUp();
            open(two_logins());
            state.arrange();
            const auto answer = call(c.command, c.args);
            ASSERT_FALSE(answer);
            EXPECT_EQ(answer.error(), state.error);
            // A refusal must write nothing, leave no index backup and announce nothing.
            EXPECT_EQ(on_disk(), two_logins());
            EXPECT_FALSE(fs::exists(folder() / kIndexBackupFile));
            EXPECT_TRUE(events().empty());
        }
    }
}

TEST_F(SafeLoginCommandsTest, ANewLoginIsStoredTrimmedAtTheEndAndItsSecretsStayOutOfTheView) {
    open(two_logins());
    set_now_ms(1'765'000'000'123);
    // The leading spaces and trailing non-breaking space are trimmed from the title. The username
    // and notes below keep their blanks, and a blank two-factor key stores no key.
    Json login = input("  Bank \u00a0");
    login["url"] = " https://bank.test/ ";
    login["username"] = " me ";
    login["notes"] = " line\n";
    login["totpSecret"] = "  ";
    // An unknown field in the record is ignored rather than refused.
    login["somethingElse"] = 5;
    const auto saved = save(login);
    ASSERT_TRUE(saved) << saved.error();
    const std::string id = saved->get<std::string>();
    EXPECT_TRUE(std::regex_match(id, std::regex("l-[0-9a-f]{16}"))) << id;

    core::Index expected = two_logins();
    // The new login is appended after the existing ones.
    core::Login& made = expected.logins.emplace_back();
    made.id = id;
    made.title = "Bank";
    made.url = "https://bank.test/";
    made.username = crypto::SecretString(std::string_view(" me "));
    made.notes = crypto::SecretString(std::string_view(" line\n"));
    made.updated = 1'765'000'000'123;
    EXPECT_EQ(in_memory(), expected);
    EXPECT_EQ(on_disk(), expected);
    EXPECT_EQ(events(), std::vector<std::string>{"safe://changed"});

    const auto view = call("safe_login_get", {{"id", id}});
    ASSERT_TRUE(view) << view.error();
    // The view leaves out the password and key. unusableTotp is null because no key was stored.
    EXPECT_EQ(*view, (Json{{"id", id},
                           {"title", "Bank"},
                           {"url", "https://bank.test/"},
                           {"username", " me "},
                           {"notes", " line\n"},
                           {"hasTotp", false},
                           {"unusableTotp", nullptr},
                           {"updated", 1'765'000'000'123}}));
    const auto password = call("safe_login_reveal", {{"id", id}});
    ASSERT_TRUE(password) << password.error();
    // A login saved without a password reveals an empty string.
    EXPECT_EQ(*password, "");
    // Only the save's event is there; get and reveal add none.
    EXPECT_EQ(events().size(), 1u) << "reading sends nothing";
}

TEST_F(SafeLoginCommandsTest, SavingAnExistingLoginReplacesOnlyWhatWasGiven) {
    const std::string id = "l-0000000000000001";
    const struct {
        const char* name;
        // A null password means "keep the stored one"; an empty string replaces it with nothing.
        Json password;  // null: not given
        Json key;       // null: not given
        std::string stored_password;
        std::optional<std::string> stored_key;
    } cases[] = {
        {"nothing given", nullptr, nullptr, "old secret", std::string(kRfcKey)},
        {"empty password", "", nullptr, "", std::string(kRfcKey)},
        {"new password", " new ", nullptr, " new ", std::string(kRfcKey)},
        {"key removed", nullptr, "", "old secret", std::nullopt},
        {"key of blanks", nullptr, " \t ", "old secret", std::nullopt},
        {"key pasted with a line break", nullptr, std::string(kRfcLink) + "\r\n", "old secret",
         std::string(kRfcLink)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        open(two_logins());
        set_now_ms(1'765'000'000'000);
        Json login = input("Mail 2");
        login["id"] = id;
        login["password"] = c.password;
        // The key field is left out entirely when not given, while the password is always sent, as
        // null when not given.
        if (!c.key.is_null()) login["totpSecret"] = c.key;
        const auto saved = save(login);
        ASSERT_TRUE(saved) << saved.error();
        EXPECT_EQ(*saved, id);

        core::Index expected = two_logins();
        core::Login& changed = expected.logins[0];
        changed.title = "Mail 2";
        changed.password = crypto::SecretString(std::string_view(c.stored_password));
        // The expected key is cleared and then set only when the case keeps one, mirroring removal
        // by a blank key. A pasted link keeps its text but loses the trailing CRLF.
        changed.totp_secret.reset();
        if (c.stored_key) changed.totp_secret = crypto::SecretString(std::string_view(*c.stored_key));
        changed.updated = 1'765'000'000'000;
        EXPECT_EQ(in_memory(), expected);
        EXPECT_EQ(on_disk(), expected);
    }
}

TEST_F(SafeLoginCommandsTest, ARefusedSaveChangesNothing) {
    const std::string id = "l-0000000000000001";
    const auto with = [](Json login, const char* key, Json value) {
        login[key] = std::move(value);
        return login;
    };
    // Limits are written with thousands separators ("2,000"), and the count given is the field's
    // character count.
    const auto limit = [](const char* label, const char* most, const char* has) {
        return std::string(label) + " can be at most " + most + " characters; this one has " + has +
               ". Shorten it, then save.";
    };
    const struct {
        const char* name;
        Json login;
        std::string error;
    } cases[] = {
        {"blank title", input(" \u3000\t"), "Give it a name."},
        {"title of 201 characters", input(times("é", 201)), limit("The name", "200", "201")},
        {"title of 201 characters with blanks", input(" " + times("日", 201) + " "),
         limit("The name", "200", "201")},
        {"website", with(input(), "url", times("w", 2001)), limit("The website", "2,000", "2,001")},
        {"user name", with(input(), "username", times("ü", 501)), limit("The user name", "500", "501")},
        {"password", with(input(), "password", times("p", 4097)), limit("The password", "4,096", "4,097")},
        {"notes", with(input(), "notes", times("n", 20001)), limit("The notes", "20,000", "20,001")},
        {"title and notes", with(input(times("t", 300)), "notes", times("n", 30000)),
         limit("The name", "200", "300")},
        {"unknown login", with(input(), "id", "l-ffffffffffffffff"), "No such login."},
        {"unknown login with a blank key", with(with(input(), "id", "l-ffffffffffffffff"), "totpSecret", ""),
         "No such login."},
    };
    // The Safe is opened once, and every refusal in this test must leave it the same. That is
    // checked after the loops.
    open(two_logins());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto answer = save(c.login);
        ASSERT_FALSE(answer);
        EXPECT_EQ(answer.error(), c.error);
    }
    // A key that gives no codes is refused with the reader's reason, for a new and a saved login.
    for (const std::string& existing : {std::string(), id}) {
        Json login = with(input(), "totpSecret", kShortKey);
        if (!existing.empty()) login["id"] = existing;
        const auto answer = save(login);
        ASSERT_FALSE(answer);
        EXPECT_FALSE(answer.error().empty());
    }
    EXPECT_EQ(in_memory(), two_logins());
    EXPECT_EQ(on_disk(), two_logins());
    EXPECT_FALSE(fs::exists(folder() / kIndexBackupFile));
    EXPECT_TRUE(events().empty());
}

TEST_F(SafeLoginCommandsTest, TheLongestFieldsAreAccepted) {
    open(two_logins());
    Json login = input(" " + times("é", 200) + " ");
    login["url"] = times("w", 2000);
    login["username"] = times("ü", 500);
    // 4,096 emoji are accepted at a limit of 4,096. Each counts as one character even though it
    // takes four UTF-8 bytes or two UTF-16 units.
    login["password"] = times("😀", 4096);
    login["notes"] = times("n", 20000);
    const auto saved = save(login);
    ASSERT_TRUE(saved) << saved.error();
    // Only the surrounding spaces are trimmed, leaving exactly 200 characters.
    EXPECT_EQ(on_disk().logins.back().title, times("é", 200));
}

TEST_F(SafeLoginCommandsTest, AMalformedLoginRecordIsRefusedByTheDecoder) {
    open(two_logins());
    Json missing = input();
    missing.erase("notes");
    const struct {
        Json args;
        std::string names;  // what the refusal must name
    } cases[] = {
        {Json::object(), "login"},
        {{{"login", "Mail"}}, "login"},
        {{{"login", missing}}, "notes"},
        {{{"login",
           [] {
               Json j = input();
               j["title"] = 5;
               return j;
           }()}},
         "title"},
        {{{"login",
           [] {
               Json j = input();
               j["username"] = nullptr;
               return j;
           }()}},
         "username"},
        {{{"login",
           [] {
               Json j = input();
               j["password"] = 12;
               return j;
           }()}},
         "password"},
        {{{"login",
           [] {
               Json j = input();
               j["totpSecret"] = true;
               return j;
           }()}},
         "totpSecret"},
        {{{"login",
           [] {
               Json j = input();
               j["id"] = Json::array();
               return j;
           }()}},
         "id"},
    };
    // Type and shape errors come from the decoder. Each must name the command and the offending
    // field and must change nothing.
    for (const auto& c : cases) {
        const auto answer = call("safe_login_save", c.args);
        ASSERT_FALSE(answer) << c.args.dump();
        EXPECT_NE(answer.error().find("safe_login_save"), std::string::npos) << answer.error();
        EXPECT_NE(answer.error().find(c.names), std::string::npos) << answer.error();
    }
    EXPECT_EQ(on_disk(), two_logins());
    EXPECT_TRUE(events().empty());
}

TEST_F(SafeLoginCommandsTest, ALoginRecordWithAKeyTwiceNeverReachesTheCommand) {
    const std::string message =
        R"({"key":"k","cmd":"safe_login_save","args":{"login":{"title":"Mail","url":"","username":"",)"
        R"("notes":"","password":"a","password":"b"}}})";
    // A duplicate key is caught while the bridge message is read, so the command is never
    // dispatched.
    const auto read = shell::read_bridge_message(message, "k");
    ASSERT_FALSE(read);
    EXPECT_NE(read.error().find("duplicate key \"password\""), std::string::npos) << read.error();
}

TEST_F(SafeLoginCommandsTest, GetTellsWhetherTheSavedKeyGivesCodes) {
    core::Index index = two_logins();
    index.logins.push_back(saved_login("l-0000000000000003", kShortKey));
    // A key of blanks counts as no key, not as an unusable one.
    index.logins.push_back(saved_login("l-0000000000000004", "   "));
    open(index);
    const struct {
        std::string id;
        bool has_totp;
        bool unusable;
    } cases[] = {
        {"l-0000000000000001", true, false},
        {"l-0000000000000002", false, false},
        {"l-0000000000000003", false, true},
        {"l-0000000000000004", false, false},
    };
    for (const auto& c : cases) {
        const auto view = call("safe_login_get", {{"id", c.id}});
        ASSERT_TRUE(view) << view.error();
        EXPECT_EQ(view->at("hasTotp"), c.has_totp) << c.id;
        // For a key that gives no codes, the view shows the stored value and, as its reason, the
        // same text the code command gives as its error.
        if (c.unusable) {
            EXPECT_EQ(view->at("unusableTotp").at("value"), kShortKey);
            const auto code = call("safe_login_totp", {{"id", c.id}});
            ASSERT_FALSE(code);
            EXPECT_EQ(view->at("unusableTotp").at("why"), code.error());
        } else {
            EXPECT_EQ(view->at("unusableTotp"), nullptr) << c.id;
        }
        EXPECT_FALSE(view->contains("password"));
        EXPECT_FALSE(view->contains("totpSecret"));
    }
    const auto list = call("safe_list", {{"query", ""}});
    ASSERT_TRUE(list) << list.error();
    std::vector<bool> listed;
    for (const auto& login : list->at("logins")) listed.push_back(login.at("hasTotp").get<bool>());
    // The list's hasTotp agrees with get for each login, in index order.
    EXPECT_EQ(listed, (std::vector<bool>{true, false, false, false}));
}

TEST_F(SafeLoginCommandsTest, CodesFollowTheClockAndCountDownToTheNextStep) {
    core::Index index;
    index.logins.push_back(saved_login("l-rfc", kRfcLink));
    index.logins.push_back(saved_login("l-none", std::nullopt));
    open(index);
    const struct {
        std::uint64_t now_ms;
        const char* code;
        std::uint64_t seconds_left;
    } cases[] = {
        {59'000, "94287082", 1},
        {59'999, "94287082", 1},
        {60'000, "37359152", 30},
        {1'111'111'109'000, "07081804", 1},
    };
    for (const auto& c : cases) {
        set_now_ms(c.now_ms);
        const auto code = call("safe_login_totp", {{"id", "l-rfc"}});
        ASSERT_TRUE(code) << code.error();
        EXPECT_EQ(*code, (Json{{"code", c.code}, {"secondsLeft", c.seconds_left}, {"period", 30}}))
            << c.now_ms;
    }
    // A login with no key is refused with its own message, separate from an unknown id.
    const auto none = call("safe_login_totp", {{"id", "l-none"}});
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error(), "No two-factor secret saved.");
    // An unknown id gives the same error from all three read commands.
    for (const char* command : {"safe_login_totp", "safe_login_get", "safe_login_reveal"}) {
        const auto answer = call(command, {{"id", "l-nothing"}});
        ASSERT_FALSE(answer) << command;
        EXPECT_EQ(answer.error(), "No such login.") << command;
    }
    EXPECT_TRUE(events().empty());
    EXPECT_FALSE(fs::exists(folder() / kIndexBackupFile));
}

TEST_F(SafeLoginCommandsTest, DeleteRemovesEveryLoginWithTheIdAndSavesEvenWhenNoneHasIt) {
    core::Index index = two_logins();
    // A second login with the same id is added, and one delete removes both.
    index.logins.push_back(saved_login("l-0000000000000001", std::nullopt));
    open(index);
    ASSERT_TRUE(call("safe_login_delete", {{"id", "l-0000000000000001"}}));
    core::Index expected;
    expected.logins.push_back(two_logins().logins[1]);
    EXPECT_EQ(in_memory(), expected);
    EXPECT_EQ(on_disk(), expected);
    EXPECT_EQ(events(), std::vector<std::string>{"safe://changed"});

    // The backup is removed first, so its reappearance shows that deleting an unknown id still
    // saves the index.
    fs::remove(folder() / kIndexBackupFile);
    const auto unknown = call("safe_login_delete", {{"id", "l-nothing"}});
    ASSERT_TRUE(unknown) << unknown.error();
    EXPECT_EQ(*unknown, nullptr);
    EXPECT_TRUE(fs::exists(folder() / kIndexBackupFile)) << "the index was not saved";
    // The no-op delete still sends a change event, making two in total.
    EXPECT_EQ(events().size(), 2u);
}

TEST_F(SafeLoginCommandsTest, AChangeThatCannotBeSavedStaysInMemoryAndIsNotAnnounced) {
    open(two_logins());
    {
        // Renames of the index file fail with EIO while this object is in scope.
        krvault::testing::ScopedInjection fail_write(
            {krvault::DiskStep::rename, std::string(kIndexFile), EIO, 0, 100});
        Json login = input("Renamed");
        login["id"] = "l-0000000000000002";
        const auto saved = save(login);
        ASSERT_FALSE(saved);
        // The save reports the OS's message for EIO.
        EXPECT_EQ(saved.error(), std::error_code(EIO, std::generic_category()).message());
        const auto deleted = call("safe_login_delete", {{"id", "l-0000000000000001"}});
        ASSERT_FALSE(deleted);
    }
    // Both refused commands stay applied in memory: the rename and the delete are both there,
    // though the disk still holds the original index and nothing was announced.
    ASSERT_EQ(in_memory().logins.size(), 1u);
    EXPECT_EQ(in_memory().logins[0].title, "Renamed");
    EXPECT_EQ(on_disk(), two_logins());
    EXPECT_TRUE(events().empty());
}

TEST_F(SafeLoginCommandsTest, GeneratedPasswordsNeedNoSafeAndTakeOnlyWholeLengths) {
    // The generator is called with the app locked, so it needs no unlocked Safe.
    core_->unlock.unlocked = false;
    // The pool leaves out l, I, O, 0 and 1.
    const std::string pool = "abcdefghijkmnopqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789";
    const std::string symbols = "!#$%&*+-=?@^_~";
    const struct {
        Json length;
        bool with_symbols;
        std::size_t size;
    } cases[] = {
        {0, false, 8}, {7, true, 8}, {8, false, 8}, {128, true, 128}, {129, false, 128}, {100000, true, 128},
    };
    for (const auto& c : cases) {
        const auto answer =
            call("safe_generate_password", {{"length", c.length}, {"symbols", c.with_symbols}});
        ASSERT_TRUE(answer) << answer.error();
        const std::string password = answer->get<std::string>();
        EXPECT_EQ(password.size(), c.size) << c.length;
        const std::string allowed = c.with_symbols ? pool + symbols : pool;
        EXPECT_EQ(password.find_first_not_of(allowed), std::string::npos) << password;
        // With symbols asked for, at least one symbol must appear, not just be allowed.
        if (c.with_symbols) {
            EXPECT_NE(password.find_first_of(symbols), std::string::npos) << password;
        }
    }
    // A negative, fractional or text length, a non-boolean symbols flag and a missing length are
    // each refused, with the command named.
    const Json refused[] = {
        {{"length", -1}, {"symbols", false}},
        {{"length", 12.5}, {"symbols", false}},
        {{"length", "12"}, {"symbols", false}},
        {{"length", 12}, {"symbols", "yes"}},
        {{"symbols", true}},
    };
    for (const auto& args : refused) {
        const auto answer = call("safe_generate_password", args);
        ASSERT_FALSE(answer) << args.dump();
        EXPECT_NE(answer.error().find("safe_generate_password"), std::string::npos) << answer.error();
    }
}

}  // namespace
}  // namespace kelvaris::safe
