// Fixtures for tests of the program's own features: Core on fakes reached through the whole
// command table, and the program's parts on fakes. Only for test targets that link the app.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/command_table.hpp"
#include "app/identity.hpp"
#include "app/program.hpp"
#include "commands/dispatcher.hpp"
#include "core/meta.hpp"
#include "support/fake_core.hpp"
#include "support/fake_monitors.hpp"
#include "support/program_commands.hpp"

namespace kelvaris::testing {

// Core on fakes in the test's folder, with the program's commands as the page calls them.
class CommandsOnFakeCoreTest : public TempDirTest {
  protected:
    FakeProgramCommands program_{dir_};
    FakeServices& fakes_ = program_.fakes;
    std::shared_ptr<core::Core>& core_ = program_.core;
    std::shared_ptr<commands::Dispatcher>& dispatcher_ = program_.dispatcher;
    shell::InvokeHandler& handler_ = program_.handler;
};

// The program's parts on `fakes` (the shell comes from the run, so none is given), with the
// user's folders below `home`; `set_up_before` leaves a setup record there first.
inline app::ProgramParts fake_program_parts(FakeServices& fakes, const std::filesystem::path& home,
                                            bool set_up_before) {
    if (set_up_before) {
        EXPECT_TRUE(core::save_meta(home / "data" / app::kAppIdentifier, core::Meta{1, 1, std::nullopt, 0}));
    }
    app::ProgramParts parts;
    parts.services = fakes.services();
    parts.services.shell = nullptr;
    parts.monitors = std::make_shared<FakeMonitors>();
    parts.dispatcher = std::make_shared<commands::Dispatcher>(fakes.runtime, app::command_table());
    parts.environment = [home = home.string()](std::string_view name) -> std::optional<std::string> {
        if (name == "HOME") return home;
        if (name == "XDG_DATA_HOME") return home + "/data";
        if (name == "XDG_STATE_HOME") return home + "/state";
        return std::nullopt;
    };
    return parts;
}

}  // namespace kelvaris::testing
