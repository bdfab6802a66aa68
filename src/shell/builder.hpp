// Assembling the application on the window shell: the program registers its plug-ins, hooks
// and handlers on a builder, the builder makes the application, and the application's event
// loop then owns the main thread until the program ends.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "base/expected.hpp"
#include "shell/hotkey.hpp"
#include "shell/invoke.hpp"
#include "shell/shell.hpp"

namespace kelvaris::shell {

// A second start of the program hands over its arguments and working folder, then ends. The
// handler's answer is a text for that start's terminal (empty: nothing to say).
using SecondInstanceHandler =
    std::function<std::string(const std::shared_ptr<Shell>&, std::vector<std::string> args, std::string cwd)>;
// A press of a registered system-wide shortcut; releases never arrive.
using ShortcutHandler = std::function<void(const std::shared_ptr<Shell>&, const Shortcut&)>;
// Runs once on the main thread while the application is built, before the event loop; an
// error makes the build fail.
using SetupHook = std::function<Expected<void, std::string>(const std::shared_ptr<Shell>&)>;

// One request to a custom URI scheme and its answer.
struct SchemeRequest {
    std::string method;
    std::string uri;
    std::vector<std::pair<std::string, std::string>> headers;
};
struct SchemeResponse {
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers;
    std::vector<std::uint8_t> body;
};
// Answers the request once, from any thread.
using SchemeResponder = std::function<void(SchemeResponse)>;
using SchemeHandler = std::function<void(const std::shared_ptr<Shell>&, SchemeRequest, SchemeResponder)>;

// The plug-ins: services of the shell that the program switches on.
struct SingleInstancePlugin {
    SecondInstanceHandler on_second_instance;
};
struct OpenerPlugin {};
struct UpdaterPlugin {};
struct ProcessPlugin {};
struct DialogPlugin {};
struct AutostartPlugin {
    std::vector<std::string> launch_args;  // what the start-at-login entry passes
};
struct GlobalShortcutPlugin {
    ShortcutHandler on_shortcut;  // shortcuts are registered later, at run time, with shell::Hotkey
};
using Plugin = std::variant<SingleInstancePlugin, OpenerPlugin, UpdaterPlugin, ProcessPlugin, DialogPlugin,
                            AutostartPlugin, GlobalShortcutPlugin>;

// The application's configuration facts; the backend adds its embedded front end.
struct Context {
    std::string product_name;
    std::string version;
    std::string identifier;
};

// A built application: its handle for the rest of the program, and its event loop.
class App {
  public:
    virtual ~App() = default;
    virtual std::shared_ptr<Shell> handle() = 0;
    // Runs the event loop on the calling (main) thread until the program ends; the exit code.
    virtual int run(RunEventHandler on_run_event) = 0;
};

class Builder {
  public:
    virtual ~Builder() = default;

    // Built into the page's bridge script; the shell accepts a call only when it carries it.
    virtual void set_invoke_key(std::string key) = 0;
    virtual void add_plugin(Plugin plugin) = 0;
    virtual void set_setup_hook(SetupHook hook) = 0;
    // Each request may be answered later, from another thread.
    virtual void register_async_scheme(std::string scheme, SchemeHandler handler) = 0;
    virtual void set_window_event_handler(WindowEventHandler handler) = 0;
    virtual void set_invoke_handler(InvokeHandler handler) = 0;

    // Makes the configuration with the embedded front end; may need a deep stack.
    virtual Expected<Context, std::string> make_context() = 0;
    // Builds the application, running the setup hook.
    virtual Expected<std::unique_ptr<App>, std::string> build(Context context) = 0;
};

}  // namespace kelvaris::shell
