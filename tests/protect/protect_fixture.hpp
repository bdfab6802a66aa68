// What the protection tests share: a set-up Core on fakes with two monitors side by side, the
// second of them the system's primary one.
#pragma once

#include <string>
#include <vector>

#include "core/challenges.hpp"
#include "core/meta.hpp"
#include "protect/protect.hpp"
#include "support/app_fixtures.hpp"

namespace kelvaris::protect {

// 1920 by 1080 at the origin, scale 1.0, not primary.
inline const shell::Monitor kLeft{0, 0, 1920, 1080, 1.0, false};
// Starts at x 1920, right where kLeft ends, at scale 2.0, and is the primary monitor.
inline const shell::Monitor kRight{1920, 0, 2560, 1440, 2.0, true};

// Each case gets a set-up core on fakes with both monitors in place.
class ProtectTest : public testing::CommandsOnFakeCoreTest {
  protected:
    ProtectTest() {
        core_->setup.setup_meta.set(core::Meta{1, 1, std::nullopt, 0});
        fakes_.monitors->set({kLeft, kRight});
    }
    std::vector<std::string> labels() const { return fakes_.shell->window_labels(); }
    // Window labels with the prefix "cover-", in the order the fake shell lists them.
    std::vector<std::string> cover_labels() const {
        std::vector<std::string> covers;
        for (const auto& label : labels())
            if (label.starts_with("cover-")) covers.push_back(label);
        return covers;
    }
    // Destroys every window and ignores each result.
    void close_all_windows() {
        for (const auto& label : labels()) (void)fakes_.shell->destroy(label);
    }
    // The id of the pending wake challenge, or an empty string if there is none.
    std::string wake_challenge() const {
        return core_->unlock.challenges
            .with([](const core::ChallengeMap& map) {
                return core::find_challenge(map,
                                            core::ChallengeKind{core::ChallengeKind::Type::wake, {}, {}});
            })
            .value_or("");
    }
    // The dumped JSON payload of each emitted event with the given name, in the order emitted.
    std::vector<std::string> payloads_of(std::string_view event) const {
        std::vector<std::string> seen;
        for (const auto& emitted : fakes_.shell->events())
            if (emitted.event == event) seen.push_back(emitted.payload.dump());
        return seen;
    }
};

}  // namespace kelvaris::protect
