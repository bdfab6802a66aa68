// The dispatcher on a table of its own: one row for each shape a command can take, under names
// that belong to no feature, so that the program's table can change without touching this test.
// The program's own rows are checked in tests/app/command_table_test.cpp.
#include "commands/dispatcher.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <future>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/access.hpp"
#include "core/meta.hpp"
#include "support/fake_core.hpp"
#include "support/fake_shell.hpp"

namespace kelvaris::commands {
namespace {

// A record argument: a command whose parameter is a record decodes it with a decoder of its own.
struct Span {
    // Both bounds are 32-bit unsigned; the decoder below refuses a span whose from exceeds to, so
    // to - from in record_arg's body cannot wrap.
    std::uint32_t from = 0;
    std::uint32_t to = 0;
};

}  // namespace

// The specialisation sits in kelvaris::commands, outside the anonymous namespace, because a
// template must be specialised in the namespace that encloses it; immediate<Span> then finds it.
template <>
struct ArgDecoder<Span> {
    // A missing bound is read as null through value(key, Json()), and the uint32 decoder refuses
    // null. So a missing bound and a mistyped bound both give "expected a span". The order is
    // checked last: {from 3, to 1} decodes both bounds and only then fails with the span message.
    static Expected<Span, std::string> decode(const Json& value) {
        if (!value.is_object()) return unexpected(std::string("expected a span"));
        auto from = ArgDecoder<std::uint32_t>::decode(value.value("from", Json()));
        auto to = ArgDecoder<std::uint32_t>::decode(value.value("to", Json()));
        if (!from || !to) return unexpected(std::string("expected a span"));
        if (*from > *to) return unexpected(std::string("the span ends before it starts"));
        return Span{*from, *to};
    }
};

namespace {

using testing::invoke;

// One row per shape the dispatcher supports.
class DispatcherTest : public testing::TempDirTest {
  protected:
    // Builds one row per argument shape, creates the dispatcher from the rows, then makes the fake
    // core and hands it to manage before building the handler that every call goes through.
    DispatcherTest() {
        std::vector<Command> table;
        // Immediate, one text, every view.
        table.push_back(immediate<std::string>("log_text", {"msg"}, Views::all(),
                                               [](Call&, std::string) -> Reply { return Json(nullptr); }));
        // A second one-text row whose key is the lowercase "event", so a caller's "Event" counts
        // as missing and shows that keys are compared case by case.
        table.push_back(immediate<std::string>("take_event", {"event"}, Views::all(),
                                               [](Call&, std::string) -> Reply { return Json(nullptr); }));
        // Immediate, lock-screen views: sees its thread and the calling window.
        table.push_back(immediate<std::string>("describe", {"id"}, kLockScreenViews,
                                               [this](Call& call, std::string id) -> Reply {
                                                   // Records the thread and window so the immediate
                                                   // test can check that the body ran on the caller's
                                                   // thread and saw the label as given.
                                                   ran_on_ = std::this_thread::get_id();
                                                   seen_window_ = call.window;
                                                   return Json{{"id", id}};
                                               }));
        // No keys, main window only.
        table.push_back(immediate<>("no_keys", {}, Views{View::main}, [this](Call&) -> Reply {
            // Counts body runs so the view test can show that refused calls never reach a body.
            ++bodies_run_;
            return Json{{"open", false}};
        }));
        // For this 64-bit argument, negative, fractional and text values all get the same message,
        // which names the range 0 to 18446744073709551615.
        table.push_back(
            immediate<std::uint64_t>("whole_number", {"minutes"}, Views{View::main},
                                     [](Call&, std::uint64_t minutes) -> Reply { return Json(minutes); }));
        table.push_back(immediate<std::vector<std::string>>(
            "text_list", {"paths"}, Views{View::main},
            [](Call&, std::vector<std::string> paths) -> Reply { return Json(paths.size()); }));
        // Keys are decoded in order, ids then remove; when both are bad, only ids is reported.
        table.push_back(immediate<std::vector<std::string>, bool>(
            "list_and_flag", {"ids", "remove"}, Views{View::main},
            [](Call&, std::vector<std::string> ids, bool remove) -> Reply {
                // Neither value is a key text, so the braces build a two-item array [count, flag],
                // not an object.
                return Json{ids.size(), remove};
            }));
        // Answers to - from: a span of 3 to 10 gives 7.
        table.push_back(immediate<Span>("record_arg", {"span"}, Views{View::main},
                                        [](Call&, Span span) -> Reply { return Json(span.to - span.from); }));
        // Refuses unless the program is set up and unlocked.
        table.push_back(immediate<>("unlocked_only", {}, Views{View::main}, [](Call& call) -> Reply {
            // The refusal text comes from require_unlocked unchanged; the lock test shows it is
            // "locked" both before setup and while locked.
            if (auto unlocked = core::require_unlocked(*call.core); !unlocked)
                return unexpected(unlocked.error());
            return Json::array();
        }));
        // The thrown message never reaches the caller; the dispatcher answers with its fixed
        // failure text.
        table.push_back(immediate<>("throwing_immediate", {}, Views{View::main},
                                    [](Call&) -> Reply { throw std::runtime_error("a fault in the body"); }));
        // A task with an optional argument and a secret one.
        table.push_back(task<std::optional<std::string>, crypto::SecretString>(
            "optional_and_secret", {"kitPath", "recoveryKey"}, Views{View::main},
            [](Call, std::optional<std::string> kit, crypto::SecretString key) -> asio::awaitable<Reply> {
                // A kitPath that is absent or null arrives as nullopt and is echoed as null. Only
                // the secret's length is echoed, so "ABCD" gives 4 and the key itself stays out of
                // the reply.
                co_return Json{{"kit", kit ? Json(*kit) : Json(nullptr)}, {"keyLength", key.size()}};
            }));
        // A task for the lock-screen views that waits on the blocking pool.
        table.push_back(task<std::string, crypto::SecretString>(
            "gated_task", {"id", "pin"}, kLockScreenViews,
            [this](Call call, std::string id, crypto::SecretString) -> asio::awaitable<Reply> {
                // Waits on the blocking pool until the test lets it go.
                auto wait = [gate = gate_] { gate.wait(); };
                // The lambda holds its own copy of the shared_future. The body waits on the
                // blocking pool until release() is called, so the task cannot answer before the
                // test lets it.
                co_await call.core->services.runtime->blocking(wait);
                // ok is true only for ch-1, the id the task test sends.
                co_return Json{{"ok", id == "ch-1"}};
            }));
        // The throw happens inside the running task, and the task must still answer with the fixed
        // failure.
        table.push_back(task<>("throwing_task", {}, Views{View::main}, [](Call) -> asio::awaitable<Reply> {
            throw std::runtime_error("a fault in the body");
            // This line is never reached, but it makes the lambda a coroutine, so the throw
            // happens when the task runs and not when the lambda is called.
            co_return Json(nullptr);
        }));
        // The copy is taken before the move so the unmanaged-state test can build fresh
        // dispatchers from the same rows.
        table_ = table;
        dispatcher_ = std::make_shared<Dispatcher>(fakes_.runtime, std::move(table));
        // manage gives the dispatcher the core that bodies see as call.core; without it every call
        // is refused, as the last test shows.
        core_ = testing::make_fake_core(fakes_, dir_);
        dispatcher_->manage(core_);
        handler_ = make_invoke_handler(dispatcher_);
    }

