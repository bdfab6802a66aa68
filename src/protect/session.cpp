#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <system_error>
#include <thread>

#include "applock/applock.hpp"
#include "base/utf8.hpp"
#include "core/meta.hpp"
#include "core/pause.hpp"
#include "protect/protect.hpp"
#include "tray/tray.hpp"

namespace kelvaris::protect {
namespace {

constexpr auto kQuitPoll = std::chrono::milliseconds(100);

// The label with its first character in lower case (its full mapping, which may be longer).
std::string lower_first(const std::string& label) {
    std::size_t end = 0;
    if (label.empty() || !utf8::next_code_point(label, end)) return label;
    std::string first;
    icu::UnicodeString::fromUTF8(icu::StringPiece(label.data(), static_cast<std::int32_t>(end)))
        .toLower(icu::Locale::getRoot())
        .toUTF8String(first);
    return first + label.substr(end);
}

// Ends the program from here: `stopping`, the clean-up, and the shell's exit with 0.
void stop_and_exit(core::Core& core) {
    core.jobs.stopping.exchange(true);
    shutdown_cleanup(core, false);
    if (const auto& shell = core.services.shell) shell->exit(0);
}

// Waits for the running jobs to end, looking every 100 ms, then ends the program on the main
// thread, or on this one when the main thread takes no more work. It never keeps Core alive.
void quit_when_idle(const std::weak_ptr<core::Core>& weak) {
    for (;;) {
        std::shared_ptr<platform::Clock> clock;
        {
            const auto core = weak.lock();
            if (!core) return;
            if (core->jobs.registry->empty()) break;
            clock = core->services.clock;
        }
        clock->sleep_for(kQuitPoll);
    }
    const auto core = weak.lock();
    if (!core) return;
    const auto& shell = core->services.shell;
    const bool posted = shell && shell->post([weak] {
        if (const auto alive = weak.lock()) stop_and_exit(*alive);
    });
    if (!posted) stop_and_exit(*core);
}

}  // namespace

void emit_session_changed(core::Core& core) {
    if (const auto& shell = core.services.shell)
        shell->emit_all("session://changed", core.unlock.unlocked.load());
    tray::refresh_tray(core);
}

void expire_session(core::Core& core) {
    if (core.unlock.unlocked.exchange(false)) emit_session_changed(core);
}

void lock_sequence(core::Core& core) {
    if (!core::is_setup_done(core.setup.setup_meta)) return;
    // The covers arrive with their own part; until then locking ends the session and the apps.
    if (core::is_paused(core)) set_paused_until(core, std::nullopt);
    core.unlock.unlocked.exchange(false);
    emit_session_changed(core);
    applock::lock_apps(core, true);
}

void set_paused_until(core::Core& core, std::optional<std::uint64_t> until_ms) {
    core.protection.pause.set(core::PauseState{until_ms});
    tray::refresh_tray(core);
    if (const auto& shell = core.services.shell) {
        shell->emit_all("pause://changed", until_ms ? nlohmann::json(*until_ms) : nlohmann::json(nullptr));
    }
}

std::string quit_notice_text(const std::vector<std::string>& labels) {
    std::vector<std::string> names;
    names.reserve(labels.size());
    for (const auto& label : labels) names.push_back(lower_first(label));
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    std::string joined;
    for (const auto& name : names) {
        if (!joined.empty()) joined += " and ";
        joined += name;
    }
    return "Kelvaris will quit as soon as it has finished " + joined + ".";
}

void request_quit(core::Core& core) {
    auto& registry = *core.jobs.registry;
    // From here on no job can begin, so the running ones only get fewer.
    registry.set_quitting();
    const auto jobs = registry.jobs();
    if (jobs.empty()) {
        stop_and_exit(core);
        return;
    }
    // The notice and the waiting thread exist once per run.
    if (core.jobs.quit_notified.exchange(true)) return;
    std::vector<std::string> labels;
    for (const auto& job : jobs) labels.push_back(job.label);
    core.page.notices.with([&](std::vector<core::Notice>& notices) {
        notices.push_back({"ok", quit_notice_text(labels)});
    });
    if (const auto& shell = core.services.shell) shell->emit_all("app://notice", nullptr);
    try {
        std::thread(quit_when_idle, core.weak_from_this()).detach();
    } catch (const std::system_error& error) {
        std::fprintf(stderr, "quit: cannot wait for the running jobs: %s\n", error.what());
    }
}

void shutdown_cleanup(core::Core& core, bool keep_frozen) {
    if (core.jobs.cleanup_done.exchange(true)) return;
    // An exit that did not come through quitting leaves them for the next start to resume.
    if (!keep_frozen) applock::resume_all_frozen(core);
    // Closing the Safe and clearing a copied secret, sealing opened vault items back and storing
    // the attempt guard join here with the parts that own them.
}

}  // namespace kelvaris::protect
