// The lock-screen covers: one full-screen window per monitor showing the lock page of one wake
// challenge. The windows of one lock form a generation, "cover-<generation>-<index>", so that a
// whole set is recognised, replaced and closed together; the index is the monitor's position in
// the shell's list.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/core.hpp"
#include "shell/monitors.hpp"

namespace kelvaris::protect {

inline constexpr std::string_view kCoverPrefix = "cover-";
// How long the pages of a granted generation have to say goodbye before the backstop closes them.
inline constexpr std::chrono::milliseconds kCoverGoodbye{600};

// The generation and the monitor index of a cover label; none unless the label is "cover-",
// a generation (an optional "+" and decimal digits), "-" and an index (decimal digits), each
// within 64 bits.
struct CoverLabel {
    std::uint64_t generation = 0;
    std::uint64_t index = 0;
};
std::optional<CoverLabel> read_cover_label(std::string_view label);
std::string cover_label(std::uint64_t generation, std::size_t index);

// Monitor sets in a canonical order (x, y, width, height, then scale by its bits), compared field
// by field.
std::vector<core::MonitorKey> order_monitors(const std::vector<shell::Monitor>& monitors);
bool same_monitor_set(const std::vector<core::MonitorKey>& a, const std::vector<core::MonitorKey>& b);

// Opens (or puts back) generation `generation`'s windows for the challenge on these monitors,
// records the set, closes `old_generation` when replacing, and closes its own windows again when
// the generation ended or was replaced meanwhile.
void open_cover_windows(core::Core& core, std::uint64_t generation, const std::string& challenge,
                        const std::vector<shell::Monitor>& monitors, bool replace,
                        std::uint64_t old_generation);
// A new generation for the challenge when it is the current one: (new, old).
std::optional<std::pair<std::uint64_t, std::uint64_t>> start_replacement_generation(
    core::Core& core, const std::string& challenge);
// Closes every window of the generation; how many there were.
std::size_t close_cover_generation(core::Core& core, std::uint64_t generation);
// Closes the ended generations whose deadlines have passed; the others wait for their own.
void cover_backstop(core::Core& core);
// Whether the covers need a new generation for the monitors now: the monitors' set differs from
// the one the current generation was opened on. Nothing when there are no monitors.
bool covers_outdated(core::Core& core, const std::vector<core::MonitorKey>& ordered);

}  // namespace kelvaris::protect
