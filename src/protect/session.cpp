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
#include "core/attempt_guard.hpp"
#include "core/jobs.hpp"
#include "core/meta.hpp"
#include "core/pause.hpp"
#include "protect/protect.hpp"
#include "safe/safe.hpp"
#include "tray/tray.hpp"
#include "vault/vault.hpp"

namespace kelvaris::protect {
namespace {

constexpr auto kQuitPoll = std::chrono::milliseconds(100);
constexpr std::string_view kResealJob = "Saving opened files back into the Vault";

// After a lock: every item opened for use goes back into the vault. A refused job (quitting, an
// update installing) does not stop it; it only goes unlisted.
void reseal_opened_items(const std::shared_ptr<core::Core>& core) {
    auto job = core::begin_job(core->jobs.registry, kResealJob);
    vault::sync_opened_items(*core);
    if (const auto& shell = core->services.shell) shell->emit_all("vault://changed", nullptr);
}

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
    lock_safe_now(core);
    if (core.unlock.unlocked.exchange(false)) emit_session_changed(core);
}

void lock_session(core::Core& core) {
    lock_safe_now(core);
    core.unlock.unlocked.exchange(false);
    emit_session_changed(core);
    try {
        std::thread(reseal_opened_items, core.shared_from_this()).detach();
    } catch (const std::system_error& error) {
        std::fprintf(stderr, "lock: cannot save opened files back: %s\n", error.what());
    }
}

void lock_sequence(core::Core& core) {
    if (!core::is_setup_done(core.setup.setup_meta)) return;
    if (core::is_paused(core)) set_paused_until(core, std::nullopt);
    lock_session(core);
    show_covers(core);
    applock::lock_apps(core, true);
}

bool lock_safe_now(core::Core& core) {
    core.safe.picked_kit.set(std::nullopt);
    const bool was_open = safe::close_safe(core);
    if (was_open && core.services.shell) core.services.shell->emit_all("safe://locked", nullptr);
    update_capture_protection(core);
    return was_open;
}

void update_capture_protection(core::Core& core) {
    const bool protect = safe::safe_is_open(core) || core.safe.page_visible.load();
    const auto& shell = core.services.shell;
    if (!shell || !shell->has_window(kMainLabel)) return;
    (void)shell->post([weak = std::weak_ptr<shell::Shell>(shell), protect] {
        const auto alive = weak.lock();
        if (!alive) return;
        // The desktop offers no exclusion from capture: the wish is recorded, and a failure said.
        if (auto set = alive->set_capture_protection(kMainLabel, protect); !set)
            std::fprintf(stderr, "capture exclusion: %s\n", set.error().c_str());
    });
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
    safe::lock_safe_and_clipboard(core);
    vault::sync_opened_items(core);
    core::save_guard(core);
}

}  // namespace kelvaris::protect
