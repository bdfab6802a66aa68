/*
 * Implements Autostart with one desktop entry file, whose path is fixed at construction from the
 * entry's config home and app id. enable builds the whole entry text in memory and writes it with
 * write_atomic, so the file is replaced in one step. disable and is_enabled treat a missing file,
 * or a parent that is not a directory, as the entry being absent.
 */
#include "platform/linux/autostart.hpp"

#include <cerrno>
#include <cstdint>
#include <span>
#include <string>

#include "krvault/atomic_file.hpp"
#include "krvault/io.hpp"
#include "platform/linux/desktop_entry.hpp"

namespace kelvaris::platform::xdg {
namespace {

namespace fs = std::filesystem;

class XdgAutostart final : public platform::Autostart {
  public:
    // file_ is built from entry_, which is declared before it and so is already moved in. Swapping
    // the members' order would read a moved-from entry.
    explicit XdgAutostart(AutostartEntry entry) : entry_(std::move(entry)), file_(autostart_file(entry_)) {}

    Expected<void, std::string> enable() override {
        if (!entry_.executable) return unexpected(std::string("the program's own path cannot be read"));
        // A path a command line cannot carry is refused before anything is written, so any old
        // entry stays untouched.
        if (auto fits = check_command_path(*entry_.executable, "the program's path"); !fits) return fits;
        // Exec passes the executable through exec_argument and then adds --autostart. Name is
        // inserted as given.
        const std::string text =
            "[Desktop Entry]\n"
            "Type=Application\n"
            "Name=" +
            entry_.name +
            "\n"
            "Exec=" +
            exec_argument(entry_.executable->native()) +
            " --autostart\n"
            "Terminal=false\n"
            "X-GNOME-Autostart-enabled=true\n";
        const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(text.data()),
                                                  text.size());
        if (auto written = krvault::write_atomic(file_, bytes); !written) {
            return unexpected("cannot write " + file_.string() + ": " + written.error().message());
        }
        return {};
    }

    Expected<void, std::string> disable() override {
        auto removed = krvault::remove_file(file_);
        // ENOTDIR also counts as absent: when a parent is not a directory, no entry can be there.
        if (removed || removed.error().value() == ENOENT || removed.error().value() == ENOTDIR) return {};
        return unexpected("cannot remove " + file_.string() + ": " + removed.error().message());
    }

    // The entry is there. (A session that the user told to skip it keeps its own note of that.)
    Expected<bool, std::string> is_enabled() override {
        // With Follow::never, a symlink at the path is not a regular file, so it reads as not
        // enabled.
        auto status = krvault::path_status(file_, krvault::Follow::never);
        if (status) return status->type == krvault::FileType::regular;
        if (status.error().value() == ENOENT || status.error().value() == ENOTDIR) return false;
        return unexpected("cannot read " + file_.string() + ": " + status.error().message());
    }

  private:
    AutostartEntry entry_;
    fs::path file_;
};

}  // namespace

fs::path autostart_file(const AutostartEntry& entry) {
    return entry.config_home / "autostart" / (entry.app_id + ".desktop");
}

std::shared_ptr<platform::Autostart> make_autostart(AutostartEntry entry) {
    return std::make_shared<XdgAutostart>(std::move(entry));
}

}  // namespace kelvaris::platform::xdg
