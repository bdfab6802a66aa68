#include "commands/dispatcher.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/command_table.hpp"
#include "core/access.hpp"
#include "core/meta.hpp"
#include "support/fake_core.hpp"
#include "support/fake_shell.hpp"

namespace kelvaris::commands {
namespace {

using testing::invoke;

// The program's rows, and rows with real names but test bodies for the shapes no built
// command has yet.
class DispatcherTest : public testing::TempDirTest {
  protected:
    DispatcherTest() {
        auto table = app::command_table();
        // The rows below stand in for these names.
        std::erase_if(table, [](const Command& command) {
            return command.name == "notices_take" || command.name == "challenge_info" ||
                   command.name == "verify_pin";
        });
        table.push_back(immediate<std::string>("challenge_info", {"id"}, kLockScreenViews,
                                               [this](Call& call, std::string id) -> Reply {
                                                   ran_on_ = std::this_thread::get_id();
                                                   seen_window_ = call.window;
                                                   return Json{{"id", id}};
                                               }));
        table.push_back(immediate<>("safe_status", {}, Views{View::main}, [this](Call&) -> Reply {
            ++bodies_run_;
            return Json{{"open", false}};
        }));
        table.push_back(
            immediate<std::uint64_t>("pause", {"minutes"}, Views{View::main},
                                     [](Call&, std::uint64_t minutes) -> Reply { return Json(minutes); }));
        table.push_back(immediate<std::vector<std::string>>(
            "vault_add", {"paths"}, Views{View::main},
            [](Call&, std::vector<std::string> paths) -> Reply { return Json(paths.size()); }));
        table.push_back(immediate<std::vector<std::string>, bool>(
            "safe_export", {"ids", "remove"}, Views{View::main},
            [](Call&, std::vector<std::string> ids, bool remove) -> Reply {
                return Json{ids.size(), remove};
            }));
        table.push_back(immediate<>("notices_take", {}, Views{View::main}, [](Call& call) -> Reply {
            if (auto unlocked = core::require_unlocked(*call.core); !unlocked)
                return unexpected(unlocked.error());
            return Json::array();
        }));
        table.push_back(task<std::optional<std::string>, crypto::SecretString>(
            "restore_vault", {"kitPath", "recoveryKey"}, Views{View::main},
            [](Call, std::optional<std::string> kit, crypto::SecretString key) -> asio::awaitable<Reply> {
                co_return Json{{"kit", kit ? Json(*kit) : Json(nullptr)}, {"keyLength", key.size()}};
            }));
        table.push_back(task<std::string, crypto::SecretString>(
            "verify_pin", {"id", "pin"}, kLockScreenViews,
            [this](Call call, std::string id, crypto::SecretString) -> asio::awaitable<Reply> {
                // Waits on the blocking pool until the test lets it go.
                auto wait = [gate = gate_] { gate.wait(); };
                co_await call.core->services.runtime->blocking(wait);
                co_return Json{{"ok", id == "ch-1"}};
            }));
        dispatcher_ = std::make_shared<Dispatcher>(fakes_.runtime, std::move(table));
        core_ = testing::make_fake_core(fakes_, dir_);
        dispatcher_->manage(core_);
        handler_ = make_invoke_handler(dispatcher_);
    }

    shell::Resolver::Answer call(std::string command, Json args, std::string window = "main",
                                 bool* accepted = nullptr) {
        return invoke(handler_, std::move(command), std::move(args), std::move(window), accepted);
    }

