// The program's icon in the notification area and its menu. The GTK backend shows it as a
// status-notifier item (which a desktop without a status-icon host does not show); tests use the
// recording fake.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/expected.hpp"
#include "shell/hotkey.hpp"

namespace kelvaris::shell {

// One entry of the menu: an item the user can choose, or a separator.
struct TrayItem {
    std::string id;    // unique among the items; empty for a separator
    std::string text;  // shown as it is: no mnemonics
    bool enabled = true;
    bool separator = false;
    std::optional<Shortcut> shortcut;  // only shown beside the text; it grabs nothing

    bool operator==(const TrayItem&) const = default;
};

// An icon: a PNG image and a name for it, unique among the icons the program shows. The bytes
// must stay valid for the duration of the call that is given them.
struct TrayIcon {
    std::string name;  // letters, digits, '-' and '_'
    std::span<const std::uint8_t> png;
};

struct TraySpec {
    std::string id;  // names the icon to the desktop; letters, digits and '-'
    TrayIcon icon;
    std::string tooltip;
    std::vector<TrayItem> menu;
    // The item that a click on the icon itself runs (a middle click where the menu takes the
    // other buttons); none: such a click does nothing.
    std::optional<std::string> click_item;
};

struct TrayHandlers {
    // The user chose an enabled item; its id. On the main thread.
    std::function<void(std::string_view item_id)> on_menu;
};

// Any thread may call these. The backend changes the tray on the main thread; a call from another
// thread waits for it there, so never call while holding a lock of Core. Each change fails with a
// short text when there is no tray yet or the event loop has ended, and changes nothing then.
class Tray {
  public:
    virtual ~Tray() = default;

    // Shows the icon, once per program: fails when it exists already, when two items share an
    // id, or when the icon is not a PNG image.
    virtual Expected<void, std::string> create(const TraySpec& spec, TrayHandlers handlers) = 0;

    // An item's text and whether it can be chosen; fails for an id that names no item.
    virtual Expected<void, std::string> set_item(std::string_view id, std::string_view text,
                                                 bool enabled) = 0;
    virtual Expected<void, std::string> set_tooltip(std::string_view text) = 0;
    // Replaces the icon when its name differs from the one shown; the icon shown already
    // changes nothing. Fails when the icon is not a PNG image, keeping the one shown.
    virtual Expected<void, std::string> set_icon(const TrayIcon& icon) = 0;
};

}  // namespace kelvaris::shell
