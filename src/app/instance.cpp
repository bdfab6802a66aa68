#include "app/instance.hpp"

#include <cstdio>
#include <filesystem>
#include <string>

#include "app/command_line.hpp"

namespace kelvaris::app {
namespace {

// Locking files belongs to the file vault, which this build does not contain yet.
constexpr std::string_view kNoVault = "locking files and folders is not part of this build yet";
// How much of the paths a refusal names; the rest are counted.
constexpr std::size_t kNamedPathsBytes = 8 * 1024;

}  // namespace

std::optional<int> settle_instance(shell::SingleInstance& instance, const shell::Handover& mine) {
    const auto role = instance.acquire(mine);
    if (!role) {
        std::fprintf(stderr, "single instance: %s\n", role.error().c_str());
        return 1;
    }
    if (*role == shell::SingleInstance::Role::primary) return std::nullopt;
    // What the running instance made of this command line, for whoever typed it.
    const std::string answer = instance.await_answer(kAnswerPatience);
    if (!answer.empty()) {
        std::fputs(answer.c_str(), stderr);
        if (answer.back() != '\n') std::fputc('\n', stderr);
    }
    return 0;
}

std::vector<std::string> parse_lock_args(const std::vector<std::string>& args, std::string_view cwd) {
    std::vector<std::string> paths;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] != kLockArg || i + 1 >= args.size()) continue;
        // Whatever follows is a path, even one that looks like an option.
        const std::string& path = args[++i];
        if (!cwd.empty() && !std::filesystem::path(path).is_absolute()) {
            paths.push_back((std::filesystem::path(cwd) / path).string());
        } else {
            paths.push_back(path);
        }
    }
    return paths;
}

LockRequest handle_lock_args(core::Core& core, const std::vector<std::string>& args, std::string_view cwd) {
    (void)core;
    LockRequest request{parse_lock_args(args, cwd), {}};
    if (!request.paths.empty()) request.refusal = std::string(kNoVault);
    return request;
}

std::string lock_refusal_text(const LockRequest& request) {
    if (request.paths.empty() || request.refusal.empty()) return {};
    std::string text = std::string(kLockArg) + ": " + request.refusal + "; not locked:\n";
    std::size_t named = 0;
    for (const auto& path : request.paths) {
        const std::string line = "  " + terminal_text(path) + "\n";
        if (named > 0 && text.size() + line.size() > kNamedPathsBytes) break;
        text += line;
        ++named;
    }
    if (named < request.paths.size())
        text += "  and " + std::to_string(request.paths.size() - named) + " more\n";
    return text;
}

std::string on_second_instance(const std::shared_ptr<core::Core>& core, MainWindow& main_window,
                               const std::vector<std::string>& args, std::string_view cwd) {
    const LockRequest request = handle_lock_args(*core, args, cwd);
    if (request.paths.empty()) {
        show_main_window(core, main_window);
        return {};
    }
    if (!request.refusal.empty()) std::fprintf(stderr, "--lock: %s\n", request.refusal.c_str());
    return lock_refusal_text(request);
}

}  // namespace kelvaris::app
