#include "platform/linux/file_manager_menu.hpp"

#include <cerrno>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "krvault/atomic_file.hpp"
#include "krvault/io.hpp"
#include "platform/linux/desktop_entry.hpp"

namespace kelvaris::platform::xdg {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kLabel = "Lock with Kelvaris";
constexpr std::string_view kIconName = "system-lock-screen";  // from the freedesktop icon names

// Nautilus runs the script with the selected items as its arguments (names relative to the
// folder it runs it in, which the program resolves against the working folder it is handed).
// Its newline-separated environment variables are never read: a name may hold a line break.
std::string nautilus_script(const fs::path& executable) {
    return "#!/bin/sh\n"
           "# Lock with Kelvaris: hands each selected file or folder to Kelvaris as its own\n"
           "# \"--lock\" pair. Written by Kelvaris while its file-manager entry is on.\n"
           "[ \"$#\" -gt 0 ] || exit 0\n"
           "for item do\n"
           "    shift\n"
           "    set -- \"$@\" --lock \"$item\"\n"
           "done\n"
           "exec " +
           shell_word(executable.native()) + " \"$@\"\n";
}

// Nemo pastes the selection into its command line as text and splits it again, which no
// quoting of a file name survives; file URIs pass intact, and this script turns them back
// into paths. The percent escapes become octal escapes of printf's %b, and a final "." keeps
// the command substitution from dropping trailing line breaks.
std::string nemo_script(const fs::path& executable) {
    return "#!/bin/sh\n"
           "# Lock with Kelvaris, for Nemo: turns each selected item's file URI into its path and\n"
           "# hands each to Kelvaris as its own \"--lock\" pair. Written by Kelvaris while its\n"
           "# file-manager entry is on.\n"
           "path_of() {\n"
           "    rest=$1 format=\n"
           "    while :; do\n"
           "        case $rest in\n"
           "        *%*) ;;\n"
           "        *) break ;;\n"
           "        esac\n"
           "        format=$format${rest%%\"%\"*}\n"
           "        rest=${rest#*\"%\"}\n"
           "        case $rest in\n"
           "        00*) return 1 ;;\n"
           "        [0-9A-Fa-f][0-9A-Fa-f]*) ;;\n"
           "        *) return 1 ;;\n"
           "        esac\n"
           "        byte=$((0x${rest%\"${rest#??}\"}))\n"
           "        rest=${rest#??}\n"
           "        format=$format\\\\0$((byte / 64))$((byte / 8 % 8))$((byte % 8))\n"
           "    done\n"
           "    printf '%b.' \"$format$rest\"\n"
           "}\n"
           "[ \"$#\" -gt 0 ] || exit 0\n"
           "for uri do\n"
           "    shift\n"
           "    case $uri in\n"
           "    *\\\\*) ;;\n"
           "    file:///*)\n"
           "        if path=$(path_of \"${uri#file://}\"); then\n"
           "            set -- \"$@\" --lock \"${path%.}\"\n"
           "            continue\n"
           "        fi\n"
           "        ;;\n"
           "    esac\n"
           "    printf 'Lock with Kelvaris: skipped, not a local file: %s\\n' \"$uri\" >&2\n"
           "done\n"
           "[ \"$#\" -gt 0 ] || exit 1\n"
           "exec " +
           shell_word(executable.native()) + " \"$@\"\n";
}

// Nemo reads Exec with the key-file escapes and then as a shell-quoted command line; quoted as
// a desktop entry's argument, a path without "%" reads the same there. Nemo takes the first
// "%" it finds for its field code, so the script's path may hold none.
std::string nemo_action(const fs::path& script) {
    return "[Nemo Action]\n"
           "Name=" +
           std::string(kLabel) +
           "\n"
           "Comment=Lock the selected files and folders with Kelvaris\n"
           "Exec=" +
           exec_argument(script.native()) +
           " %U\n"
           "Icon-Name=" +
           std::string(kIconName) +
           "\n"
           "Selection=NotNone\n"
           "Extensions=any;\n"
           "Quote=double\n";
}

// Dolphin gives each selected path as its own argument in place of %F; a small shell program
// puts "--lock" before each and starts the program once for all of them.
constexpr std::string_view kPairing =
    "[ \"$#\" -gt 0 ] || exit 0; for item do shift; set -- \"$@\" --lock \"$item\"; done; exec \"$0\" \"$@\"";

std::string dolphin_menu(const fs::path& executable) {
    return "[Desktop Entry]\n"
           "Type=Service\n"
           "X-KDE-ServiceTypes=KonqPopupMenu/Plugin\n"
           "MimeType=all/all;\n"
           "Actions=lockWithKelvaris;\n"
           "X-KDE-Priority=TopLevel\n"
           "\n"
           "[Desktop Action lockWithKelvaris]\n"
           "Name=" +
           std::string(kLabel) +
           "\n"
           "Icon=" +
           std::string(kIconName) +
           "\n"
           "Exec=/bin/sh -c " +
           exec_argument(kPairing) + " " + exec_argument(executable.native()) + " %F\n";
}

Expected<void, std::string> write(const fs::path& file, const std::string& text, std::uint32_t permissions) {
    const std::span<const std::uint8_t> content(reinterpret_cast<const std::uint8_t*>(text.data()),
                                                text.size());
    if (auto written = krvault::write_atomic(file, content, permissions); !written) {
        return unexpected("cannot write " + file.string() + ": " + written.error().message());
    }
    return {};
}

class FileManagerMenu final : public ContextMenu {
  public:
    explicit FileManagerMenu(fs::path data_home) : files_(menu_files(data_home)) {}

