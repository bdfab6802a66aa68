// The one dispatcher of the page's commands. The shell hands it every call; it finds the
// command by its exact name, checks that the calling window's view uses that command, takes
// Core from the managed state, and runs the command at once or as a task on the runtime.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "commands/command.hpp"
#include "core/core.hpp"
#include "core/runtime.hpp"
#include "shell/invoke.hpp"

namespace kelvaris::commands {

class Dispatcher {
  public:
    // A name given twice in the table is a fault of the program: it ends at once.
    Dispatcher(std::shared_ptr<core::Runtime> runtime, std::vector<Command> table);

    // Registers Core as the state commands reach; the setup hook does it before any window exists.
    // The end of the run registers none, so that Core can go while the shell still holds this
    // dispatcher: later calls get the not-managed rejection, calls under way keep their own
    // reference.
    void manage(std::shared_ptr<core::Core> core);

    // Returns false, leaving the request untouched, when no command has exactly this name.
    // Otherwise answers through the request's resolver: a window whose view does not use the
    // command is refused; an immediate command answers before this returns; a task command is
    // handed to the runtime, which answers when it ends, arguments that do not decode included.
    bool invoke_handler(shell::InvokeRequest& request);

    // Core from the managed state, or the rejection when none is registered.
    Expected<std::shared_ptr<core::Core>, std::string> core_state(std::string_view command) const;

    const Command* find(std::string_view name) const;

  private:
    std::shared_ptr<core::Runtime> runtime_;
    std::unordered_map<std::string, Command> table_;
    mutable std::mutex core_mutex_;
    std::shared_ptr<core::Core> core_;
};

// The handler the shell calls, keeping the dispatcher alive.
shell::InvokeHandler make_invoke_handler(std::shared_ptr<Dispatcher> dispatcher);

}  // namespace kelvaris::commands
