/*
 * Tests the checks between the shell and its web page. These cover which addresses are the
 * program's own origin, how page addresses and the bridge script's key are built, and how a keyed
 * bridge message is read within its byte and value budgets. They also cover how shell:emit_to,
 * shell:pick and shell:autostart are accepted only from the window labelled "main" with plainly
 * shaped arguments, how events are written into script, and how model requests are kept inside the
 * models folder. Most tests are tables of inputs with the exact expected result or error text,
 * compared whole, so any change of wording in the checked code fails them.
 */
#include "shell/page_protocol.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>

#include "base/strict_json_any.hpp"
#include "support/counting_json.hpp"
#include "support/fake_services.hpp"
#include "support/temp_dir.hpp"

namespace kelvaris::shell {
namespace {

using testing::TempDirTest;

// A 20-character key. The refused rows below differ from it by one character or by one in length.
constexpr std::string_view kKey = "0123456789abcdefghij";

// Builds the message by string concatenation, inserting args unchanged. This lets tests write
// duplicate keys, trailing text and NUL bytes that a JSON writer would never produce.
std::string message(std::string_view key, std::string_view cmd = "app_status", std::string_view args = "{}") {
    return "{\"key\":\"" + std::string(key) + "\",\"cmd\":\"" + std::string(cmd) +
           "\",\"args\":" + std::string(args) + "}";
}

// Only the scheme "kelvaris", then "//", the exact host "app", and then the end, "/", "?" or "#"
// count as the program's own. Userinfo on either side, a port, a longer host, a single slash or a
// look-alike scheme all fail.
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

// A page must be a relative path. A leading slash, "//", a scheme, a bare query, a backslash or a
// control character gives no address. A full web address inside the query is fine, because it
// stays after the "?".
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

// The placeholder must appear exactly once, inside double quotes. The key is written as JSON
// string content, so a"b\c becomes a\"b\\c. An unquoted placeholder or two copies give no script
// at all.
TEST(PageProtocol, TheKeyGoesIntoItsOneSlotAsAJsonString) {
    const auto script = bridge_script_with_key("const KEY = \"__KELVARIS_INVOKE_KEY__\";", "a\"b\\c");
    ASSERT_TRUE(script);
    EXPECT_EQ(*script, "const KEY = \"a\\\"b\\\\c\";");
    EXPECT_FALSE(bridge_script_with_key("const KEY = __KELVARIS_INVOKE_KEY__;", "k"));
    EXPECT_FALSE(bridge_script_with_key("\"__KELVARIS_INVOKE_KEY__\" \"__KELVARIS_INVOKE_KEY__\"", "k"));
}

// Unknown argument keys such as "extra" pass through unchanged. Reading the message checks the
// envelope only, not each command's arguments.
TEST(PageProtocol, ACallWithTheKeyIsRead) {
    const auto call =
        read_bridge_message(message(kKey, "verify_pin", R"({"id":"ch-1","pin":"1234","extra":1})"), kKey);
    ASSERT_TRUE(call) << call.error();
    EXPECT_EQ(call->cmd, "verify_pin");
    EXPECT_EQ(call->args, (nlohmann::json{{"id", "ch-1"}, {"pin", "1234"}, {"extra", 1}}));
}

// Every refusal is checked twice: the error must not contain the expected key, and it must not
// contain the text "1234".
TEST(PageProtocol, MalformedOrUnkeyedCallsAreRefusedWithoutEchoingThem) {
    // Covers a key that is wrong by one character or one in length, arguments that are not an
    // object or are missing, a missing key, a non-string command, duplicate keys and trailing
    // text. The doubled key is refused even though its last copy is correct.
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

// Shows that the size check comes before parsing and that the limit itself is allowed.
TEST(PageProtocol, AMessageIsReadWholeAndOnlyUpToTheLimit) {
    // A message of exactly the limit is read; one byte more is refused before it is parsed.
    const std::string frame = message(kKey, "e2e_log", R"({"msg":""})");
    // The frame with an empty msg is measured first, and msg is then filled with kMaxBridgeMessage
    // − frame.size() letters. The whole message therefore lands exactly on the limit.
    std::string padded =
        message(kKey, "e2e_log", "{\"msg\":\"" + std::string(kMaxBridgeMessage - frame.size(), 'a') + "\"}");
    ASSERT_EQ(padded.size(), kMaxBridgeMessage);
    EXPECT_TRUE(read_bridge_message(padded, kKey));
    // The last three bytes are `"}}`, so the extra 'a' goes inside the msg string. The JSON stays
    // valid, and size is the only reason for the refusal.
    padded.insert(padded.size() - 3, "a");
    const auto oversized = read_bridge_message(padded, kKey);
    ASSERT_FALSE(oversized);
    EXPECT_EQ(oversized.error(), "the message is larger than 8 MiB");

    // A NUL byte anywhere refuses the message: what follows it is not dropped unseen.
    using namespace std::string_literals;
    // A NUL at the end, before trailing text, at the very start or inside a string value all give
    // the NUL error, never a JSON error. The raw bytes are therefore checked before the text is
    // handed to a parser.
    for (const std::string& text :
         {message(kKey) + "\0"s, message(kKey) + "\0 trailing"s, "\0"s + message(kKey),
          message(kKey, "verify_pin", "{\"pin\":\"1\0\"}"s)}) {
        const auto call = read_bridge_message(text, kKey);
        ASSERT_FALSE(call) << text;
        EXPECT_EQ(call.error(), "the message holds a NUL byte");
    }
}

// A message with as many values and keys as the budget is read; one more is refused as it is read.
TEST(PageProtocol, AMessageHoldsAtMostTheBudgetOfValues) {
    // The message object, its three keys, the key and command texts and the argument object, whose
    // one key holds the list.
    const std::size_t envelope = 9;
    // Builds a message whose msg is a list of count zeros. For example, count 3 gives [0,0,0].
    const auto with_numbers = [](std::size_t count) {
        std::string list = "[";
        for (std::size_t i = 0; i < count; ++i) list += i == 0 ? "0" : ",0";
        return message(kKey, "e2e_log", "{\"msg\":" + list + "]}");
    };
    // The 9 envelope values plus count numbers reach kMaxBridgeValues exactly, so this message
    // fits and every number arrives.
    const auto fits = read_bridge_message(with_numbers(kMaxBridgeValues - envelope), kKey);
    ASSERT_TRUE(fits) << fits.error();
    EXPECT_EQ(fits->args["msg"].size(), kMaxBridgeValues - envelope);
    // One more value goes over the budget. The failure is reported as a JSON error while parsing,
    // not as a size error.
    const auto one_more = read_bridge_message(with_numbers(kMaxBridgeValues - envelope + 1), kKey);
    ASSERT_FALSE(one_more);
    EXPECT_EQ(one_more.error(), "the message is not JSON: JSON with more than 524288 values and keys");
}

// 8 MiB of empty frames would build 2.8 million values, some 190 MiB. The reader stops at the
// budget: what it built stays a small multiple of the message, counted by a JSON type laid out as
// the bridge's.
TEST(PageProtocol, EightMiBOfEmptyFramesStopTheReaderAtItsBudget) {
    // Each "{}" frame is a whole value in two bytes, the cheapest way to fill the message with
    // values.
    const std::string head =
        R"({"key":")" + std::string(kKey) + R"(","cmd":"verify_face","args":{"id":"ch-1","frames":[)";
    const std::string tail = "]}}";
    std::string text = head;
    // Appends ",{}" (three bytes, the first frame without a comma) while there is room for it and
    // the tail. The text therefore ends within 8 bytes of the limit, as the two asserts check.
    while (text.size() + 3 + tail.size() <= kMaxBridgeMessage)
        text += text.size() == head.size() ? "{}" : ",{}";
    text += tail;
    ASSERT_LE(text.size(), kMaxBridgeMessage);
    ASSERT_GT(text.size(), kMaxBridgeMessage - 8);

    // The text is under the byte limit, so only the value budget can refuse it.
    const auto read = read_bridge_message(text, kKey);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error(), "the message is not JSON: JSON with more than 524288 values and keys");

    // allocation_count tracks the memory that CountingJson allocates. It is reset, and the live
    // total is saved so that only this parse's growth is measured.
    auto& count = testing::allocation_count();
    count.reset();
    const std::size_t before = count.live;
    // The same strict parser is run with the bridge's budget, but it builds CountingJson values so
    // the memory used before stopping can be measured.
    const auto counted = json::parse_strict_as<testing::CountingJson>(text, kMaxBridgeValues);
    ASSERT_FALSE(counted);
    EXPECT_EQ(counted.error(), "JSON with more than 524288 values and keys");
    // The peak growth must stay below five bytes per input byte, which is about 40 MiB for this 8
    // MiB text.
    EXPECT_LT(count.peak - before, 5 * text.size());
    // A failed parse frees everything it built.
    EXPECT_EQ(count.live, before);  // nothing is kept
}

TEST(PageProtocol, OnlyTheMainWindowSendsAndOnlyTheWayToSettings) {
    const auto call = [](nlohmann::json args) { return BridgeCall{"shell:emit_to", std::move(args)}; };
    const nlohmann::json navigate = {{"target", "main"}, {"event", "ui://navigate"}, {"payload", "settings"}};

    const auto emit = read_page_emit(call(navigate), "main");
    ASSERT_TRUE(emit) << emit.error();
    EXPECT_EQ(emit->target, "main");
    EXPECT_EQ(emit->event, "ui://navigate");
    EXPECT_EQ(emit->payload, "settings");
    // A missing payload reads as JSON null.
    EXPECT_EQ(read_page_emit(call({{"target", "main"}, {"event", "ui://navigate"}}), "main")->payload,
              nullptr);

    struct Case {
        nlohmann::json args;
        std::string_view caller;
        std::string_view error;
    };
    // The caller's label appears in the error as given, even when it is empty. A target other than
    // "main" gets the same "may not send" text as a forbidden event. A missing event or a
    // non-string target gets the shape error.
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

// Starts from a valid pick. Each change replaces its key, and a null value removes the key. For
// example, {{"title", nullptr}} tests a missing title.
nlohmann::json pick_args(nlohmann::json changes = nlohmann::json::object()) {
    nlohmann::json args = {{"title", "Choose recovery file"},
                           {"filters", {{{"name", "Recovery kit"}, {"extensions", {"txt"}}}}},
                           {"folders", false},
                           {"multiple", false}};
    for (auto& [key, value] : changes.items()) {
        if (value.is_null()) {
            args.erase(key);
        } else {
            args[key] = value;
        }
    }
    return args;
}

TEST(PageProtocol, OnlyTheMainWindowOpensTheFilePickerWithPlainArguments) {
    // parent_window is taken from the calling window's label, and start_dir stays empty when
    // startDir is absent.
    const auto pick = read_page_pick(BridgeCall{"shell:pick", pick_args()}, "main");
    ASSERT_TRUE(pick) << pick.error();
    EXPECT_EQ(pick->title, "Choose recovery file");
    ASSERT_EQ(pick->filters.size(), 1u);
    EXPECT_EQ(pick->filters[0].name, "Recovery kit");
    EXPECT_EQ(pick->filters[0].extensions, std::vector<std::string>{"txt"});
    EXPECT_FALSE(pick->folders);
    EXPECT_FALSE(pick->multiple);
    EXPECT_EQ(pick->parent_window, "main") << "the dialog belongs to the calling window";
    EXPECT_FALSE(pick->start_dir);

    // An empty title and an empty filter list are allowed when picking several folders.
    const auto folders =
        read_page_pick(BridgeCall{"shell:pick", pick_args({{"title", ""},
                                                           {"filters", nlohmann::json::array()},
                                                           {"folders", true},
                                                           {"multiple", true}})},
                       "main");
    ASSERT_TRUE(folders) << folders.error();
    EXPECT_TRUE(folders->folders && folders->multiple && folders->filters.empty() && folders->title.empty());

    // The folder it starts in is optional; what the page gives is kept as it is.
    for (const std::string dir : {"/usr/bin", "/", "/home/u/My Apps/", "/opt/\xC3\xA9t\xC3\xA9"}) {
        const auto started = read_page_pick(BridgeCall{"shell:pick", pick_args({{"startDir", dir}})}, "main");
        ASSERT_TRUE(started) << dir << ": " << started.error();
        EXPECT_EQ(started->start_dir, std::filesystem::path(dir));
    }

    // These texts are compared whole against each refusal, so they must match the reader's wording
    // byte for byte.
    const std::string filter_form =
        "shell:pick needs each filter as {name, extensions}: a name of 1 to 64 bytes without control "
        "characters and 1 to 8 extensions without the dot, each of letters, digits, \"-\" and \"_\" (at most "
        "16)";
    const std::string title_form = "shell:pick needs a title of at most 256 bytes without control characters";
    const std::string flags_form = "shell:pick needs folders and multiple as true or false";
    const std::string start_form =
        "shell:pick needs startDir as an absolute path of at most 4096 bytes without control characters";
    const auto filter = [](nlohmann::json name, nlohmann::json extensions) {
        return nlohmann::json{
            {"filters", {{{"name", std::move(name)}, {"extensions", std::move(extensions)}}}}};
    };
    // Nine copies of a valid filter, one more than the limit of eight.
    nlohmann::json nine_filters = nlohmann::json::array();
    for (int i = 0; i < 9; ++i) nine_filters.push_back(filter("A", {"a"})["filters"][0]);
    struct Case {
        std::string_view what;
        nlohmann::json args;
        std::string_view caller;
        std::string error;
    };
    // A missing field gets a short error naming only that field. A present field of the wrong type
    // or form gets that field's full form text. A caller other than "main" is refused by label,
    // including the empty label.
    const Case cases[] = {
        {"a cover window", pick_args(), "cover-1", "command shell:pick is not allowed from window cover-1"},
        {"the walk-away window", pick_args(), "sentinel",
         "command shell:pick is not allowed from window sentinel"},
        {"no label", pick_args(), "", "command shell:pick is not allowed from window "},
        {"no title", pick_args({{"title", nullptr}}), "main", "shell:pick needs title"},
        {"no filters", pick_args({{"filters", nullptr}}), "main", "shell:pick needs filters"},
        {"no folders", pick_args({{"folders", nullptr}}), "main", "shell:pick needs folders"},
        {"no multiple", pick_args({{"multiple", nullptr}}), "main", "shell:pick needs multiple"},
        {"a title of 257 bytes", pick_args({{"title", std::string(257, 'a')}}), "main", title_form},
        {"a title with a line break", pick_args({{"title", "a\nb"}}), "main", title_form},
        {"a title that is not UTF-8", pick_args({{"title", std::string("\xff")}}), "main", title_form},
        {"a number for a title", pick_args({{"title", 7}}), "main", title_form},
        {"folders as a text", pick_args({{"folders", "true"}}), "main", flags_form},
        {"multiple as a number", pick_args({{"multiple", 1}}), "main", flags_form},
        {"filters as an object", pick_args({{"filters", nlohmann::json::object()}}), "main",
         "shell:pick needs filters as a list of at most 8"},
        {"nine filters", pick_args({{"filters", nine_filters}}), "main",
         "shell:pick needs filters as a list of at most 8"},
        {"a filter without extensions", pick_args(filter("Text", nlohmann::json::array())), "main",
         filter_form},
        {"nine extensions", pick_args(filter("Text", {"a", "b", "c", "d", "e", "f", "g", "h", "i"})), "main",
         filter_form},
        {"an extension with its dot", pick_args(filter("Text", {".txt"})), "main", filter_form},
        {"a glob for an extension", pick_args(filter("Text", {"*"})), "main", filter_form},
        {"a path in an extension", pick_args(filter("Text", {"a/b"})), "main", filter_form},
        {"an empty extension", pick_args(filter("Text", {""})), "main", filter_form},
        {"an extension of 17 bytes", pick_args(filter("Text", {std::string(17, 'x')})), "main", filter_form},
        {"an extension that is a number", pick_args(filter("Text", {1})), "main", filter_form},
        {"an empty filter name", pick_args(filter("", {"txt"})), "main", filter_form},
        {"a filter name of 65 bytes", pick_args(filter(std::string(65, 'n'), {"txt"})), "main", filter_form},
        {"a filter name with a tab", pick_args(filter("a\tb", {"txt"})), "main", filter_form},
        {"a filter with another key",
         pick_args({{"filters", {{{"name", "T"}, {"extensions", {"txt"}}, {"mime", "text/plain"}}}}}), "main",
         filter_form},
        {"a filter as a text", pick_args({{"filters", {"txt"}}}), "main", filter_form},
        {"a relative start folder", pick_args({{"startDir", "usr/bin"}}), "main", start_form},
        {"a start folder under the working folder", pick_args({{"startDir", "./bin"}}), "main", start_form},
        {"a start folder in the home's short form", pick_args({{"startDir", "~/bin"}}), "main", start_form},
        {"an empty start folder", pick_args({{"startDir", ""}}), "main", start_form},
        {"a start folder with a line break", pick_args({{"startDir", "/usr/bin\n"}}), "main", start_form},
        {"a start folder that is not UTF-8", pick_args({{"startDir", std::string("/\xff")}}), "main",
         start_form},
        {"a start folder of 4097 bytes", pick_args({{"startDir", "/" + std::string(4096, 'a')}}), "main",
         start_form},
        {"a start folder as a list", pick_args({{"startDir", {"/usr/bin"}}}), "main", start_form},
        {"a start folder as a number", pick_args({{"startDir", 1}}), "main", start_form},
    };
    for (const auto& [what, args, caller, error] : cases) {
        const auto refused = read_page_pick(BridgeCall{"shell:pick", args}, caller);
        ASSERT_FALSE(refused) << what;
        EXPECT_EQ(refused.error(), error) << what;
    }
    // The limits themselves pass.
    EXPECT_TRUE(
        read_page_pick(BridgeCall{"shell:pick", pick_args({{"title", std::string(256, 'a')}})}, "main"));
    EXPECT_TRUE(read_page_pick(
        BridgeCall{"shell:pick", pick_args({{"startDir", "/" + std::string(4095, 'a')}})}, "main"));
    EXPECT_TRUE(read_page_pick(
        BridgeCall{"shell:pick", pick_args(filter(std::string(64, 'n'), {"a", "b", "c", "d", "e", "f", "g",
                                                                         std::string(16, 'Z')}))},
        "main"));
}

TEST(PageProtocol, ThePickerAnswersWithThePathsAndNoneWhenCancelled) {
    // Describes a dialog for several folders with no start folder, belonging to "main". Only its
    // title and parent are checked once it has been opened.
    const OpenDialog dialog{"Choose", {}, true, true, std::nullopt, "main"};
    // Each answer takes the next arranged pick, in order, and opened records each dialog that was
    // shown.
    testing::FakeDialogs dialogs;
    dialogs.picks.push_back({"/home/u/a b", "/home/u/\xC3\xA9t\xC3\xA9"});
    const auto chosen = answer_page_pick(dialogs, dialog);
    ASSERT_TRUE(chosen) << chosen.error();
    EXPECT_EQ(*chosen, nlohmann::json({"/home/u/a b", "/home/u/\xC3\xA9t\xC3\xA9"}));
    ASSERT_EQ(dialogs.opened.size(), 1u);
    EXPECT_EQ(dialogs.opened[0].title, "Choose");
    EXPECT_EQ(dialogs.opened[0].parent_window, "main");

    // With no answer arranged the user cancels: an empty list, not an error.
    const auto cancelled = answer_page_pick(dialogs, dialog);
    ASSERT_TRUE(cancelled) << cancelled.error();
    EXPECT_EQ(*cancelled, nlohmann::json::array());

    // A name that is not UTF-8 would reach the page as another name.
    dialogs.picks.push_back({"/home/u/ok", "/home/u/\xff"});
    // One name that is not UTF-8 fails the whole answer, and the other valid path is not returned
    // either.
    const auto garbled = answer_page_pick(dialogs, dialog);
    ASSERT_FALSE(garbled);
    EXPECT_EQ(garbled.error(), "the name of a chosen file is not UTF-8 text");

    // After fail, the dialog's error text is passed to the page unchanged.
    dialogs.fail("the dialog could not be shown");
    const auto failed = answer_page_pick(dialogs, dialog);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "the dialog could not be shown");
}

// shell:autostart is accepted only from "main", with enable as a real boolean. A string "true", 1,
// null or a missing key are all refused with the same text.
TEST(PageProtocol, OnlyTheMainWindowSwitchesStartAtLogin) {
    const auto call = [](nlohmann::json args) { return BridgeCall{"shell:autostart", std::move(args)}; };
    for (const bool enable : {true, false}) {
        const auto read = read_page_autostart(call({{"enable", enable}}), "main");
        ASSERT_TRUE(read) << read.error();
        EXPECT_EQ(*read, enable);
    }
    struct Case {
        nlohmann::json args;
        std::string_view caller;
        std::string_view error;
    };
    const Case cases[] = {
        {{{"enable", true}}, "cover-1", "command shell:autostart is not allowed from window cover-1"},
        {{{"enable", true}}, "applock-2", "command shell:autostart is not allowed from window applock-2"},
        {nlohmann::json::object(), "main", "shell:autostart needs enable as true or false"},
        {{{"enable", "true"}}, "main", "shell:autostart needs enable as true or false"},
        {{{"enable", 1}}, "main", "shell:autostart needs enable as true or false"},
        {{{"enable", nullptr}}, "main", "shell:autostart needs enable as true or false"},
    };
    for (const auto& [args, caller, error] : cases) {
        const auto refused = read_page_autostart(call(args), caller);
        ASSERT_FALSE(refused) << args.dump() << " from " << caller;
        EXPECT_EQ(refused.error(), error);
    }

    testing::FakeAutostart autostart;
    // Each switch answers with JSON null, and switches counts every call to the autostart service.
    EXPECT_EQ(*answer_page_autostart(&autostart, true), nlohmann::json(nullptr));
    EXPECT_TRUE(autostart.enabled);
    EXPECT_EQ(*answer_page_autostart(&autostart, false), nlohmann::json(nullptr));
    EXPECT_FALSE(autostart.enabled);
    EXPECT_EQ(autostart.switches, 2);
    autostart.fail("cannot write the login entry");
    const auto failed = answer_page_autostart(&autostart, true);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "cannot write the login entry");
    // A null service pointer is answered with an error, not dereferenced.
    const auto missing = answer_page_autostart(nullptr, true);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "starting at login is not available");
}

