#include "app/instance.hpp"

#include <cstdio>
#include <filesystem>

namespace kelvaris::app {

std::optional<int> settle_instance(shell::SingleInstance& instance, const shell::Handover& mine) {
    const auto role = instance.acquire(mine);
    if (!role) {
        std::fprintf(stderr, "single instance: %s\n", role.error().c_str());
        return 1;
    }
    if (*role == shell::SingleInstance::Role::handed_over) return 0;
    return std::nullopt;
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

bool handle_lock_args(core::Core& core, const std::vector<std::string>& args, std::string_view cwd) {
    (void)core;
    const auto paths = parse_lock_args(args, cwd);
    if (paths.empty()) return false;
    // Locking files belongs to the file vault, which this build does not contain yet.
    std::fputs("--lock: locking files and folders is not part of this build yet\n", stderr);
    return true;
}

void on_second_instance(const std::shared_ptr<core::Core>& core, MainWindow& main_window,
                        const std::vector<std::string>& args, std::string_view cwd) {
    if (!handle_lock_args(*core, args, cwd)) show_main_window(core, main_window);
}

}  // namespace kelvaris::app
