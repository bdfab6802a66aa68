/*
 * Settles whether this start is the primary instance, and turns the "--lock" arguments of a
 * command line into a request to the vault. A later start's arguments arrive at
 * on_second_instance, which locks the named paths or else brings the main window forward. The
 * first start's arguments go through handle_lock_args_when_ready. That thread polls the start-up
 * sweep flag until the keyring's part has ended or its patience runs out. lock_refusal_text then
 * turns a refusal into the text written on the terminal.
 */
#include "app/instance.hpp"

#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>
#include <utility>

#include "app/command_line.hpp"
#include "vault/vault.hpp"

namespace kelvaris::app {
namespace {

// How often a wait for the keyring's part of the start looks again.
constexpr std::chrono::milliseconds kKeyringLook{20};
// How much of the paths a refusal names; the rest are counted.
constexpr std::size_t kNamedPathsBytes = 8 * 1024;

}  // namespace

std::optional<int> settle_instance(shell::SingleInstance& instance, const shell::Handover& mine) {
    const auto role = instance.acquire(mine);
    if (!role) {
        // Neither role could be taken: a line on the error output and exit status 1.
        std::fprintf(stderr, "single instance: %s\n", role.error().c_str());
        return 1;
    }
    // The primary instance gets no exit status, so the caller goes on starting.
    if (*role == shell::SingleInstance::Role::primary) return std::nullopt;
    // What the running instance made of this command line, for whoever typed it.
    const std::string answer = instance.await_answer(kAnswerPatience);
    // An empty answer writes nothing; a line ending is added when the answer lacks one.
    if (!answer.empty()) {
        std::fputs(answer.c_str(), stderr);
        if (answer.back() != '\n') std::fputc('\n', stderr);
    }
    return 0;
}

std::vector<std::string> parse_lock_args(const std::vector<std::string>& args, std::string_view cwd) {
    std::vector<std::string> paths;
    for (std::size_t i = 0; i < args.size(); ++i) {
        // Each "--lock" takes exactly the next argument, and a trailing "--lock" is skipped. With
        // cwd "/w", {"prog","--lock","a","--lock","--lock"} gives "/w/a" and "/w/--lock".
        if (args[i] != kLockArg || i + 1 >= args.size()) continue;
        // Whatever follows is a path, even one that looks like an option.
        const std::string& path = args[++i];
        // With no known working folder, relative paths are kept as they are.
        if (!cwd.empty() && !std::filesystem::path(path).is_absolute()) {
            paths.push_back((std::filesystem::path(cwd) / path).string());
        } else {
            paths.push_back(path);
        }
    }
    return paths;
}

LockRequest handle_lock_args(core::Core& core, const std::vector<std::string>& args, std::string_view cwd) {
    LockRequest request{parse_lock_args(args, cwd), {}};
    // With no paths the vault is not called and the refusal stays empty.
    if (request.paths.empty()) return request;
    if (auto added = vault::add_to_vault(core, request.paths, vault::message_box_reporter(core)); !added)
        request.refusal = std::move(added).error();
    return request;
}

bool keyring_start_ended(const core::Core& core) {
    // The start-up sweep's flag marks the end of the keyring's part of the start.
    return core.jobs.temp_sweep_done->load();
}

std::jthread handle_lock_args_when_ready(std::shared_ptr<core::Core> core, std::vector<std::string> args,
                                         std::string cwd, std::function<void(const LockRequest&)> told,
                                         std::chrono::milliseconds patience) {
    return std::jthread([core = std::move(core), args = std::move(args), cwd = std::move(cwd),
                         told = std::move(told), patience](std::stop_token stop) {
        const auto deadline = std::chrono::steady_clock::now() + patience;
        // The local mutex and condition variable serve only as a stoppable sleep. The predicate is
        // always false, so each wait ends after kKeyringLook or on a stop request.
        std::mutex mutex;
        std::condition_variable_any woken;  // only a stop request wakes it early
        std::unique_lock lock(mutex);
        // The loop ends once the keyring's part has ended or the deadline has passed.
        while (!keyring_start_ended(*core) && std::chrono::steady_clock::now() < deadline) {
            if (stop.stop_requested() || core->jobs.stopping.load()) return;
            woken.wait_for(lock, stop, kKeyringLook, [] { return false; });
        }
        // A stop request still lets the paths through if the keyring's part had ended; after the
        // deadline it does not.
        if (stop.stop_requested() && !keyring_start_ended(*core)) return;
        // told runs on this thread, not on the caller's.
        told(handle_lock_args(*core, args, cwd));
    });
}

std::string lock_refusal_text(const LockRequest& request) {
    if (request.paths.empty() || request.refusal.empty()) return {};
    std::string text = std::string(kLockArg) + ": " + request.refusal + "; not locked:\n";
    std::size_t named = 0;
    for (const auto& path : request.paths) {
        const std::string line = "  " + terminal_text(path) + "\n";
        // The first path is always named, however long it is. Later paths stop once the text,
        // header included, would pass kNamedPathsBytes.
        if (named > 0 && text.size() + line.size() > kNamedPathsBytes) break;
        text += line;
        ++named;
    }
    // For example, with 3 paths and 2 named, this adds "and 1 more".
    if (named < request.paths.size())
        text += "  and " + std::to_string(request.paths.size() - named) + " more\n";
    return text;
}

std::string on_second_instance(const std::shared_ptr<core::Core>& core, MainWindow& main_window,
                               const std::vector<std::string>& args, std::string_view cwd) {
    const LockRequest request = handle_lock_args(*core, args, cwd);
    // A command line without paths only shows the main window and sends an empty answer.
    if (request.paths.empty()) {
        show_main_window(core, main_window);
        return {};
    }
    // The refusal is also written on this instance's own error output, besides the text returned
    // to the later start.
    if (!request.refusal.empty()) std::fprintf(stderr, "--lock: %s\n", request.refusal.c_str());
    return lock_refusal_text(request);
}

}  // namespace kelvaris::app