TEST(PageProtocol, AnEventTravelsAsTwoStringLiteralsThatCannotBreakOut) {
    const std::string script = event_script("ui://navigate", "\");alert(1);//\xE2\x80\xA8</script>");
    EXPECT_EQ(script,
              "window.__kelvarisEmit&&window.__kelvarisEmit(\"ui://navigate\","
              "\"\\\"\\\\\\\");alert(1);//\\u2028</script>\\\"\")");
    // Non-string payloads are also sent as their JSON text inside a string, so true becomes
    // "true".
    EXPECT_EQ(event_script("main://shown", true),
              "window.__kelvarisEmit&&window.__kelvarisEmit(\"main://shown\",\"true\")");
    EXPECT_EQ(event_script("page://ping", nullptr),
              "window.__kelvarisEmit&&window.__kelvarisEmit(\"page://ping\",\"null\")");
    // Bytes that are not UTF-8 become replacement characters instead of failing the event.
    EXPECT_NE(event_script("x://y", std::string("\xff")).find("\\\"\xEF\xBF\xBD\\\""), std::string::npos);
}

// The request must start literally with "/models/". The rest is percent-decoded once. The path is
// refused for a decoded "..", an escaped slash or backslash, a NUL, a malformed escape, a segment
// starting with ".", an empty segment, or no file name. A path that would only normalise into the
// folder is refused too.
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

