// kelvaris_page_host: the program's command table and Core, on fakes in a temporary folder,
// spoken to in lines of JSON, so that a browser test can put the real page in front of the real
// commands. The browser's bridge forwards each call of a page here with the label of the window
// the test gave that page.
//
// Before the first line is read the folder holds what a finished setup leaves: the setup record,
// the vault key in the (fake) keyring and settings with `requiredFrames` 3. Core starts on it,
// the main window is shown and the session is unlocked through a granted main challenge.
//
// Standard input, one request a line:
//   {"id": 7, "label": "main", "cmd": "verify_face", "args": {...}}
// Standard output, one JSON object a line:
//   {"ready": true, "dataDir": "..."}                   first, once the state above is in place
//   {"id": 7, "ok": <answer>} or {"id": 7, "error": "text"}  one per request, in the order answered
//   {"event": "name", "window": "label" or null, "payload": ...}  what the core sent to pages
// A request that cannot be read is answered with its id when it has one, else with id null; a
// line above the bound is answered with the id it begins with ({"id":7,...), if any.
// "host:state" (any label) answers what the test checks beside the page's answers: whether
// "face.sealed" exists, the face guard's failure count, whether the core counts the user absent.
// End of input ends the program once every answer is out.
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include "app/command_table.hpp"
#include "base/strict_json.hpp"
#include "commands/dispatcher.hpp"
#include "core/challenges.hpp"
#include "core/credentials.hpp"
#include "core/data_files.hpp"
#include "core/meta.hpp"
#include "core/settings.hpp"
#include "crypto/random.hpp"
#include "krvault/io.hpp"
#include "platform/linux/system_clock.hpp"
#include "protect/protect.hpp"
#include "shell/page_protocol.hpp"
#include "support/fake_core.hpp"

namespace kelvaris::testing {
namespace {

using Json = nlohmann::json;

constexpr std::string_view kHostPrefix = "host:";

// Lines on standard output, whole, from any thread.
class Output {
  public:
    void line(const Json& value) {
        const std::string text = value.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
        std::lock_guard lock(mutex_);
        std::fwrite(text.data(), 1, text.size(), stdout);
        std::fflush(stdout);
    }

  private:
    std::mutex mutex_;
};

// Reads standard input in lines of at most kMaxBridgeMessage bytes, the bound the shell puts on
// one message of a page; a longer line is skipped up to its end and reported as too long.
class LineReader {
  public:
    struct Line {
        std::string text;
        bool too_long = false;
        std::string head;  // the first bytes, kept when the rest is dropped
    };

    // None at the end of input.
    std::optional<Line> next() {
        Line line;
        for (;;) {
            if (pos_ == end_) {
                const ssize_t got = ::read(STDIN_FILENO, buffer_, sizeof buffer_);
                if (got < 0 && errno == EINTR) continue;
                if (got <= 0) {
                    if (line.text.empty() && !line.too_long) return std::nullopt;
                    return line;  // a last line without its newline
                }
                pos_ = 0;
                end_ = static_cast<std::size_t>(got);
            }
            const std::string_view chunk(buffer_ + pos_, end_ - pos_);
            const std::size_t newline = chunk.find('\n');
            const std::string_view part = chunk.substr(0, newline);
            if (!line.too_long && line.text.size() + part.size() > shell::kMaxBridgeMessage) {
                line.too_long = true;
                line.head = (line.text + std::string(part.substr(0, kHeadSize))).substr(0, kHeadSize);
                line.text.clear();
                line.text.shrink_to_fit();
            }
            if (!line.too_long) line.text.append(part);
            if (newline == std::string_view::npos) {
                pos_ = end_;
                continue;
            }
            pos_ += newline + 1;
            return line;
        }
    }

