// System-wide shortcuts in memory: it records registrations and the keys the test plays, hands
// presses of a registered shortcut to the handler and never a release, and plays a shortcut held
// by another program or a desktop without global shortcuts.
#pragma once

#include <algorithm>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "shell/hotkey.hpp"

namespace kelvaris::testing {

class FakeHotkey final : public shell::Hotkey {
  public:
    void set_handler(Handler handler) override {
        std::lock_guard lock(mutex_);
        handler_ = std::move(handler);
    }

    Expected<void, std::string> register_shortcut(const shell::Shortcut& shortcut) override {
        std::lock_guard lock(mutex_);
        if (!x11_) return unexpected(std::string("global shortcuts need an X11 session"));
        if (contains(taken_, shortcut)) {
            return unexpected(shell::shortcut_text(shortcut) + " is taken by another program");
        }
        if (contains(registered_, shortcut)) {
            return unexpected(shell::shortcut_text(shortcut) + " is registered already");
        }
        registered_.push_back(shortcut);
        return {};
    }

    // ---- for tests ----

    // Another program holds the shortcut.
    void take(const shell::Shortcut& shortcut) {
        std::lock_guard lock(mutex_);
        taken_.push_back(shortcut);
    }
    // The session is not an X11 one.
    void without_x11() {
        std::lock_guard lock(mutex_);
        x11_ = false;
    }
    // The user presses the keys, on the calling thread as the main thread; whether the press
    // reached the handler.
    bool press(const shell::Shortcut& shortcut) { return key("press", shortcut); }
    // The user lets go of them; a release never reaches the handler.
    bool release(const shell::Shortcut& shortcut) { return key("release", shortcut); }

    std::vector<shell::Shortcut> registered() const {
        std::lock_guard lock(mutex_);
        return registered_;
    }
    // The keys played, in order: "press Ctrl+Alt+L", "release Ctrl+Alt+L".
    std::vector<std::string> keys() const {
        std::lock_guard lock(mutex_);
        return keys_;
    }

  private:
    static bool contains(const std::vector<shell::Shortcut>& list, const shell::Shortcut& shortcut) {
        return std::find(list.begin(), list.end(), shortcut) != list.end();
    }
    bool key(const std::string& what, const shell::Shortcut& shortcut) {
        Handler handler;
        {
            std::lock_guard lock(mutex_);
            keys_.push_back(what + " " + shell::shortcut_text(shortcut));
            if (what != "press" || !contains(registered_, shortcut)) return false;
            handler = handler_;
        }
        if (handler) handler(shortcut);
        return static_cast<bool>(handler);
    }

    mutable std::mutex mutex_;
    Handler handler_;
    bool x11_ = true;
    std::vector<shell::Shortcut> taken_;
    std::vector<shell::Shortcut> registered_;
    std::vector<std::string> keys_;
};

}  // namespace kelvaris::testing
