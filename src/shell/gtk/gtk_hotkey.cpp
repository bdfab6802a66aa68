// The system-wide shortcut as a key grab on the X11 root window. Wayland gives programs no such
// grab; there every registration fails and says why.
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <keybinder.h>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <list>
#include <mutex>
#include <string>
#include <utility>

#include "shell/gtk/gtk_tray.hpp"

namespace kelvaris::shell::gtk {
namespace {

constexpr std::string_view kEnded = "the window shell has ended";

// The accelerator as the grab library reads it: "<Ctrl><Alt>L".
std::string keystring(const Shortcut& shortcut) {
    // Modifiers always come in the order Ctrl, Alt, Shift, Super, then the key: control and shift
    // with K give "<Ctrl><Shift>K".
    std::string text;
    if (shortcut.modifiers & Shortcut::control) text += "<Ctrl>";
    if (shortcut.modifiers & Shortcut::alt) text += "<Alt>";
    if (shortcut.modifiers & Shortcut::shift) text += "<Shift>";
    if (shortcut.modifiers & Shortcut::super) text += "<Super>";
    // The cast keeps only the low byte; register_now calls this only after valid_key has passed,
    // so that byte is the whole character.
    text += static_cast<char>(shortcut.key);
    return text;
}

// Only upper-case ASCII letters and digits pass; a lower-case 'a' is refused.
bool valid_key(char16_t key) {
    return (key >= u'A' && key <= u'Z') || (key >= u'0' && key <= u'9');
}

class GtkHotkey;

// One grab: its address is the library's callback data, and owner leads the callback back to the
// hotkey object.
struct Binding {
    GtkHotkey* owner = nullptr;
    Shortcut shortcut;
    std::string keystring;
};

void on_key(const char* keystring, void* data);

class GtkHotkey final : public Hotkey {
  public:
    explicit GtkHotkey(MainRunner run_on_main) : run_on_main_(std::move(run_on_main)) {}

    // Unbinding runs on the main thread, the only one that touches bindings_.
    ~GtkHotkey() override {
        (void)run_on_main_([this] {
            for (const auto& binding : bindings_) keybinder_unbind(binding.keystring.c_str(), on_key);
            bindings_.clear();
        });
    }
    GtkHotkey(const GtkHotkey&) = delete;
    GtkHotkey& operator=(const GtkHotkey&) = delete;

    void set_handler(Handler handler) override {
        // Set from any thread but read on the main thread in pressed, hence the lock.
        std::lock_guard lock(mutex_);
        handler_ = std::move(handler);
    }

    Expected<void, std::string> register_shortcut(const Shortcut& shortcut) override {
        // Preset to the ended error, which is what the caller gets if the main loop never runs the
        // work.
        Expected<void, std::string> result = unexpected(std::string(kEnded));
        (void)run_on_main_([&] { result = register_now(shortcut); });
        return result;
    }

    // On the main thread: the grab library saw a press (it never reports a release).
    void pressed(const Binding& binding) {
        // Copied under the lock and called outside it, so a handler may call set_handler itself
        // without deadlocking.
        Handler handler;
        {
            std::lock_guard lock(mutex_);
            handler = handler_;
        }
        if (!handler) return;
        // Exceptions stop here and are printed instead of unwinding into the grab library's C
        // callback.
        try {
            handler(binding.shortcut);
        } catch (const std::exception& error) {
            std::fprintf(stderr, "shortcut: the handler failed: %s\n", error.what());
        }
    }

  private:
    Expected<void, std::string> register_now(const Shortcut& shortcut) {
        GdkDisplay* display = gdk_display_get_default();
        if (!display || !GDK_IS_X11_DISPLAY(display))
            return unexpected(std::string("global shortcuts need an X11 session"));
        const std::string text = shortcut_text(shortcut);
        // A shortcut with no modifier is refused, so a bare letter or digit is never grabbed.
        if (!valid_key(shortcut.key) || shortcut.modifiers == 0)
            return unexpected("not a shortcut that can be grabbed: " + text);
        if (std::any_of(bindings_.begin(), bindings_.end(),
                        [&](const Binding& binding) { return binding.shortcut == shortcut; })) {
            return unexpected(text + " is registered already");
        }
        // The static initialiser runs keybinder_init once per process, on the first registration
        // that passes the checks.
        static const bool initialised = [] {
            keybinder_init();
            return true;
        }();
        (void)initialised;
        // The list keeps each binding's address for the library's callback.
        auto& binding = bindings_.emplace_back(Binding{this, shortcut, keystring(shortcut)});
        // On failure the binding just added is taken out again, so bindings_ holds only grabs that
        // succeeded.
        if (!keybinder_bind(binding.keystring.c_str(), on_key, &binding)) {
            bindings_.pop_back();
            return unexpected(text + " is taken by another program");
        }
        return {};
    }

    const MainRunner run_on_main_;
    std::mutex mutex_;
    Handler handler_;
    // Adding or removing one element of a list moves no other, so each address given to the
    // library stays valid.
    std::list<Binding> bindings_;  // main thread only
};

// The data is the Binding that was registered with this key.
void on_key(const char*, void* data) {
    const auto* binding = static_cast<const Binding*>(data);
    binding->owner->pressed(*binding);
}

}  // namespace

std::shared_ptr<Hotkey> make_hotkey(MainRunner run_on_main) {
    return std::make_shared<GtkHotkey>(std::move(run_on_main));
}

}  // namespace kelvaris::shell::gtk
