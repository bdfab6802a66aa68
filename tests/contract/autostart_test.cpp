// The start-at-login contract, on the fake and on the XDG autostart entry in a temporary
// $XDG_CONFIG_HOME, whose Exec is read by the Desktop Entry rules.
#include "platform/linux/autostart.hpp"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "contract/autostart_contract.hpp"
#include "support/desktop_verbs.hpp"
#include "support/fake_services.hpp"
#include "support/temp_dir.hpp"

namespace kelvaris::contract {

namespace fs = std::filesystem;

class FakeAutostartEnvironment {
  public:
    std::shared_ptr<platform::Autostart> autostart() const { return autostart_; }
    std::shared_ptr<platform::Autostart> autostart_that_cannot_write() const {
        auto failing = std::make_shared<testing::FakeAutostart>();
        failing->fail("cannot write the entry");
        return failing;
    }
    fs::path program() const { return "/opt/Kelvaris/kelvaris"; }
    // The fake keeps only whether it is on; what it starts is the program's start at login.
    std::optional<std::vector<std::string>> started_at_login() const {
        if (!autostart_->enabled) return std::nullopt;
        return std::vector<std::string>{program().string(), "--autostart"};
    }

  private:
    std::shared_ptr<testing::FakeAutostart> autostart_ = std::make_shared<testing::FakeAutostart>();
};

class XdgAutostartEnvironment {
  public:
    std::shared_ptr<platform::Autostart> autostart() const {
        return platform::xdg::make_autostart(entry(config_home()));
    }
    // The configuration folder is a file.
    std::shared_ptr<platform::Autostart> autostart_that_cannot_write() const {
        testing::write_file(dir_ / "not a folder", "");
        return platform::xdg::make_autostart(entry(dir_ / "not a folder"));
    }
    fs::path program() const { return dir_ / "Kelvaris $HOME 100%" / "kelvaris"; }
    std::optional<std::vector<std::string>> started_at_login() const {
        const fs::path file = platform::xdg::autostart_file(entry(config_home()));
        if (!fs::exists(file)) return std::nullopt;
        auto command = testing::desktop_exec(file, "Desktop Entry", {});
        if (!command) return std::vector<std::string>{"unreadable: " + command.error()};
        return *command;
    }

  private:
    fs::path config_home() const { return dir_ / "config home"; }
    platform::xdg::AutostartEntry entry(fs::path config) const {
        return {std::move(config), "org.kelvaris.Test", "Kelvaris", program()};
    }

    testing::TempDir dir_;
};

using Backends = ::testing::Types<FakeAutostartEnvironment, XdgAutostartEnvironment>;
INSTANTIATE_TYPED_TEST_SUITE_P(Autostart, AutostartContract, Backends);

}  // namespace kelvaris::contract
