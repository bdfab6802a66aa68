// A tray in memory: it keeps what a status-icon host would show, records every icon it showed,
// and plays the user choosing items and clicking the icon. Told to, it fails an operation.
#pragma once

#include <algorithm>
#include <cstring>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "shell/tray.hpp"

namespace kelvaris::testing {

class FakeTray final : public shell::Tray {
  public:
    // What the desktop shows.
    struct Shown {
        std::string id;
        std::string tooltip;
        std::string icon;  // its name
        std::vector<shell::TrayItem> menu;
        std::optional<std::string> click_item;
    };

    Expected<void, std::string> create(const shell::TraySpec& spec, shell::TrayHandlers handlers) override {
        std::lock_guard lock(mutex_);
        if (auto failed = failure_locked("create")) return unexpected(*failed);
        if (shown_) return unexpected(std::string("the tray exists already"));
        std::set<std::string> ids;
        for (const auto& item : spec.menu) {
            if (!item.separator && !ids.insert(item.id).second)
                return unexpected("two tray items share the id " + item.id);
        }
        if (!is_png(spec.icon)) return unexpected(not_png(spec.icon));
        shown_ = Shown{spec.id, spec.tooltip, spec.icon.name, spec.menu, spec.click_item};
        handlers_ = std::move(handlers);
        icons_.push_back(spec.icon.name);
        return {};
    }

    Expected<void, std::string> set_item(std::string_view id, std::string_view text, bool enabled) override {
        std::lock_guard lock(mutex_);
        if (auto failed = failure_locked("set_item")) return unexpected(*failed);
        if (!shown_) return unexpected(std::string(kNoTray));
        for (auto& item : shown_->menu) {
            if (!item.separator && item.id == id) {
                item.text = std::string(text);
                item.enabled = enabled;
                return {};
            }
        }
        return unexpected("no tray item " + std::string(id));
    }

    Expected<void, std::string> set_tooltip(std::string_view text) override {
        std::lock_guard lock(mutex_);
        if (auto failed = failure_locked("set_tooltip")) return unexpected(*failed);
        if (!shown_) return unexpected(std::string(kNoTray));
        shown_->tooltip = std::string(text);
        return {};
    }

    Expected<void, std::string> set_icon(const shell::TrayIcon& icon) override {
        std::lock_guard lock(mutex_);
        if (auto failed = failure_locked("set_icon")) return unexpected(*failed);
        if (!shown_) return unexpected(std::string(kNoTray));
        if (shown_->icon == icon.name) return {};
        if (!is_png(icon)) return unexpected(not_png(icon));
        shown_->icon = icon.name;
        icons_.push_back(icon.name);
        return {};
    }

    // ---- for tests ----

    std::optional<Shown> shown() const {
        std::lock_guard lock(mutex_);
        return shown_;
    }
    // The item of that id as shown; none when there is no such item.
    std::optional<shell::TrayItem> item(std::string_view id) const {
        std::lock_guard lock(mutex_);
        if (!shown_) return std::nullopt;
        for (const auto& item : shown_->menu) {
            if (!item.separator && item.id == id) return item;
        }
        return std::nullopt;
    }
    // Every icon shown, by name, in order: the first is the one the tray was created with, each
    // further one a swap.
    std::vector<std::string> icons() const {
        std::lock_guard lock(mutex_);
        return icons_;
    }
    // The user chooses the item, on the calling thread as the main thread: delivered only when
    // it exists and is enabled, as a menu never offers a greyed item. Whether it was delivered.
    bool choose(std::string_view id) {
        std::function<void(std::string_view)> on_menu;
        {
            std::lock_guard lock(mutex_);
            if (!shown_) return false;
            const auto found = std::find_if(shown_->menu.begin(), shown_->menu.end(), [&](const auto& item) {
                return !item.separator && item.id == id && item.enabled;
            });
            if (found == shown_->menu.end()) return false;
            on_menu = handlers_.on_menu;
        }
        if (on_menu) on_menu(id);
        return true;
    }
    // The icon itself is clicked: its click item is chosen.
    bool click() {
        std::optional<std::string> item;
        {
            std::lock_guard lock(mutex_);
            if (shown_) item = shown_->click_item;
        }
        return item && choose(*item);
    }
    // Makes every later call of this operation ("create", "set_item", ...) fail.
    void fail(std::string operation) {
        std::lock_guard lock(mutex_);
        failing_.insert(std::move(operation));
    }

  private:
    static constexpr std::string_view kNoTray = "there is no tray icon yet";

    // A whole PNG: its signature first and its end chunk last.
    static bool is_png(const shell::TrayIcon& icon) {
        static constexpr unsigned char kSignature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
        static constexpr unsigned char kEnd[] = {0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xae, 0x42, 0x60, 0x82};
        const auto& png = icon.png;
        return png.size() > sizeof kSignature + sizeof kEnd &&
               std::memcmp(png.data(), kSignature, sizeof kSignature) == 0 &&
               std::memcmp(png.data() + png.size() - sizeof kEnd, kEnd, sizeof kEnd) == 0;
    }
    static std::string not_png(const shell::TrayIcon& icon) {
        return "the tray icon " + icon.name + " is not a PNG image";
    }
    std::optional<std::string> failure_locked(const std::string& operation) const {
        if (!failing_.count(operation)) return std::nullopt;
        return "fake tray: " + operation + " failed";
    }

    mutable std::mutex mutex_;
    std::optional<Shown> shown_;
    shell::TrayHandlers handlers_;
    std::vector<std::string> icons_;
    std::set<std::string> failing_;
};

}  // namespace kelvaris::testing
