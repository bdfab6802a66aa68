// The file-manager entry's contract, on the fake and on the Linux file managers' entries in a
// temporary $XDG_DATA_HOME, each form read and run as its file manager would, starting a
// stand-in that records its command line.
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "contract/context_menu_contract.hpp"
#include "platform/linux/file_manager_menu.hpp"
#include "support/fake_services.hpp"
#include "support/menu_forms.hpp"
#include "support/temp_dir.hpp"

namespace kelvaris::contract {

namespace fs = std::filesystem;

class FakeContextMenuEnvironment {
  public:
    std::shared_ptr<platform::ContextMenu> menu() const { return menu_; }
    std::shared_ptr<platform::ContextMenu> menu_that_cannot_write() const {
        auto failing = std::make_shared<testing::FakeContextMenu>();
        failing->fail("cannot write the entry");
        return failing;
    }
    fs::path program(std::string_view folder) const { return fs::path("/opt") / folder / "kelvaris"; }
    fs::path item(std::string_view name) const { return fs::path("/home/user") / name; }
    // The fake's one form: the command it keeps, given the selection.
    std::vector<std::vector<std::string>> chosen_on(const std::vector<fs::path>& items) const {
        if (!menu_->installed_for) return {};
        return {lock_command(*menu_->installed_for, items)};
    }

  private:
    std::shared_ptr<testing::FakeContextMenu> menu_ = std::make_shared<testing::FakeContextMenu>();
};

class FileManagerMenuEnvironment {
  public:
    std::shared_ptr<platform::ContextMenu> menu() const {
        return platform::xdg::make_file_manager_menu(data_home());
    }
    // Nautilus's folder is a file, so the first form cannot be written.
    std::shared_ptr<platform::ContextMenu> menu_that_cannot_write() const {
        const fs::path blocked = dir_ / "blocked";
        fs::create_directories(blocked);
        testing::write_file(blocked / "nautilus", "");
        return platform::xdg::make_file_manager_menu(blocked);
    }
    fs::path program(std::string_view folder) {
        const fs::path path = dir_ / "programs" / folder / "kelvaris";
        programs_.try_emplace(path.string(), path);
        return path;
    }
    fs::path item(std::string_view name) const { return dir_ / "items" / name; }

    std::vector<std::vector<std::string>> chosen_on(const std::vector<fs::path>& items) const {
        fs::create_directories(dir_ / "items");
        std::vector<const testing::StandIn*> programs;
        for (const auto& [path, program] : programs_) programs.push_back(&program);
        std::vector<std::vector<std::string>> commands;
        for (auto& run : testing::choose_in_each_form(data_home(), items, dir_ / "items", programs)) {
            commands.push_back(std::move(run.command));
        }
        return commands;
    }

  private:
    fs::path data_home() const { return dir_ / "data home"; }

    testing::TempDir dir_;
    std::map<std::string, testing::StandIn> programs_;
};

using Backends = ::testing::Types<FakeContextMenuEnvironment, FileManagerMenuEnvironment>;
INSTANTIATE_TYPED_TEST_SUITE_P(ContextMenu, ContextMenuContract, Backends);

}  // namespace kelvaris::contract
