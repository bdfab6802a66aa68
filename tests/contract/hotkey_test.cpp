// The shortcut contract on the fake, and on the X11 grab with keys played through the XTEST
// extension (the Session cases run under session_contract.sh, on a virtual display).
#include <cctype>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include "contract/gtk_session.hpp"
#include "contract/hotkey_contract.hpp"
#include "contract/x11_client.hpp"
#include "support/fake_hotkey.hpp"

namespace kelvaris::contract {

class FakeHotkeyEnvironment {
  public:
    shell::Hotkey& hotkey() { return hotkey_; }
    void press(const shell::Shortcut& shortcut) {
        hotkey_.press(shortcut);
        hotkey_.release(shortcut);
    }
    void hold_elsewhere(const shell::Shortcut& shortcut) { hotkey_.take(shortcut); }
    void settle() {}
    void elsewhere(const std::function<void()>& work) { std::thread(work).join(); }

  private:
    testing::FakeHotkey hotkey_;
};

class SessionHotkeyEnvironment {
  public:
    SessionHotkeyEnvironment() : hotkey_(shell::gtk::make_hotkey(session_.runner())) {}
    ~SessionHotkeyEnvironment() {
        hotkey_.reset();
        other_.reset();
    }
    SessionHotkeyEnvironment(const SessionHotkeyEnvironment&) = delete;
    SessionHotkeyEnvironment& operator=(const SessionHotkeyEnvironment&) = delete;

    shell::Hotkey& hotkey() { return *hotkey_; }

    // xdotool plays the press and the release through XTEST, as a keyboard would.
    void press(const shell::Shortcut& shortcut) {
        std::string keys;
        if (shortcut.modifiers & shell::Shortcut::control) keys += "ctrl+";
        if (shortcut.modifiers & shell::Shortcut::alt) keys += "alt+";
        if (shortcut.modifiers & shell::Shortcut::shift) keys += "shift+";
        if (shortcut.modifiers & shell::Shortcut::super) keys += "super+";
        keys += static_cast<char>(std::tolower(static_cast<char>(shortcut.key)));
        const std::string command = "xdotool key " + keys;
        if (std::system(command.c_str()) != 0) throw std::runtime_error(command + " failed");
    }

    // Another client of the display grabs the combination first.
    void hold_elsewhere(const shell::Shortcut& shortcut) {
        if (!other_) other_ = std::make_unique<OtherX11Client>();
        other_->grab(shortcut);
    }
    void settle() { session_.settle(); }
    void elsewhere(const std::function<void()>& work) { session_.elsewhere(work); }

  private:
    GtkSession session_;
    std::shared_ptr<shell::Hotkey> hotkey_;
    std::unique_ptr<OtherX11Client> other_;
};

using Backends = ::testing::Types<FakeHotkeyEnvironment>;
INSTANTIATE_TYPED_TEST_SUITE_P(Hotkey, HotkeyContract, Backends);

using SessionBackends = ::testing::Types<SessionHotkeyEnvironment>;
INSTANTIATE_TYPED_TEST_SUITE_P(SessionHotkey, HotkeyContract, SessionBackends);

}  // namespace kelvaris::contract
