// Core on fakes behind app lock's commands, set up and unlocked, with the rules a test gives:
// for the tests of rule matching, the running-applications list and the rule from a path.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "applock/commands.hpp"
#include "commands/dispatcher.hpp"
#include "core/meta.hpp"
#include "support/fake_core.hpp"
#include "support/fake_shell.hpp"

namespace kelvaris::applock {

// Builds a rule in field order id, name, path, enabled; rules are enabled unless a test passes
// false.
inline core::AppRule app_rule(std::string id, std::string name, std::string path, bool enabled = true) {
    return core::AppRule{std::move(id), std::move(name), std::move(path), enabled};
}

class RulesTest : public testing::TempDirTest {
  protected:
    // Wires a fake core to a dispatcher holding app lock's commands and turns that into the invoke
    // handler that the tests call through, then leaves the core set up and unlocked.
    RulesTest() {
        core_ = testing::make_fake_core(fakes_, dir_);
        dispatcher_ = std::make_shared<commands::Dispatcher>(fakes_.runtime, applock_commands());
        dispatcher_->manage(core_);
        handler_ = commands::make_invoke_handler(dispatcher_);
        set_up_and_unlock();
    }

    // A stored setup meta and the unlocked flag together let commands through; clearing either one
    // makes them answer locked.
    void set_up_and_unlock() {
        core_->setup.setup_meta.set(core::Meta{1, 1, std::nullopt, 0});
        core_->unlock.unlocked.store(true);
    }
    // Replaces the whole rule list inside one settings write.
    void set_rules(std::vector<core::AppRule> rules) {
        core_->setup.settings.write([&](core::Settings& settings) { settings.apps = std::move(rules); });
    }
    // Returns a copy of the stored rules, taken under a settings read.
    std::vector<core::AppRule> rules() const {
        return core_->setup.settings.read([](const core::Settings& settings) { return settings.apps; });
    }

    // Calls as the window labelled main unless a test names another, as the test of refusals for
    // other windows does.
    shell::Resolver::Answer call(std::string command, commands::Json args = commands::Json::object(),
                                 std::string window = "main") {
        return testing::invoke(handler_, std::move(command), std::move(args), std::move(window));
    }

    testing::FakeServices fakes_;
    std::shared_ptr<core::Core> core_;
    std::shared_ptr<commands::Dispatcher> dispatcher_;
    shell::InvokeHandler handler_;
};

}  // namespace kelvaris::applock
