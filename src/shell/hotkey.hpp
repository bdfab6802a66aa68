// System-wide shortcuts: a key combination that reaches the program whichever window has the
// focus. The GTK backend grabs it on the X11 display; tests use the recording fake.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "base/expected.hpp"

namespace kelvaris::shell {

// A shortcut. Its id holds the modifier bits in the upper 16 bits and the key in the lower 16,
// so two shortcuts are equal exactly when their ids are.
struct Shortcut {
    enum Modifier : std::uint16_t { shift = 1, control = 2, alt = 4, super = 8 };
    std::uint16_t modifiers = 0;
    char16_t key = 0;  // an upper-case letter or digit

    constexpr std::uint32_t id() const { return (std::uint32_t{modifiers} << 16) | std::uint32_t{key}; }
    constexpr bool operator==(const Shortcut&) const = default;
};

// How people write it: "Ctrl+Alt+L".
inline std::string shortcut_text(const Shortcut& shortcut) {
    std::string text;
    if (shortcut.modifiers & Shortcut::control) text += "Ctrl+";
    if (shortcut.modifiers & Shortcut::alt) text += "Alt+";
    if (shortcut.modifiers & Shortcut::shift) text += "Shift+";
    if (shortcut.modifiers & Shortcut::super) text += "Super+";
    text += static_cast<char>(shortcut.key);
    return text;
}

class Hotkey {
  public:
    using Handler = std::function<void(const Shortcut&)>;

    virtual ~Hotkey() = default;

    // Where the presses go. The shell's builder connects it to the global-shortcut plug-in's
    // handler before anything is registered; call it before register_shortcut.
    virtual void set_handler(Handler handler) = 0;

    // Grabs the shortcut for the whole desktop. From then on each press of it is handed to the
    // handler on the main thread; a release is never handed on. Fails with a short text, and
    // grabs nothing, when the desktop offers no global shortcuts, when another program holds
    // the combination, or when it is registered already; the program goes on without it. Any
    // thread; the grab is made on the main thread and the call waits for it.
    virtual Expected<void, std::string> register_shortcut(const Shortcut& shortcut) = 0;
};

}  // namespace kelvaris::shell