  private:
    static constexpr std::size_t kHeadSize = 32;
    char buffer_[1 << 16];
    std::size_t pos_ = 0;
    std::size_t end_ = 0;
};

struct Request {
    Json id;  // a number, or null when the line had none that could be read
    std::string label;
    std::string cmd;
    Json args;
};

// The id a line begins with, written as the test's client writes it: {"id":123,
Json leading_id(std::string_view head) {
    constexpr std::string_view kStart = "{\"id\":";
    if (!head.starts_with(kStart)) return nullptr;
    head.remove_prefix(kStart.size());
    std::uint64_t id = 0;
    const auto [end, error] = std::from_chars(head.data(), head.data() + head.size(), id);
    if (error != std::errc() || end == head.data() || end == head.data() + head.size() || *end != ',')
        return nullptr;
    return id;
}

// The request on one line, or the error to answer with (and the id, when it could be read).
Expected<Request, std::pair<Json, std::string>> read_request(const LineReader::Line& line) {
    if (line.too_long)
        return unexpected(std::pair<Json, std::string>(leading_id(line.head), shell::kOversizedMessageText));
    auto parsed = json::parse_strict(line.text, shell::kMaxBridgeValues);
    if (!parsed)
        return unexpected(std::pair<Json, std::string>(nullptr, "unreadable request: " + parsed.error()));
    const Json& value = *parsed;
    if (!value.is_object())
        return unexpected(std::pair<Json, std::string>(nullptr, "a request is a JSON object"));
    const auto id = value.find("id");
    if (id == value.end() || !id->is_number_unsigned())
        return unexpected(std::pair<Json, std::string>(nullptr, "a request needs a whole number `id`"));
    const auto label = value.find("label");
    const auto cmd = value.find("cmd");
    const auto args = value.find("args");
    if (label == value.end() || !label->is_string() || cmd == value.end() || !cmd->is_string())
        return unexpected(std::pair<Json, std::string>(*id, "a request needs the texts `label` and `cmd`"));
    if (args != value.end() && !args->is_object())
        return unexpected(std::pair<Json, std::string>(*id, "`args` is an object"));
    return Request{*id, label->get<std::string>(), cmd->get<std::string>(),
                   args == value.end() ? Json::object() : *args};
}

// What a finished setup leaves on disk and in the keyring: the program's own writers.
void prepare_finished_setup(const std::filesystem::path& data_dir, FakeCredentialStore& keyring,
                            platform::Clock& clock) {
    if (!krvault::make_dirs(data_dir)) throw std::runtime_error("cannot make the data folder");
    const std::uint64_t now = clock.now_ms();
    if (!core::save_meta(data_dir, core::Meta{now, now, std::nullopt, 0}))
        throw std::runtime_error("cannot write the setup record");
    crypto::Key32 key;
    crypto::random_bytes(key.span());
    if (!core::store_credential(keyring, core::kVaultKeyEntry, key.span()))
        throw std::runtime_error("cannot store the vault key");
    core::Settings settings;
    settings.required_frames = 3;
    settings = core::apply_method_availability(settings, false, false);
    if (!core::save_settings(settings, data_dir / core::kSettingsFileName))
        throw std::runtime_error("cannot write the settings");
}

// The main window on screen and the session unlocked, as after the user passed the lock screen.
void show_main_unlocked(core::Core& core, FakeShell& shell) {
    shell::WindowSpec spec;
    spec.label = std::string(protect::kMainLabel);
    spec.visible = true;
    spec.focused = true;
    if (!shell.create_window(spec)) throw std::runtime_error("cannot make the main window");
    core.page.main_focused = true;
    core.page.main_shown_wanted = true;
    const std::string id = core.unlock.challenges.with(
        [](core::ChallengeMap& map) { return core::open_challenge(map, core::ChallengeKind{}); });
    protect::grant_challenge(core, id);
}

Json host_state(core::Core& core) {
    return {
        {"faceSealed", std::filesystem::exists(core.data_dir / core::kFaceTemplatesFileName)},
        {"faceFailures", core.unlock.face_guard.get().failures},
        {"absent", core.protection.presence.get().absent_since.has_value()},
        {"unlocked", core.unlock.unlocked.load()},
    };
}

int run() {
    TempDir dir;
    FakeServices fakes;
    core::Services services = fakes.services();
    // Real time: the hint's rate limit and the guard's waits meet a page that runs in real time.
    services.clock = platform::system_clock();
    const core::CoreConfig config = fake_core_config(dir);
    prepare_finished_setup(config.data_dir, *fakes.credentials, *services.clock);
    auto created = core::Core::create(services, config);
    if (!created) throw std::runtime_error("Core: " + created.error());
    std::shared_ptr<core::Core> core = std::move(*created);
    // The vault key the face commands need comes in from the keyring on a start-up thread.
    core->join_startup_threads();
    auto dispatcher = std::make_shared<commands::Dispatcher>(fakes.runtime, app::command_table());
    dispatcher->manage(core);
    const shell::InvokeHandler handler = commands::make_invoke_handler(dispatcher);
    show_main_unlocked(*core, *fakes.shell);

    Output out;
    out.line({{"ready", true}, {"dataDir", config.data_dir.string()}});

    // The reader hands lines to this thread, which the fake shell counts as the main thread: it
    // runs immediate commands and posted closures here, as the window system's loop would.
    std::mutex mutex;
    std::condition_variable woken;
    std::deque<LineReader::Line> lines;
    bool input_ended = false;
    std::thread reader([&] {
        LineReader input;
        for (;;) {
            auto line = input.next();
            std::lock_guard lock(mutex);
            if (!line) {
                input_ended = true;
                woken.notify_one();
                return;
            }
            lines.push_back(std::move(*line));
            woken.notify_one();
        }
    });

    std::atomic<int> unanswered{0};
    std::size_t events_written = 0;
    const auto write_events = [&] {
        const auto events = fakes.shell->events();
        for (; events_written < events.size(); ++events_written) {
            const auto& e = events[events_written];
            out.line({{"event", e.event},
                      {"window", e.window ? Json(*e.window) : Json(nullptr)},
                      {"payload", e.payload}});
        }
    };
    for (;;) {
        std::optional<LineReader::Line> line;
        bool ended = false;
        {
            std::unique_lock lock(mutex);
            woken.wait_for(lock, std::chrono::milliseconds(20),
                           [&] { return !lines.empty() || input_ended; });
            if (!lines.empty()) {
                line = std::move(lines.front());
                lines.pop_front();
            } else {
                ended = input_ended;
            }
        }
        if (line) {
            auto request = read_request(*line);
            if (!request) {
                out.line({{"id", request.error().first}, {"error", request.error().second}});
            } else if (request->cmd.starts_with(kHostPrefix)) {
                if (request->cmd == "host:state") {
                    out.line({{"id", request->id}, {"ok", host_state(*core)}});
                } else {
                    out.line({{"id", request->id}, {"error", "no host call " + request->cmd}});
                }
            } else {
                ++unanswered;
                shell::InvokeRequest call{
                    request->cmd, std::move(request->args), request->label,
                    shell::Resolver([&out, &unanswered, id = request->id](shell::Resolver::Answer answer) {
                        if (answer) {
                            out.line({{"id", id}, {"ok", std::move(*answer)}});
                        } else {
                            out.line({{"id", id}, {"error", std::move(answer).error()}});
                        }
                        --unanswered;
                    })};
                if (!handler(call)) call.resolver.reject(shell::command_not_found_text(request->cmd));
            }
        }
        fakes.shell->pump();
        write_events();
        if (ended && unanswered.load() == 0) break;
    }
    reader.join();
    dispatcher->manage(nullptr);
    fakes.shell->pump();
    write_events();
    return 0;
}

}  // namespace
}  // namespace kelvaris::testing

int main() {
    try {
        return kelvaris::testing::run();
    } catch (const std::exception& e) {
        std::cerr << "kelvaris_page_host: " << e.what() << "\n";
        return 1;
    }
}
