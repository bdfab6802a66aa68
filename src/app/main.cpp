// The program's entry and composition root: it decides first whether this start is the one
// instance, then builds the real services and the GTK shell and hands them to `run`.
#include <sys/prctl.h>
#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "app/command_line.hpp"
#include "app/command_table.hpp"
#include "app/folders.hpp"
#include "app/identity.hpp"
#include "app/instance.hpp"
#include "app/program.hpp"
#include "app/run.hpp"
#include "commands/dispatcher.hpp"
#include "core/runtime.hpp"
#include "krvault/io.hpp"
#include "platform/linux/autostart.hpp"
#include "platform/linux/bus_session_events.hpp"
#include "platform/linux/bus_session_locker.hpp"
#include "platform/linux/desktop_app_info.hpp"
#include "platform/linux/file_manager_menu.hpp"
#include "platform/linux/gtk_clipboard.hpp"
#include "platform/linux/polkit_verifier.hpp"
#include "platform/linux/proc_open_files.hpp"
#include "platform/linux/proc_processes.hpp"
#include "platform/linux/secret_service_store.hpp"
#include "platform/linux/system_clock.hpp"
#include "platform/linux/x11_app_windows.hpp"
#include "platform/linux/x11_idle.hpp"
#include "shell/gtk/gio_opener.hpp"
#include "shell/gtk/gtk_backend.hpp"
#include "shell/linux/unix_single_instance.hpp"

namespace {

using namespace kelvaris;

std::string current_folder() {
    std::error_code error;
    auto folder = std::filesystem::current_path(error);
    return error ? std::string() : folder.string();
}

}  // namespace

int main(int argc, char** argv) {
    // No core dumps, and no other process of the user may attach to this one.
    ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
    shell::gtk::prefer_software_rendering();

    const std::vector<std::string> args(argv, argv + argc);
    // Help, the version and a mistyped command line are answered here, before a running
    // instance could be reached.
    if (const auto answered = app::answer_command_line(args)) {
        std::fputs(answered->out.c_str(), stdout);
        std::fputs(answered->err.c_str(), stderr);
        return answered->exit_code;
    }
    const std::string cwd = current_folder();

    // A later start hands its command line to the running instance and ends, before anything
    // else is built.
    std::shared_ptr<shell::SingleInstance> instance =
        shell::make_unix_single_instance(shell::instance_folder(app::kAppIdentifier));
    if (const auto ended = app::settle_instance(*instance, shell::Handover{args, cwd})) return *ended;

    const auto environment = app::process_environment();
    const auto executable = app::executable_path();
    shell::gtk::Options options;
    options.argv = args;
    options.context = app::context();
    options.single_instance = instance;
    if (executable) options.models_dir = executable->parent_path() / "models";
    const auto folders = app::resolve_folders(app::kAppIdentifier, environment);
    // Start at login lives in the user's XDG config folder, the parent of the program's own; the
    // settings and the main page's switch share the one entry.
    std::shared_ptr<platform::Autostart> autostart;
    if (folders) {
        autostart =
            platform::xdg::make_autostart({folders->config.parent_path(), std::string(app::kAppIdentifier),
                                           std::string(app::kProductName), executable});
        options.autostart = autostart;
        options.web_data_dir = folders->local / "web";
        options.web_cache_dir = folders->cache / "web";
        // Made here, private, before the web engine makes them with its own modes.
        (void)krvault::make_dirs(options.web_data_dir);
        (void)krvault::make_dirs(options.web_cache_dir);
    }
#ifdef KELVARIS_TEST_HOOKS
    // The real-window test's self-check, in test builds only; it reads nothing and only writes
    // its report.
    if (auto probe = environment("KELVARIS_TEST_PROBE"); probe && !probe->empty())
        options.probe_report = *probe;
    // The journeys' report of what the pages show, on SIGUSR2.
    if (auto state = environment("KELVARIS_TEST_STATE"); state && !state->empty())
        options.state_report = *state;
    // The camera check's rounds of timed detections, 0 to 1000; anything else leaves it off.
    if (auto rounds = environment("KELVARIS_TEST_CAMERA_PROBE"); rounds && !rounds->empty()) {
        int value = -1;
        const auto* end = rounds->data() + rounds->size();
        if (auto [at, error] = std::from_chars(rounds->data(), end, value);
            error == std::errc{} && at == end && value >= 0 && value <= 1000)
            options.probe_camera_rounds = value;
    }
#endif
    auto backend = shell::gtk::make_backend(std::move(options));

    app::ProgramParts parts;
    parts.services.clock = platform::system_clock();
    parts.services.credentials = platform::secret_service::make_store(std::string(app::kAppIdentifier));
    parts.services.os_verification = platform::polkit::make_verifier(std::string(app::kAppIdentifier));
    parts.services.runtime = std::make_shared<core::Runtime>();
    parts.services.opener = shell::gtk::make_gio_opener();
    // The file manager's entry lives in the user's XDG data folder, the parent of the program's own.
    if (folders)
        parts.services.context_menu = platform::xdg::make_file_manager_menu(folders->data.parent_path());
    parts.services.autostart = autostart;
    parts.services.app_info =
        platform::xdg::make_desktop_app_info(platform::xdg::app_info_options(environment));
    parts.services.processes = platform::make_proc_processes();
    parts.services.open_files = platform::make_proc_open_files();
    parts.services.clipboard = platform::gtk::make_clipboard();
    parts.services.dialogs = backend.dialogs;
    parts.services.tray = backend.tray;
    parts.monitors = backend.monitors;
    parts.services.monitors = backend.monitors;
    parts.services.app_windows = platform::x11::make_app_windows();
    parts.services.idle = platform::x11::make_idle();
    parts.services.session_locker = platform::dbus::make_session_locker();
    parts.session_events = platform::dbus::make_session_events();
    parts.hotkey = backend.hotkey;
    parts.dispatcher = std::make_shared<commands::Dispatcher>(parts.services.runtime, app::command_table());
    parts.environment = environment;
    parts.args = args;
    parts.cwd = cwd;
    parts.executable = executable;
    auto program = app::Program::create(std::move(parts));

    return app::run(*backend.builder, program->handlers());
}