// Builds a models folder holding a.json and sub/b.bin, with secret.txt beside it outside that
// folder.
class ConfinedFile : public TempDirTest {
  protected:
    void SetUp() override {
        models_ = dir_ / "models";
        std::filesystem::create_directories(models_ / "sub");
        testing::write_file(models_ / "a.json", "{}");
        testing::write_file(models_ / "sub" / "b.bin", "bb");
        testing::write_file(dir_ / "secret.txt", "secret");
    }
    // Reports whether open_confined_file returned a descriptor (zero or more), closing it right
    // away so no check leaks one.
    bool opens(std::string_view relative) {
        const int fd = open_confined_file(models_, relative);
        if (fd >= 0) ::close(fd);
        return fd >= 0;
    }
    std::filesystem::path models_;
};

// Only regular files below the folder open. A missing name, a subfolder, the empty name and any
// ".." that walks out are refused.
TEST_F(ConfinedFile, OpensRegularFilesBelowTheFolderOnly) {
    EXPECT_TRUE(opens("a.json"));
    EXPECT_TRUE(opens("sub/b.bin"));
    EXPECT_FALSE(opens("missing.json"));
    EXPECT_FALSE(opens("sub"));
    EXPECT_FALSE(opens("../secret.txt"));
    EXPECT_FALSE(opens("sub/../../secret.txt"));
    EXPECT_FALSE(opens(""));
}

// A symlink as the file, a symlinked folder on the path, and a FIFO are each refused. A plain
// read-only open of a FIFO would block until a writer appears, so this test would hang rather than
// fail if the FIFO were opened that way.
TEST_F(ConfinedFile, FollowsNoLinkAndWaitsOnNoFifo) {
    std::filesystem::create_symlink(dir_ / "secret.txt", models_ / "link.json");
    std::filesystem::create_directory_symlink(dir_.path(), models_ / "out");
    ASSERT_EQ(::mkfifo((models_ / "pipe.bin").c_str(), 0600), 0);
    EXPECT_FALSE(opens("link.json"));
    EXPECT_FALSE(opens("out/secret.txt"));
    EXPECT_FALSE(opens("pipe.bin"));
}

// The type comes from the extension of the last segment only. "/assets.js/readme" has none there,
// so it gets octet-stream despite ".js" earlier in the path, and ".bin" models get it too.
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
