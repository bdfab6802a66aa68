// Reading the state from Core, showing the tray, and keeping it current.
#include <algorithm>

#include "core/meta.hpp"
#include "core/pause.hpp"
#include "tray/tray.hpp"

namespace kelvaris::tray {
namespace {

constexpr std::uint64_t kMinuteMs = 60'000;

}  // namespace

TrayState tray_state(core::Core& core) {
    if (!core::is_setup_done(core.setup.setup_meta)) return NotSetUp{};
    if (const auto until = core::paused_until(core)) {
        const std::uint64_t now = core.services.clock->now_ms();
        const std::uint64_t left = *until > now ? *until - now : 0;
        const std::uint64_t minutes = left / kMinuteMs + (left % kMinuteMs != 0 ? 1 : 0);
        return Paused{std::max<std::uint64_t>(minutes, 1)};
    }
    const std::size_t enabled = core.setup.settings.read([](const core::Settings& settings) {
        return static_cast<std::size_t>(
            std::count_if(settings.apps.begin(), settings.apps.end(),
                          [](const core::AppRule& rule) { return rule.enabled; }));
    });
    return Protected{enabled};
}

Expected<void, std::string> create_tray(core::Core& core, shell::TrayHandlers handlers) {
    const auto& tray = core.services.tray;
    if (!tray) return unexpected(std::string("the program has no tray"));
    const TrayState state = tray_state(core);
    shell::TraySpec spec;
    spec.id = std::string(kTrayId);
    spec.icon = tray_icon(tray_icon_kind(state));
    spec.tooltip = tray_tooltip(state);
    spec.menu = tray_menu(state);
    spec.click_item = std::string(kOpenItem);
    return tray->create(spec, std::move(handlers));
}

void refresh_tray(core::Core& core) {
    const auto& tray = core.services.tray;
    if (!tray) return;
    const TrayState state = tray_state(core);
    for (const auto& entry : tray_menu(state)) {
        if (!entry.separator) (void)tray->set_item(entry.id, entry.text, entry.enabled);
    }
    (void)tray->set_tooltip(tray_tooltip(state));
    // The tray keeps the icon it shows, and the same icon again changes nothing: the memory of
    // the kind shown lives where the icon changes, on the main thread, so that two refreshes
    // racing from different threads can never leave it out of step with the screen.
    (void)tray->set_icon(tray_icon(tray_icon_kind(state)));
}

}  // namespace kelvaris::tray
