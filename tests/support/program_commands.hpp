// Core on fakes in a folder of its own, behind the program's whole command table as the page
// calls it: for the tests and benchmarks of the program's features.
#pragma once

#include <memory>

#include "app/command_table.hpp"
#include "commands/dispatcher.hpp"
#include "support/fake_core.hpp"

namespace kelvaris::testing {

struct FakeProgramCommands {
    explicit FakeProgramCommands(const TempDir& dir) : core(make_fake_core(fakes, dir)) {
        dispatcher->manage(core);
    }

    FakeServices fakes;
    std::shared_ptr<core::Core> core;
    std::shared_ptr<commands::Dispatcher> dispatcher =
        std::make_shared<commands::Dispatcher>(fakes.runtime, app::command_table());
    shell::InvokeHandler handler = commands::make_invoke_handler(dispatcher);
};

}  // namespace kelvaris::testing