    Expected<void, std::string> install(const fs::path& executable) override {
        if (auto fits = check_command_path(executable, "the program's path"); !fits) return fits;
        if (auto fits = check_command_path(files_.nemo_script, "the Nemo script's path"); !fits) return fits;
        if (files_.nemo_script.native().find('%') != std::string::npos) {
            return unexpected("the Nemo script's path holds a \"%\", which Nemo would read as its own: " +
                              files_.nemo_script.string());
        }
        if (auto done = write(files_.nautilus_script, nautilus_script(executable), 0700); !done) return done;
        // The script first, so that the action never names a script that is not there.
        if (auto done = write(files_.nemo_script, nemo_script(executable), 0700); !done) return done;
        if (auto done = write(files_.nemo_action, nemo_action(files_.nemo_script), 0600); !done) return done;
        // Dolphin shows a per-user service menu only when it is executable.
        return write(files_.dolphin_menu, dolphin_menu(executable), 0700);
    }

    Expected<void, std::string> remove() override {
        Expected<void, std::string> outcome;
        for (const fs::path* file :
             {&files_.nautilus_script, &files_.nemo_action, &files_.nemo_script, &files_.dolphin_menu}) {
            auto removed = krvault::remove_file(*file);
            if (removed) continue;
            const int e = removed.error().value();
            if (e == ENOENT || e == ENOTDIR) continue;  // not there
            if (outcome)
                outcome = unexpected("cannot remove " + file->string() + ": " + removed.error().message());
        }
        return outcome;
    }

  private:
    MenuFiles files_;
};

}  // namespace

MenuFiles menu_files(const fs::path& data_home) {
    return {data_home / "nautilus" / "scripts" / std::string(kLabel),
            data_home / "nemo" / "actions" / "kelvaris-lock.sh",
            data_home / "nemo" / "actions" / "kelvaris-lock.nemo_action",
            data_home / "kio" / "servicemenus" / "kelvaris-lock.desktop"};
}

std::shared_ptr<ContextMenu> make_file_manager_menu(fs::path data_home) {
    return std::make_shared<FileManagerMenu>(std::move(data_home));
}

}  // namespace kelvaris::platform::xdg
