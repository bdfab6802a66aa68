// Assembling the application on GTK: the builder records what the program registers, builds the
// shell on the main thread, runs the setup hook, and opens the door to later starts.
#include <exception>
#include <type_traits>
#include <utility>
#include <variant>

#include "shell/gtk/gtk_backend.hpp"
#include "shell/gtk/gtk_dialogs.hpp"
#include "shell/gtk/gtk_shell.hpp"
#include "shell/gtk/gtk_tray.hpp"

namespace kelvaris::shell::gtk {
namespace {

// The built application: handle() gives the same shell the builder used, and run() hands the
// calling thread to that shell's loop.
class GtkApp final : public App {
  public:
    GtkApp(std::shared_ptr<GtkShell> shell, std::shared_ptr<Tray> tray)
        : shell_(std::move(shell)), tray_(std::move(tray)) {}
    std::shared_ptr<Shell> handle() override { return shell_; }
    int run(RunEventHandler on_run_event) override {
        const int status = shell_->run_loop(std::move(on_run_event));
        // The tray is ended only after the loop has returned, so no event the loop delivers finds
        // it gone; the loop's status is passed back unchanged.
        end_tray(*tray_);
        return status;
    }

  private:
    std::shared_ptr<GtkShell> shell_;
    std::shared_ptr<Tray> tray_;
};

// Records the program's registrations. Most of them go straight to the shell, while the
// second-instance handler and the setup hook wait in fields until build() uses them. The
// single-instance object and the context are taken from the options at construction.
class GtkBuilder final : public Builder {
  public:
    GtkBuilder(std::shared_ptr<GtkShell> shell, std::shared_ptr<Tray> tray, std::shared_ptr<Hotkey> hotkey,
               Options options)
        : shell_(std::move(shell)),
          tray_(std::move(tray)),
          hotkey_(std::move(hotkey)),
          single_instance_(std::move(options.single_instance)),
          context_(options.context) {}

    void set_invoke_key(std::string key) override { shell_->set_invoke_key(std::move(key)); }

    void add_plugin(Plugin plugin) override {
        std::visit(
            [this](auto& chosen) {
                using P = std::decay_t<decltype(chosen)>;
                // Only this kind and GlobalShortcutPlugin change anything here; a second
                // SingleInstancePlugin replaces the handler of the first.
                if constexpr (std::is_same_v<P, SingleInstancePlugin>) {
                    on_second_instance_ = std::move(chosen.on_second_instance);
                } else if constexpr (std::is_same_v<P, GlobalShortcutPlugin>) {
                    // Presses of what the program registers later reach the plug-in's handler.
                    std::weak_ptr<GtkShell> weak = shell_;
                    // The weak pointer keeps the hotkey's handler from holding the shell alive;
                    // once the shell is gone, or the plug-in's handler is empty, presses are
                    // dropped.
                    hotkey_->set_handler(
                        [weak, handler = std::move(chosen.on_shortcut)](const Shortcut& pressed) {
                            if (auto shell = weak.lock(); shell && handler) handler(shell, pressed);
                        });
                }
                // The other plug-ins' services reach the program through their own interfaces
                // (dialogs, opener, autostart, tray, the shortcut's registration).
            },
            plugin);
    }

    void set_setup_hook(SetupHook hook) override { setup_hook_ = std::move(hook); }
    void register_async_scheme(std::string scheme, SchemeHandler handler) override {
        shell_->add_scheme(std::move(scheme), std::move(handler));
    }
    void set_window_event_handler(WindowEventHandler handler) override {
        shell_->set_window_event_handler(std::move(handler));
    }
    void set_invoke_handler(InvokeHandler handler) override {
        shell_->set_invoke_handler(std::move(handler));
    }

    Expected<Context, std::string> make_context() override {
        // A missing front end fails here, before build(); the context returned is the one taken
        // from the options.
        if (auto present = GtkShell::check_embedded_front_end(); !present) return unexpected(present.error());
        return context_;
    }

    Expected<std::unique_ptr<App>, std::string> build(Context context) override {
        (void)context;
        // The shell starts before the hook runs, because the hook receives it; a hook error, or an
        // exception it throws, fails the whole build, and no App is returned.
        if (auto started = shell_->start(); !started) return unexpected(started.error());
        if (setup_hook_) {
            Expected<void, std::string> set_up;
            try {
                set_up = setup_hook_(shell_);
            } catch (const std::exception& error) {
                set_up = unexpected(std::string(error.what()));
            }
            if (!set_up) return unexpected(set_up.error());
        }
        // Listening starts only once the hook has succeeded, and only when both a single-instance
        // object and a handler exist; without either, later starts get no hand-over.
        if (single_instance_ && on_second_instance_) {
            // Each later start is handled on the main thread, one at a time, after what runs there
            // now, and hears the handler's answer. Dropped unhandled, it hears nothing.
            std::weak_ptr<GtkShell> weak = shell_;
            single_instance_->listen([weak, handler = on_second_instance_](Handover handover, Answer answer) {
                auto shell = weak.lock();
                if (!shell) return;
                // The shell is looked up again when the posted work runs, because it may end
                // between posting and running; in that case answer is never called.
                shell->post(
                    [weak, handler, handover = std::move(handover), answer = std::move(answer)]() mutable {
                        if (auto alive = weak.lock()) {
                            answer(handler(alive, std::move(handover.args), std::move(handover.cwd)));
                        }
                    });
            });
        }
        return std::unique_ptr<App>(std::make_unique<GtkApp>(shell_, tray_));
    }

  private:
    std::shared_ptr<GtkShell> shell_;
    std::shared_ptr<Tray> tray_;
    std::shared_ptr<Hotkey> hotkey_;
    std::shared_ptr<SingleInstance> single_instance_;
    Context context_;
    SecondInstanceHandler on_second_instance_;
    SetupHook setup_hook_;
};

}  // namespace

// The shell is made first and given a pointer to itself. The tray, hotkey and dialogs reach it
// only through weak pointers, so they never keep it alive, and each of their calls made after it
// is gone reports failure.
Backend make_backend(Options options) {
    auto shell = std::make_shared<GtkShell>(options);
    shell->set_self(shell);
    std::weak_ptr<GtkShell> weak = shell;
    const MainRunner run_on_main = [weak](const std::function<void()>& work) {
        auto alive = weak.lock();
        return alive && alive->run_on_main(work);
    };
    auto tray = make_tray(run_on_main);
    auto hotkey = make_hotkey(run_on_main);
    auto dialogs = make_dialogs(DialogHost{[weak](std::function<void()> work) {
                                               auto alive = weak.lock();
                                               return alive && alive->post(std::move(work));
                                           },
                                           [weak] {
                                               auto alive = weak.lock();
                                               return alive && alive->on_main_thread();
                                           },
                                           [weak] {
                                               auto alive = weak.lock();
                                               // A shell that no longer exists counts as ended,
                                               // just as one whose loop has finished.
                                               return !alive || alive->ended();
                                           },
                                           [weak](std::string_view label) -> GtkWindow* {
                                               auto alive = weak.lock();
                                               return alive ? alive->toplevel(label) : nullptr;
                                           }});
    // The shell gets the dialogs as well, for the main page's file picker.
    shell->set_dialogs(dialogs);
    auto builder = std::make_unique<GtkBuilder>(shell, tray, hotkey, std::move(options));
    // The shell itself is handed out as the Monitors service.
    return Backend{std::move(builder), shell, std::move(tray), std::move(hotkey), std::move(dialogs)};
}

}  // namespace kelvaris::shell::gtk
