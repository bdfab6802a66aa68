// How a call with a reporter ends, and the "--lock" reporter: the reports that end close together
// are gathered in core.vault.lock_results and shown in one box after a short quiet time.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "vault/locking.hpp"

namespace kelvaris::vault {
namespace {

namespace fs = std::filesystem;

// A burst of reports (one start per selected item) ends in one box this long after the last.
constexpr std::chrono::milliseconds kQuietTime{1200};
// At most five names are shown: seven names give the first five followed by "and 2 more".
constexpr std::size_t kNamesShown = 5;
// At most five refusals are listed: eight give five entries and then "…and 3 more were not
// locked."
constexpr std::size_t kRefusalsShown = 5;

// Removes the first unsettled path equal to `path`, when there is one.
void settle(std::vector<std::string>& unsettled, std::string_view path) {
    // Only the first match is removed, so a path given twice stays unsettled once and is reported
    // as not reached unless it is settled again.
    const auto found = std::find(unsettled.begin(), unsettled.end(), path);
    if (found != unsettled.end()) unsettled.erase(found);
}

// Each report bumps the batch's generation, and only the thread whose generation is still current
// after the quiet time shows the box. Reports at 0, 0.5 and 1.0 s get generations 1, 2 and 3; the
// first two threads find 3 and give up, and the third shows all three together about 2.2 s after
// the first.
void report_lock_result(core::Core& core, std::vector<std::string> done, std::vector<RefusedPath> refused) {
    for (const auto& item : refused)
        std::fprintf(stderr, "--lock: %s: %s\n", item.path.c_str(), item.reason.c_str());
    const std::uint64_t generation = core.vault.lock_results.with([&](core::LockResultBatch& batch) {
        for (auto& name : done) batch.done.push_back(std::move(name));
        for (auto& item : refused) batch.refused.emplace_back(std::move(item.path), std::move(item.reason));
        return ++batch.generation;
    });
    try {
        // The thread holds the Core through a shared pointer, so the Core outlives the thread.
        std::thread([held = core.shared_from_this(), generation] {
            show_lock_result(*held, generation);
        }).detach();
    } catch (const std::system_error& error) {
        std::fprintf(stderr, "--lock: cannot show the result: %s\n", error.what());
        // What this report's thread would have shown is dropped, so that no later box shows it
        // long after the fact.
        core.vault.lock_results.with([&](core::LockResultBatch& batch) {
            // A newer report has its own thread, which will show these results along with its own,
            // so they are kept.
            if (batch.generation != generation) return;
            batch.done.clear();
            batch.refused.clear();
        });
    }
}

}  // namespace

void show_lock_result(core::Core& core, std::uint64_t generation) {
    core.services.clock->sleep_for(kQuietTime);
    core::LockResultBatch taken;
    const bool latest = core.vault.lock_results.with([&](core::LockResultBatch& batch) {
        if (batch.generation != generation) return false;
        // Emptying the batch starts the next burst from nothing while the generation keeps
        // counting.
        taken.done = std::exchange(batch.done, {});
        taken.refused = std::exchange(batch.refused, {});
        return true;
    });
    // Nothing is shown when a newer report took over, or when nothing was locked or refused.
    if (!latest || (taken.done.empty() && taken.refused.empty())) return;
    std::vector<RefusedPath> refused;
    refused.reserve(taken.refused.size());
    for (auto& [path, reason] : taken.refused) refused.push_back({std::move(path), std::move(reason)});
    const auto message = lock_result_message(taken.done, refused);
    // Under no lock: the box waits for the user. One the shell cannot show is dropped.
    if (core.services.dialogs) {
        (void)core.services.dialogs->message({message.title, message.text, message.warning, std::nullopt});
    }
}

LockReport::LockReport(std::vector<std::string> paths, LockReporter reporter)
    : unsettled_(std::move(paths)), reporter_(std::move(reporter)) {}

// Paths neither done nor refused by now are refused with kNotReached, then the reporter runs once.
// Exceptions are caught because one leaving a destructor would end the program.
LockReport::~LockReport() {
    if (!reporter_) return;
    try {
        for (auto& path : unsettled_) refused_.push_back({std::move(path), std::string(kNotReached)});
        unsettled_.clear();
        reporter_(std::move(done_), std::move(refused_));
    } catch (const std::exception& error) {
        std::fprintf(stderr, "--lock: the result could not be reported: %s\n", error.what());
    }
}

// Paths already settled keep their result; all the rest get this same message.
void LockReport::fail_all(std::string_view message) {
    for (auto& path : unsettled_) refused_.push_back({std::move(path), std::string(message)});
    unsettled_.clear();
}

void LockReport::mark_done(std::string_view path, std::string display_name) {
    settle(unsettled_, path);
    done_.push_back(std::move(display_name));
}

void LockReport::mark_refused(std::string_view path, std::string message) {
    settle(unsettled_, path);
    refused_.push_back({std::string(path), std::move(message)});
}

std::string join_names(const std::vector<std::string>& names) {
    std::string joined;
    const std::size_t shown = std::min(names.size(), kNamesShown);
    for (std::size_t i = 0; i < shown; ++i) {
        if (i > 0) joined += ", ";
        joined += names[i];
    }
    if (names.size() > kNamesShown) joined += " and " + std::to_string(names.size() - kNamesShown) + " more";
    return joined;
}

LockResultMessage lock_result_message(const std::vector<std::string>& done,
                                      const std::vector<RefusedPath>& refused) {
    if (refused.empty()) {
        LockResultMessage message{"Locked with Kelvaris", {}, false};
        if (done.size() == 1) {
            message.text =
                done.front() + " is locked. It opens again from Kelvaris's Vault, after you verify it's you.";
        } else {
            message.text = std::to_string(done.size()) + " items are locked: " + join_names(done) +
                           ". They open again from Kelvaris's Vault, after you verify it's you.";
        }
        return message;
    }
    // Any refusal makes the box a warning, titled by whether anything at all was locked. Each
    // listed refusal gives the name, reason and full path, and the locked names come last.
    LockResultMessage message{done.empty() ? "Not locked" : "Some items were not locked", {}, true};
    const std::size_t shown = std::min(refused.size(), kRefusalsShown);
    for (std::size_t i = 0; i < shown; ++i) {
        const auto& item = refused[i];
        message.text += item_display_name(fs::path(item.path)) + " was NOT locked: " + item.reason + "\n(" +
                        item.path + ")\n\n";
    }
    if (refused.size() > kRefusalsShown) {
        message.text +=
            "…and " + std::to_string(refused.size() - kRefusalsShown) + " more were not locked.\n\n";
    }
    if (!done.empty()) message.text += "Locked: " + join_names(done) + ".";
    return message;
}

LockReporter message_box_reporter(core::Core& core) {
    // Only a weak pointer is held, so the reporter never keeps the Core alive. Once the Core is
    // gone, refusals still reach stderr but no box is shown.
    return [weak = core.weak_from_this()](std::vector<std::string> done, std::vector<RefusedPath> refused) {
        if (const auto held = weak.lock()) {
            report_lock_result(*held, std::move(done), std::move(refused));
        } else {
            for (const auto& item : refused) {
                std::fprintf(stderr, "--lock: %s: %s\n", item.path.c_str(), item.reason.c_str());
            }
        }
    };
}

}  // namespace kelvaris::vault
