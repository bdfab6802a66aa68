// The status command after setup, unlocked, with 50 intruder photos in the data folder and an
// enrolled face: the page asks for it on the main thread, where a frame lasts 16.7 ms. Goal:
// at most 2 ms. Measured as the function and as the page's call through the dispatcher.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "app/command_table.hpp"
#include "app/main_window.hpp"
#include "app/status.hpp"
#include "commands/dispatcher.hpp"
#include "core/meta.hpp"
#include "support/program_commands.hpp"

namespace {

using namespace kelvaris;
namespace fakes = kelvaris::testing;

constexpr int kIntruders = 50;
constexpr std::uint64_t kSeenAt = 1'700'000'000'000;

class SetUpProgram {
  public:
    static SetUpProgram& get() {
        static SetUpProgram program;
        return program;
    }

    core::Core& core() { return *core_; }
    shell::InvokeHandler& handler() { return handler_; }

  private:
    SetUpProgram() {
        core_->setup.setup_meta.set(core::Meta{1, 1, std::nullopt, kSeenAt});
        core_->unlock.unlocked = true;
        const auto data = dir_ / "data";
        std::filesystem::create_directories(data / "intruders");
        for (int i = 0; i < kIntruders; ++i) {
            // Half taken after the last look, half before.
            char name[64];
            std::snprintf(name, sizeof name, "%013llu-0badcafe.sealed",
                          static_cast<unsigned long long>(kSeenAt - kIntruders / 2 + i));
            fakes::write_file(data / "intruders" / name, "sealed photo");
        }
        fakes::write_file(data / "face.sealed", "sealed templates");
        shell::WindowSpec spec;
        spec.label = std::string(app::kMainLabel);
        spec.url = "index.html";
        (void)program_.fakes.shell->create_window(spec);
        core_->page.main_focused = true;
        core_->page.main_shown_wanted = true;
    }

    fakes::TempDir dir_;
    fakes::FakeProgramCommands program_{dir_};
    std::shared_ptr<core::Core>& core_ = program_.core;
    shell::InvokeHandler& handler_ = program_.handler;
};

void AppStatusAfterSetup(benchmark::State& state) {
    auto& core = SetUpProgram::get().core();
    if (app::app_status(core)["unseenIntruders"] != kIntruders / 2 - 1) state.SkipWithError("wrong count");
    for (auto _ : state) benchmark::DoNotOptimize(app::app_status(core));
}
BENCHMARK(AppStatusAfterSetup)->Unit(benchmark::kMicrosecond);

void AppStatusCommandAfterSetup(benchmark::State& state) {
    auto& handler = SetUpProgram::get().handler();
    for (auto _ : state) {
        auto answer = fakes::invoke(handler, "app_status", shell::Json::object());
        if (!answer) state.SkipWithError(answer.error().c_str());
        benchmark::DoNotOptimize(answer);
    }
}
BENCHMARK(AppStatusCommandAfterSetup)->Unit(benchmark::kMicrosecond);

}  // namespace
