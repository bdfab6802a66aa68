// The program's entry and composition root: it decides first whether this start is the one
// instance, then builds the real services and the GTK shell and hands them to `run`.
#include <sys/prctl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/command_table.hpp"
#include "app/folders.hpp"
#include "app/identity.hpp"
#include "app/instance.hpp"
#include "app/program.hpp"
#include "app/run.hpp"
#include "commands/dispatcher.hpp"
#include "core/runtime.hpp"
#include "krvault/io.hpp"
#include "platform/clock.hpp"
#include "platform/credential_store.hpp"
#include "platform/linux/autostart.hpp"
#include "platform/linux/file_manager_menu.hpp"
#include "shell/gtk/gio_opener.hpp"
#include "shell/gtk/gtk_backend.hpp"
#include "shell/single_instance.hpp"

namespace {

using namespace kelvaris;

// The system keyring is not part of this build yet: every entry reads as unavailable, so Core
// starts with its defaults and nothing secret is kept anywhere else instead.
class UnavailableCredentialStore final : public platform::CredentialStore {
  public:
    Expected<std::optional<crypto::SecretString>, std::string> read(std::string_view) override {
        return unexpected(std::string(kText));
    }
    Expected<void, std::string> write(std::string_view, std::string_view) override {
        return unexpected(std::string(kText));
    }
    Expected<void, std::string> remove(std::string_view) override { return unexpected(std::string(kText)); }

  private:
    static constexpr std::string_view kText = "the system keyring is not available in this build";
};

std::string current_folder() {
    std::error_code error;
    auto folder = std::filesystem::current_path(error);
    return error ? std::string() : folder.string();
}

}  // namespace

int main(int argc, char** argv) {
    // No core dumps, and no other process of the user may attach to this one.
    ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);

    const std::vector<std::string> args(argv, argv + argc);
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
    if (folders) {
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
#endif
    auto backend = shell::gtk::make_backend(std::move(options));

    app::ProgramParts parts;
    parts.services.clock = platform::system_clock();
    parts.services.credentials = std::make_shared<UnavailableCredentialStore>();
    parts.services.runtime = std::make_shared<core::Runtime>();
    parts.services.opener = shell::gtk::make_gio_opener();
    if (folders) {
        // Both live in the user's XDG base folders, the parents of the program's own.
        parts.services.context_menu = platform::xdg::make_file_manager_menu(folders->data.parent_path());
        parts.services.autostart =
            platform::xdg::make_autostart({folders->config.parent_path(), std::string(app::kAppIdentifier),
                                           std::string(app::kProductName), executable});
    }
    parts.monitors = backend.monitors;
    parts.dispatcher = std::make_shared<commands::Dispatcher>(parts.services.runtime, app::command_table());
    parts.environment = environment;
    parts.args = args;
    parts.cwd = cwd;
    parts.executable = executable;
    auto program = app::Program::create(std::move(parts));

    return app::run(*backend.builder, program->handlers());
}
