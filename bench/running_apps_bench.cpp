// The list of running applications the main window offers when the user adds an application
// to app lock: 500 processes of 150 executables (several in version folders), 50 rules, and the
// desktop's names for two executables in three. Runs on the blocking pool; the user waits for
// it. Goal: at most 300 ms. Measured as the collection and as the page's call through the
// dispatcher.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "applock/picking.hpp"
#include "core/meta.hpp"
#include "support/program_commands.hpp"

namespace {

using namespace kelvaris;
namespace fakes = kelvaris::testing;

constexpr std::uint32_t kProcesses = 500;
constexpr std::uint32_t kExecutables = 150;
constexpr std::uint32_t kRules = 50;

std::string executable(std::uint32_t i) {
    // Every third application updates itself into version folders.
    if (i % 3 == 0)
        return "/home/user/.local/share/app" + std::to_string(i) + "/app-1." + std::to_string(i) + ".0/app";
    return "/usr/lib/app" + std::to_string(i) + "/bin/app" + std::to_string(i);
}

class RunningProgram {
  public:
    static RunningProgram& get() {
        static RunningProgram program;
        return program;
    }

    core::Core& core() { return *program_.core; }
    shell::InvokeHandler& handler() { return program_.handler; }

  private:
    RunningProgram() {
        program_.core->setup.setup_meta.set(core::Meta{1, 1, std::nullopt, 0});
        program_.core->unlock.unlocked = true;
        for (std::uint32_t pid = 1; pid <= kProcesses; ++pid) {
            const std::uint32_t app = pid % kExecutables;
            program_.fakes.processes->add(pid, "app" + std::to_string(app), executable(app));
        }
        for (std::uint32_t app = 0; app < kExecutables; ++app) {
            if (app % 3 != 2)
                program_.fakes.app_info->set_name(executable(app), "Application " + std::to_string(app));
        }
        std::vector<core::AppRule> rules;
        for (std::uint32_t i = 0; i < kRules; ++i) {
            // Rules stored at another version, or for executables not running.
            const std::uint32_t app = i * 5;
            rules.push_back({"app-" + std::to_string(i), "Rule " + std::to_string(i),
                             app % 3 == 0
                                 ? "/home/user/.local/share/app" + std::to_string(app) + "/app-0.9.0/app"
                                 : executable(app),
                             i % 4 != 0});
        }
        program_.core->setup.settings.write(
            [&](core::Settings& settings) { settings.apps = std::move(rules); });
    }

    fakes::TempDir dir_;
    fakes::FakeProgramCommands program_{dir_};
};

void CollectRunningApps(benchmark::State& state) {
    auto& program = RunningProgram::get();
    const auto first = applock::collect_running_apps(program.core());
    if (!first || first->size() != kExecutables) state.SkipWithError("not one entry per executable");
    for (auto _ : state) benchmark::DoNotOptimize(applock::collect_running_apps(program.core()));
}
BENCHMARK(CollectRunningApps)->Unit(benchmark::kMillisecond);

void ListRunningAppsCommand(benchmark::State& state) {
    auto& handler = RunningProgram::get().handler();
    for (auto _ : state) {
        auto answer = fakes::invoke(handler, "list_running_apps", shell::Json::object());
        if (!answer || answer->size() != kExecutables) {
            state.SkipWithError("no list of 150");
            break;
        }
        benchmark::DoNotOptimize(answer);
    }
}
BENCHMARK(ListRunningAppsCommand)->Unit(benchmark::kMillisecond);

}  // namespace