    testing::FakeServices fakes_;
    std::shared_ptr<core::Core> core_;
    std::shared_ptr<Dispatcher> dispatcher_;
    shell::InvokeHandler handler_;
    std::thread::id ran_on_;
    std::string seen_window_;
    int bodies_run_ = 0;
    // Lets a waiting verify_pin body go on; released at the latest when the test ends.
    std::promise<void> release_;
    std::shared_future<void> gate_ = release_.get_future().share();
    bool released_ = false;
    void release() {
        if (!std::exchange(released_, true)) release_.set_value();
    }
    ~DispatcherTest() override { release(); }
};

TEST_F(DispatcherTest, OnlyAnExactWholeNameFindsACommand) {
    struct Case {
        const char* name;
        bool found;
    };
    const Case cases[] = {{"e2e_log", true},   {"E2e_log", false},   {"E2E_LOG", false},  {"e2e_log ", false},
                          {" e2e_log", false}, {"e2e_lo", false},    {"e2e_logs", false}, {"", false},
                          {"e2e-log", false},  {"vault_list", false}};  // named, but not built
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

TEST_F(DispatcherTest, ArgumentsAreCheckedBeforeTheBodyRuns) {
    struct Case {
        const char* command;
        Json args;
        const char* rejection;
    };
    const Case cases[] = {
        {"e2e_log", Json::object(), "command e2e_log missing required key msg"},
        {"e2e_log", nullptr, "command e2e_log missing required key msg"},
        {"e2e_log", "msg", "command e2e_log missing required key msg"},
        {"e2e_wake", {{"Event", "resume"}}, "command e2e_wake missing required key event"},
        {"e2e_log", {{"msg", 5}}, "invalid args `msg` for command `e2e_log`: expected text"},
        {"e2e_log", {{"msg", nullptr}}, "invalid args `msg` for command `e2e_log`: expected text"},
        {"pause",
         {{"minutes", -1}},
         "invalid args `minutes` for command `pause`: expected a whole number from 0 to "
         "18446744073709551615"},
        {"pause",
         {{"minutes", 1.5}},
         "invalid args `minutes` for command `pause`: expected a whole number from 0 to "
         "18446744073709551615"},
        {"pause",
         {{"minutes", "15"}},
         "invalid args `minutes` for command `pause`: expected a whole number from 0 to "
         "18446744073709551615"},
        {"vault_add",
         {{"paths", "/home/a"}},
         "invalid args `paths` for command `vault_add`: expected a list"},
        {"vault_add",
         {{"paths", {"/a", 3}}},
         "invalid args `paths` for command `vault_add`: item 1: expected text"},
        {"safe_export",
         {{"ids", {"f-1"}}, {"remove", "yes"}},
         "invalid args `remove` for command `safe_export`: expected true or false"},
        // The first argument that fails decides.
        {"safe_export",
         {{"ids", 5}, {"remove", "yes"}},
         "invalid args `ids` for command `safe_export`: expected a list"},
        {"safe_export", {{"remove", true}}, "command safe_export missing required key ids"},
    };
    for (const Case& c : cases) {
        auto answer = call(c.command, c.args);
        ASSERT_FALSE(answer) << c.command << ' ' << c.args.dump();
        EXPECT_EQ(answer.error(), c.rejection);
    }
}

TEST_F(DispatcherTest, ExtraKeysAreIgnoredAndKeysAreMatchedExactly) {
    auto answer = call("e2e_log", {{"msg", "hello"}, {"level", "info"}});
    ASSERT_TRUE(answer);
    EXPECT_EQ(*answer, nullptr);

    // A snake_case spelling does not fill kitPath, which is optional.
    answer = call("restore_vault", {{"kit_path", "/tmp/kit.txt"}, {"recoveryKey", "ABCD"}});
    ASSERT_TRUE(answer);
    EXPECT_EQ(*answer, (Json{{"kit", nullptr}, {"keyLength", 4}}));
    answer = call("restore_vault", {{"kitPath", "/tmp/kit.txt"}, {"recoveryKey", "ABCD"}});
    EXPECT_EQ(*answer, (Json{{"kit", "/tmp/kit.txt"}, {"keyLength", 4}}));
}

TEST_F(DispatcherTest, ACommandWithoutKeysWorksWithAnEmptyOrAbsentObject) {
    for (const Json& args : {Json(nullptr), Json::object(), Json{{"unused", 1}}}) {
        auto answer = call("safe_status", args);
        ASSERT_TRUE(answer) << args.dump();
        EXPECT_EQ(*answer, (Json{{"open", false}}));
    }
}

TEST_F(DispatcherTest, AnImmediateCommandAnswersOnTheCallingThreadBeforeReturning) {
    std::optional<shell::Resolver::Answer> answer;
    shell::InvokeRequest request{"challenge_info",
                                 {{"id", "ch-7"}},
                                 "applock-quit",
                                 shell::Resolver([&](shell::Resolver::Answer a) { answer = std::move(a); })};
    EXPECT_TRUE(dispatcher_->invoke_handler(request));
    ASSERT_TRUE(answer);
    EXPECT_EQ(**answer, (Json{{"id", "ch-7"}}));
    EXPECT_EQ(ran_on_, std::this_thread::get_id());
    EXPECT_EQ(seen_window_, "applock-quit");
    // The argument texts are wiped once decoded.
    EXPECT_EQ(request.args["id"].get<std::string>(), std::string(4, '\0'));
}

TEST_F(DispatcherTest, ATaskReturnsAtOnceAndAnswersWhenItEnds) {
    auto answered = std::make_shared<std::promise<shell::Resolver::Answer>>();
    auto answer = answered->get_future();
    shell::InvokeRequest request{
        "verify_pin",
        {{"id", "ch-1"}, {"pin", "123456"}},
        "cover-1-0",
        shell::Resolver([answered](shell::Resolver::Answer a) { answered->set_value(std::move(a)); })};
    EXPECT_TRUE(dispatcher_->invoke_handler(request));
    EXPECT_EQ(answer.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
    release();
    ASSERT_EQ(answer.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_EQ(*answer.get(), (Json{{"ok", true}}));
}

TEST_F(DispatcherTest, ATaskWithBadArgumentsIsAcceptedThenRejected) {
    bool accepted = false;
    auto answer = call("verify_pin", {{"id", "ch-1"}, {"pin", 123456}}, "main", &accepted);
    EXPECT_TRUE(accepted);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), "invalid args `pin` for command `verify_pin`: expected text");
    answer = call("verify_pin", {{"id", "ch-1"}}, "main", &accepted);
    EXPECT_TRUE(accepted);
    EXPECT_EQ(answer.error(), "command verify_pin missing required key pin");
}

TEST_F(DispatcherTest, RequireUnlockedRefusesBeforeSetupAndWhileLocked) {
    core_->unlock.unlocked = true;  // not enough before setup
    EXPECT_EQ(call("notices_take", nullptr).error(), "locked");

    core_->setup.setup_meta.set(core::Meta{1, 1, std::nullopt, 0});
    core_->unlock.unlocked = false;
    EXPECT_EQ(call("notices_take", nullptr).error(), "locked");

    core_->unlock.unlocked = true;
    auto answer = call("notices_take", nullptr);
    ASSERT_TRUE(answer);
    EXPECT_EQ(*answer, Json::array());
}

TEST_F(DispatcherTest, AWindowMayCallOnlyWhatItsViewUses) {
    struct Case {
        const char* window;
        const char* command;
        Json args;
    };
    const Case refused[] = {
        {"cover-1-0", "safe_status", nullptr},
        {"applock-app-00000000000000aa", "safe_export", {{"ids", {"f-1"}}, {"remove", true}}},
        {"sentinel", "verify_pin", {{"id", "ch-1"}, {"pin", "1"}}},
        {"update", "vault_add", {{"paths", {"/a"}}}},
        {"devtools", "e2e_log", {{"msg", "x"}}},
        {"", "safe_status", nullptr},
    };
    for (const Case& c : refused) {
        bool accepted = false;
        auto answer = call(c.command, c.args, c.window, &accepted);
        EXPECT_TRUE(accepted) << c.window << ' ' << c.command;
        ASSERT_FALSE(answer);
        EXPECT_EQ(answer.error(), "command " + std::string(c.command) + " is not allowed from window " +
                                      std::string(c.window));
    }
    EXPECT_EQ(bodies_run_, 0);

    EXPECT_TRUE(call("safe_status", nullptr, "main"));
    EXPECT_EQ(bodies_run_, 1);
    EXPECT_TRUE(call("e2e_log", {{"msg", "x"}}, "cover-2-1"));
}

TEST_F(DispatcherTest, WithoutManagedStateEveryCommandIsRejected) {
    Dispatcher bare(fakes_.runtime, app::command_table());
    auto answer =
        invoke(make_invoke_handler(std::make_shared<Dispatcher>(fakes_.runtime, app::command_table())),
               "e2e_log", {{"msg", "x"}});
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), "state not managed for command e2e_log");
    EXPECT_NE(bare.find("e2e_wake"), nullptr);
    EXPECT_EQ(bare.find("e2e_wake")->kind, Kind::immediate);
}

}  // namespace
}  // namespace kelvaris::commands