    // accepted is false only for an unknown name. View refusals, bad task arguments and throwing
    // bodies are still accepted and answer with an error.
    shell::Resolver::Answer call(std::string command, Json args, std::string window = "main",
                                 bool* accepted = nullptr) {
        return invoke(handler_, std::move(command), std::move(args), std::move(window), accepted);
    }

    testing::FakeServices fakes_;
    std::vector<Command> table_;
    std::shared_ptr<core::Core> core_;
    std::shared_ptr<Dispatcher> dispatcher_;
    shell::InvokeHandler handler_;
    std::thread::id ran_on_;
    std::string seen_window_;
    int bodies_run_ = 0;
    // Lets a waiting gated_task body go on; released at the latest when the test ends.
    std::promise<void> release_;
    // gate_ is declared after release_, so member initialisation order ensures the promise exists
    // before get_future is called on it.
    std::shared_future<void> gate_ = release_.get_future().share();
    bool released_ = false;
    void release() {
        // exchange lets release run once only, because both a test and the destructor may call it
        // and a second set_value on a promise throws.
        if (!std::exchange(released_, true)) release_.set_value();
    }
    // Releasing here lets a gated_task body still waiting on the blocking pool finish when a test
    // ends without calling release().
    ~DispatcherTest() override { release(); }
};

// Only the exact name is found. Case changes, spaces, prefixes, longer names, a hyphen for the
// underscore and the empty name all leave accepted false and get "Command <name> not found" with a
// capital C.
TEST_F(DispatcherTest, OnlyAnExactWholeNameFindsACommand) {
    struct Case {
        const char* name;
        bool found;
    };
    const Case cases[] = {{"log_text", true},   {"Log_text", false},  {"LOG_TEXT", false},
                          {"log_text ", false}, {" log_text", false}, {"log_tex", false},
                          {"log_texts", false}, {"", false},          {"log-text", false},
                          {"not_built", false}};
    for (const Case& c : cases) {
        bool accepted = false;
        auto answer = call(c.name, {{"msg", "x"}}, "main", &accepted);
        EXPECT_EQ(accepted, c.found) << '"' << c.name << '"';
        if (c.found) {
            ASSERT_TRUE(answer) << c.name;
            EXPECT_EQ(*answer, nullptr);
        } else {
            EXPECT_EQ(answer.error(), "Command " + std::string(c.name) + " not found");
        }
    }
}

// Every case fails while decoding arguments. A missing key, and args that are not an object (null,
// a plain text), report the required key. A present but mistyped value reports "invalid args" with
// the decoder's own reason.
TEST_F(DispatcherTest, ArgumentsAreCheckedBeforeTheBodyRuns) {
    struct Case {
        const char* command;
        Json args;
        const char* rejection;
    };
    const Case cases[] = {
        {"log_text", Json::object(), "command log_text missing required key msg"},
        {"log_text", nullptr, "command log_text missing required key msg"},
        {"log_text", "msg", "command log_text missing required key msg"},
        {"take_event", {{"Event", "resume"}}, "command take_event missing required key event"},
        {"log_text", {{"msg", 5}}, "invalid args `msg` for command `log_text`: expected text"},
        {"log_text", {{"msg", nullptr}}, "invalid args `msg` for command `log_text`: expected text"},
        {"whole_number",
         {{"minutes", -1}},
         "invalid args `minutes` for command `whole_number`: expected a whole number from 0 to "
         "18446744073709551615"},
        {"whole_number",
         {{"minutes", 1.5}},
         "invalid args `minutes` for command `whole_number`: expected a whole number from 0 to "
         "18446744073709551615"},
        {"whole_number",
         {{"minutes", "15"}},
         "invalid args `minutes` for command `whole_number`: expected a whole number from 0 to "
         "18446744073709551615"},
        {"text_list",
         {{"paths", "/home/a"}},
         "invalid args `paths` for command `text_list`: expected a list"},
        {"text_list",
         {{"paths", {"/a", 3}}},
         "invalid args `paths` for command `text_list`: item 1: expected text"},
        {"list_and_flag",
         {{"ids", {"f-1"}}, {"remove", "yes"}},
         "invalid args `remove` for command `list_and_flag`: expected true or false"},
        // The first argument that fails decides.
        {"list_and_flag",
         {{"ids", 5}, {"remove", "yes"}},
         "invalid args `ids` for command `list_and_flag`: expected a list"},
        {"list_and_flag", {{"remove", true}}, "command list_and_flag missing required key ids"},
        // A record's decoder gives its own reason.
        {"record_arg", {{"span", 5}}, "invalid args `span` for command `record_arg`: expected a span"},
        {"record_arg",
         {{"span", {{"from", 1u}}}},
         "invalid args `span` for command `record_arg`: expected a span"},
        {"record_arg",
         {{"span", {{"from", 3u}, {"to", 1u}}}},
         "invalid args `span` for command `record_arg`: the span ends before it starts"},
        {"record_arg", Json::object(), "command record_arg missing required key span"},
        // An optional argument may be missing or null, but not of another type.
        {"optional_and_secret",
         {{"kitPath", 7}, {"recoveryKey", "ABCD"}},
         "invalid args `kitPath` for command `optional_and_secret`: expected text"},
        {"optional_and_secret",
         {{"kitPath", nullptr}},
         "command optional_and_secret missing required key recoveryKey"},
    };
    for (const Case& c : cases) {
        auto answer = call(c.command, c.args);
        ASSERT_FALSE(answer) << c.command << ' ' << c.args.dump();
        EXPECT_EQ(answer.error(), c.rejection);
    }
}

TEST_F(DispatcherTest, ARecordArgumentReachesTheBodyDecoded) {
    auto answer = call("record_arg", {{"span", {{"from", 3u}, {"to", 10u}}}});
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(*answer, 7);
}

// Unlisted keys such as level are ignored. kit_path does not fill kitPath, so kit comes back null.
TEST_F(DispatcherTest, ExtraKeysAreIgnoredAndKeysAreMatchedExactly) {
    auto answer = call("log_text", {{"msg", "hello"}, {"level", "info"}});
    ASSERT_TRUE(answer);
    EXPECT_EQ(*answer, nullptr);

    // A snake_case spelling does not fill kitPath, which is optional.
    answer = call("optional_and_secret", {{"kit_path", "/tmp/kit.txt"}, {"recoveryKey", "ABCD"}});
    ASSERT_TRUE(answer);
    EXPECT_EQ(*answer, (Json{{"kit", nullptr}, {"keyLength", 4}}));
    answer = call("optional_and_secret", {{"kitPath", "/tmp/kit.txt"}, {"recoveryKey", "ABCD"}});
    EXPECT_EQ(*answer, (Json{{"kit", "/tmp/kit.txt"}, {"keyLength", 4}}));
    answer = call("optional_and_secret", {{"kitPath", nullptr}, {"recoveryKey", "ABCD"}});
    EXPECT_EQ(*answer, (Json{{"kit", nullptr}, {"keyLength", 4}}));
}

// null, an empty object, and an object holding only unknown keys all reach a body that takes no
// keys.
TEST_F(DispatcherTest, ACommandWithoutKeysWorksWithAnEmptyOrAbsentObject) {
    for (const Json& args : {Json(nullptr), Json::object(), Json{{"unused", 1}}}) {
        auto answer = call("no_keys", args);
        ASSERT_TRUE(answer) << args.dump();
        EXPECT_EQ(*answer, (Json{{"open", false}}));
    }
}

// Calling invoke_handler directly lets the test read the resolver's answer as soon as the call
// returns, which shows an immediate command resolves synchronously.
TEST_F(DispatcherTest, AnImmediateCommandAnswersOnTheCallingThreadBeforeReturning) {
    std::optional<shell::Resolver::Answer> answer;
    shell::InvokeRequest request{"describe",
                                 {{"id", "ch-7"}},
                                 "applock-quit",
                                 shell::Resolver([&](shell::Resolver::Answer a) { answer = std::move(a); })};
    EXPECT_TRUE(dispatcher_->invoke_handler(request));
    ASSERT_TRUE(answer);
    // The optional holds an Answer, and the Answer holds the Json reply, hence the double
    // dereference.
    EXPECT_EQ(**answer, (Json{{"id", "ch-7"}}));
    EXPECT_EQ(ran_on_, std::this_thread::get_id());
    EXPECT_EQ(seen_window_, "applock-quit");
    // The argument texts are wiped once decoded.
    EXPECT_EQ(request.args["id"].get<std::string>(), std::string(4, '\0'));
}

TEST_F(DispatcherTest, ATaskReturnsAtOnceAndAnswersWhenItEnds) {
    // The promise is shared, so the resolver's copy keeps it alive for as long as the task runs.
    auto answered = std::make_shared<std::promise<shell::Resolver::Answer>>();
    auto answer = answered->get_future();
    shell::InvokeRequest request{
        "gated_task",
        {{"id", "ch-1"}, {"pin", "123456"}},
        "cover-1-0",
        shell::Resolver([answered](shell::Resolver::Answer a) { answered->set_value(std::move(a)); })};
    EXPECT_TRUE(dispatcher_->invoke_handler(request));
    // A zero wait times out because the body is still held by the gate.
    EXPECT_EQ(answer.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
    release();
    ASSERT_EQ(answer.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_EQ(*answer.get(), (Json{{"ok", true}}));
}

// The task row is found, so the call is accepted; its bad or missing arguments then come back as a
// rejection.
TEST_F(DispatcherTest, ATaskWithBadArgumentsIsAcceptedThenRejected) {
    bool accepted = false;
    auto answer = call("gated_task", {{"id", "ch-1"}, {"pin", 123456}}, "main", &accepted);
    EXPECT_TRUE(accepted);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), "invalid args `pin` for command `gated_task`: expected text");
    answer = call("gated_task", {{"id", "ch-1"}}, "main", &accepted);
    EXPECT_TRUE(accepted);
    EXPECT_EQ(answer.error(), "command gated_task missing required key pin");
}

// Whatever a body throws, immediate or task, the caller gets only "the command failed
// unexpectedly", and the call still counts as accepted.
TEST_F(DispatcherTest, ABodyThatThrowsAnswersWithTheFixedFailure) {
    for (const char* command : {"throwing_immediate", "throwing_task"}) {
        bool accepted = false;
        auto answer = call(command, nullptr, "main", &accepted);
        EXPECT_TRUE(accepted) << command;
        ASSERT_FALSE(answer) << command;
        EXPECT_EQ(answer.error(), "the command failed unexpectedly") << command;
    }
}

TEST_F(DispatcherTest, RequireUnlockedRefusesBeforeSetupAndWhileLocked) {
    core_->unlock.unlocked = true;  // not enough before setup
    EXPECT_EQ(call("unlocked_only", nullptr).error(), "locked");

    // Once setup meta is set, the lock flag alone decides: false is refused, and true lets the
    // body answer an empty array.
    core_->setup.setup_meta.set(core::Meta{1, 1, std::nullopt, 0});
    core_->unlock.unlocked = false;
    EXPECT_EQ(call("unlocked_only", nullptr).error(), "locked");

    core_->unlock.unlocked = true;
    auto answer = call("unlocked_only", nullptr);
    ASSERT_TRUE(answer);
    EXPECT_EQ(*answer, Json::array());
}

// Each refused window has a view that the command's set lacks, or no view at all (devtools, the
// empty label). The call is still accepted, and the error names both the command and the window.
TEST_F(DispatcherTest, AWindowMayCallOnlyWhatItsViewUses) {
    struct Case {
        const char* window;
        const char* command;
        Json args;
    };
    const Case refused[] = {
        {"cover-1-0", "no_keys", nullptr},
        {"applock-app-00000000000000aa", "list_and_flag", {{"ids", {"f-1"}}, {"remove", true}}},
        {"sentinel", "gated_task", {{"id", "ch-1"}, {"pin", "1"}}},
        {"update", "text_list", {{"paths", {"/a"}}}},
        {"devtools", "log_text", {{"msg", "x"}}},
        {"", "no_keys", nullptr},
    };
    for (const Case& c : refused) {
        bool accepted = false;
        auto answer = call(c.command, c.args, c.window, &accepted);
        EXPECT_TRUE(accepted) << c.window << ' ' << c.command;
        ASSERT_FALSE(answer);
        EXPECT_EQ(answer.error(), "command " + std::string(c.command) + " is not allowed from window " +
                                      std::string(c.window));
    }
    // Zero shows the view check comes before the body; no_keys was refused twice above.
    EXPECT_EQ(bodies_run_, 0);
    // A refused call's texts are wiped too: a secret may be among them.
    shell::InvokeRequest request{"gated_task",
                                 {{"id", "ch-1"}, {"pin", "2468"}},
                                 "sentinel",
                                 shell::Resolver([](shell::Resolver::Answer) {})};
    EXPECT_TRUE(dispatcher_->invoke_handler(request));
    // "2468" is four characters, so once wiped the pin keeps its length and holds four NUL
    // characters.
    EXPECT_EQ(request.args["pin"].get<std::string>(), std::string(4, '\0'));

    // main is in no_keys's views, and cover-2-1 is a cover window, which Views::all() admits for
    // log_text.
    EXPECT_TRUE(call("no_keys", nullptr, "main"));
    EXPECT_EQ(bodies_run_, 1);
    EXPECT_TRUE(call("log_text", {{"msg", "x"}}, "cover-2-1"));
}

// The unmanaged-state check comes before argument decoding: gated_task is refused for state even
// though msg is not one of its keys.
TEST_F(DispatcherTest, WithoutManagedStateEveryCommandIsRejected) {
    // bare is never managed; it is used only to look up rows and their kinds through find.
    Dispatcher bare(fakes_.runtime, table_);
    for (const char* command : {"log_text", "gated_task"}) {
        auto answer = invoke(make_invoke_handler(std::make_shared<Dispatcher>(fakes_.runtime, table_)),
                             command, {{"msg", "x"}});
        ASSERT_FALSE(answer) << command;
        EXPECT_EQ(answer.error(), "state not managed for command " + std::string(command));
    }
    ASSERT_NE(bare.find("take_event"), nullptr);
    EXPECT_EQ(bare.find("take_event")->kind, Kind::immediate);
    ASSERT_NE(bare.find("gated_task"), nullptr);
    EXPECT_EQ(bare.find("gated_task")->kind, Kind::task);
}

}  // namespace
}  // namespace kelvaris::commands
