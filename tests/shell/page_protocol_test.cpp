#include "shell/page_protocol.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>

#include "support/temp_dir.hpp"

namespace kelvaris::shell {
namespace {

using testing::TempDirTest;

constexpr std::string_view kKey = "0123456789abcdefghij";

std::string message(std::string_view key, std::string_view cmd = "app_status", std::string_view args = "{}") {
    return "{\"key\":\"" + std::string(key) + "\",\"cmd\":\"" + std::string(cmd) +
           "\",\"args\":" + std::string(args) + "}";
}

TEST(PageProtocol, OnlyTheProgramsOwnOriginCountsAsItsOwn) {
    struct Case {
        std::string_view uri;
        bool own;
    };
    const Case cases[] = {
        {"kelvaris://app/index.html", true},
        {"kelvaris://app/index.html?view=cover&challenge=ch-1", true},
        {"kelvaris://app", true},
        {"kelvaris://app#top", true},
        {"kelvaris://app.example/index.html", false},
        {"kelvaris://app@evil/index.html", false},
        {"kelvaris://evil@app/index.html", false},
        {"kelvaris://app:80/index.html", false},
        {"kelvaris://apps/index.html", false},
        {"kelvaris:/app/index.html", false},
        {"kelvarisx://app/index.html", false},
        {"https://app/index.html", false},
        {"about:blank", false},
        {"", false},
    };
    for (const auto& [uri, own] : cases) EXPECT_EQ(is_app_uri(uri), own) << uri;
}

TEST(PageProtocol, PagesAreRelativeAddressesOfTheFrontEnd) {
    EXPECT_EQ(app_page_uri("index.html"), "kelvaris://app/index.html");
    EXPECT_EQ(app_page_uri("index.html?view=cover&primary=0"),
              "kelvaris://app/index.html?view=cover&primary=0");
    EXPECT_EQ(app_page_uri("index.html?next=https://x"), "kelvaris://app/index.html?next=https://x");
    for (const std::string_view page :
         {"", "/index.html", "//evil/x", "https://evil/", "javascript:alert(1)", "?view=x", "a\\b", "a\nb"}) {
        EXPECT_EQ(app_page_uri(page), std::nullopt) << page;
    }
}

TEST(PageProtocol, TheKeyGoesIntoItsOneSlotAsAJsonString) {
    const auto script = bridge_script_with_key("const KEY = \"__KELVARIS_INVOKE_KEY__\";", "a\"b\\c");
    ASSERT_TRUE(script);
    EXPECT_EQ(*script, "const KEY = \"a\\\"b\\\\c\";");
    EXPECT_FALSE(bridge_script_with_key("const KEY = __KELVARIS_INVOKE_KEY__;", "k"));
    EXPECT_FALSE(bridge_script_with_key("\"__KELVARIS_INVOKE_KEY__\" \"__KELVARIS_INVOKE_KEY__\"", "k"));
}

TEST(PageProtocol, ACallWithTheKeyIsRead) {
    const auto call =
        read_bridge_message(message(kKey, "verify_pin", R"({"id":"ch-1","pin":"1234","extra":1})"), kKey);
    ASSERT_TRUE(call) << call.error();
    EXPECT_EQ(call->cmd, "verify_pin");
    EXPECT_EQ(call->args, (nlohmann::json{{"id", "ch-1"}, {"pin", "1234"}, {"extra", 1}}));
}

TEST(PageProtocol, MalformedOrUnkeyedCallsAreRefusedWithoutEchoingThem) {
    const std::string cases[] = {
        message("0123456789abcdefghiX"),   // one character differs
        message("0123456789abcdefghi"),    // too short
        message("0123456789abcdefghijk"),  // too long
        message(""),
        message(kKey, "app_status", "[]"),  // arguments not an object
        message(kKey, "app_status", "null"),
        "{\"key\":\"" + std::string(kKey) + "\",\"cmd\":\"app_status\"}",  // no arguments
        "{\"cmd\":\"app_status\",\"args\":{}}",                            // no key
        "{\"key\":\"" + std::string(kKey) + "\",\"cmd\":7,\"args\":{}}",
        // a key given twice, so no reader can be fooled into seeing the other one
        "{\"key\":\"wrong\",\"key\":\"" + std::string(kKey) + "\",\"cmd\":\"app_status\",\"args\":{}}",
        message(kKey, "verify_pin", R"({"pin":"1","pin":"2"})"),
        "[]",
        "not json",
        message(kKey) + " trailing",
    };
    for (const auto& text : cases) {
        const auto call = read_bridge_message(text, kKey);
        ASSERT_FALSE(call) << text;
        EXPECT_EQ(call.error().find(kKey), std::string::npos) << call.error();
        EXPECT_EQ(call.error().find("1234"), std::string::npos);
    }
}

TEST(PageProtocol, AMessageIsReadWholeAndOnlyUpToTheLimit) {
    // A message of exactly the limit is read; one byte more is refused before it is parsed.
    const std::string frame = message(kKey, "e2e_log", R"({"msg":""})");
    std::string padded =
        message(kKey, "e2e_log", "{\"msg\":\"" + std::string(kMaxBridgeMessage - frame.size(), 'a') + "\"}");
    ASSERT_EQ(padded.size(), kMaxBridgeMessage);
    EXPECT_TRUE(read_bridge_message(padded, kKey));
    padded.insert(padded.size() - 3, "a");
    const auto oversized = read_bridge_message(padded, kKey);
    ASSERT_FALSE(oversized);
    EXPECT_EQ(oversized.error(), "the message is larger than 8 MiB");

    // A NUL byte anywhere refuses the message: what follows it is not dropped unseen.
    using namespace std::string_literals;
    for (const std::string& text :
         {message(kKey) + "\0"s, message(kKey) + "\0 trailing"s, "\0"s + message(kKey),
          message(kKey, "verify_pin", "{\"pin\":\"1\0\"}"s)}) {
        const auto call = read_bridge_message(text, kKey);
        ASSERT_FALSE(call) << text;
        EXPECT_EQ(call.error(), "the message holds a NUL byte");
    }
}

TEST(PageProtocol, OnlyTheMainWindowSendsAndOnlyTheWayToSettings) {
    const auto call = [](nlohmann::json args) { return BridgeCall{"shell:emit_to", std::move(args)}; };
    const nlohmann::json navigate = {{"target", "main"}, {"event", "ui://navigate"}, {"payload", "settings"}};

    const auto emit = read_page_emit(call(navigate), "main");
    ASSERT_TRUE(emit) << emit.error();
    EXPECT_EQ(emit->target, "main");
    EXPECT_EQ(emit->event, "ui://navigate");
    EXPECT_EQ(emit->payload, "settings");
    EXPECT_EQ(read_page_emit(call({{"target", "main"}, {"event", "ui://navigate"}}), "main")->payload,
              nullptr);

    struct Case {
        nlohmann::json args;
        std::string_view caller;
        std::string_view error;
    };
    const Case cases[] = {
        {navigate, "cover-1", "command shell:emit_to is not allowed from window cover-1"},
        {navigate, "applock-7", "command shell:emit_to is not allowed from window applock-7"},
        {navigate, "", "command shell:emit_to is not allowed from window "},
        {{{"target", "cover-1"}, {"event", "ui://navigate"}}, "main", "the page may not send ui://navigate"},
        {{{"target", "main"}, {"event", "session://changed"}},
         "main",
         "the page may not send session://changed"},
        {{{"target", "main"}}, "main", "shell:emit_to needs a target window and an event"},
        {{{"target", 1}, {"event", "ui://navigate"}},
         "main",
         "shell:emit_to needs a target window and an event"},
    };
    for (const auto& [args, caller, error] : cases) {
        const auto refused = read_page_emit(call(args), caller);
        ASSERT_FALSE(refused) << args.dump() << " from " << caller;
        EXPECT_EQ(refused.error(), error);
    }
}

TEST(PageProtocol, AnEventTravelsAsTwoStringLiteralsThatCannotBreakOut) {
    const std::string script = event_script("ui://navigate", "\");alert(1);//\xE2\x80\xA8</script>");
    EXPECT_EQ(script,
              "window.__kelvarisEmit&&window.__kelvarisEmit(\"ui://navigate\","
              "\"\\\"\\\\\\\");alert(1);//\\u2028</script>\\\"\")");
    EXPECT_EQ(event_script("main://shown", true),
              "window.__kelvarisEmit&&window.__kelvarisEmit(\"main://shown\",\"true\")");
    EXPECT_EQ(event_script("page://ping", nullptr),
              "window.__kelvarisEmit&&window.__kelvarisEmit(\"page://ping\",\"null\")");
    // Bytes that are not UTF-8 become replacement characters instead of failing the event.
    EXPECT_NE(event_script("x://y", std::string("\xff")).find("\\\"\xEF\xBF\xBD\\\""), std::string::npos);
}

TEST(PageProtocol, ModelPathsStayInsideTheModelsFolder) {
    struct Case {
        std::string_view request;
        std::optional<std::string> relative;
    };
    const Case cases[] = {
        {"/models/blazeface.json", "blazeface.json"},
        {"/models/sub/faceres.bin", "sub/faceres.bin"},
        {"/models/face%20res.json", "face res.json"},
        {"/models/../index.html", std::nullopt},
        {"/models/%2e%2e/x", std::nullopt},
        {"/models/..%2Fx", std::nullopt},
        {"/models/a%2Fb", std::nullopt},
        {"/models/a%5Cb", std::nullopt},
        {"/models/a%00b", std::nullopt},
        {"/models/a%zz", std::nullopt},
        {"/models/a%2", std::nullopt},
        {"/models/.hidden", std::nullopt},
        {"/models/a//b", std::nullopt},
        {"/models/", std::nullopt},
        {"/models", std::nullopt},
        {"/index.html", std::nullopt},
        {"/assets/../models/x", std::nullopt},
    };
    for (const auto& [request, relative] : cases)
        EXPECT_EQ(models_relative_path(request), relative) << request;
}

class ConfinedFile : public TempDirTest {
  protected:
    void SetUp() override {
        models_ = dir_ / "models";
        std::filesystem::create_directories(models_ / "sub");
        testing::write_file(models_ / "a.json", "{}");
        testing::write_file(models_ / "sub" / "b.bin", "bb");
        testing::write_file(dir_ / "secret.txt", "secret");
    }
    bool opens(std::string_view relative) {
        const int fd = open_confined_file(models_, relative);
        if (fd >= 0) ::close(fd);
        return fd >= 0;
    }
    std::filesystem::path models_;
};

TEST_F(ConfinedFile, OpensRegularFilesBelowTheFolderOnly) {
    EXPECT_TRUE(opens("a.json"));
    EXPECT_TRUE(opens("sub/b.bin"));
    EXPECT_FALSE(opens("missing.json"));
    EXPECT_FALSE(opens("sub"));
    EXPECT_FALSE(opens("../secret.txt"));
    EXPECT_FALSE(opens("sub/../../secret.txt"));
    EXPECT_FALSE(opens(""));
}

TEST_F(ConfinedFile, FollowsNoLinkAndWaitsOnNoFifo) {
    std::filesystem::create_symlink(dir_ / "secret.txt", models_ / "link.json");
    std::filesystem::create_directory_symlink(dir_.path(), models_ / "out");
    ASSERT_EQ(::mkfifo((models_ / "pipe.bin").c_str(), 0600), 0);
    EXPECT_FALSE(opens("link.json"));
    EXPECT_FALSE(opens("out/secret.txt"));
    EXPECT_FALSE(opens("pipe.bin"));
}

TEST(PageProtocol, ContentTypesLetModulesAndStylesLoad) {
    EXPECT_EQ(content_type_for("/index.html"), "text/html; charset=utf-8");
    EXPECT_EQ(content_type_for("/assets/main.js"), "text/javascript; charset=utf-8");
    EXPECT_EQ(content_type_for("/assets/app.css"), "text/css; charset=utf-8");
    EXPECT_EQ(content_type_for("/models/faceres.json"), "application/json; charset=utf-8");
    EXPECT_EQ(content_type_for("/models/faceres.bin"), "application/octet-stream");
    EXPECT_EQ(content_type_for("/assets/07-robot.jpg"), "image/jpeg");
    EXPECT_EQ(content_type_for("/assets.js/readme"), "application/octet-stream");
}

}  // namespace
}  // namespace kelvaris::shell
