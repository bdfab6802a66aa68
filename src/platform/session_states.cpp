/*
 * Turns raw display-power and lock reports into wake events. Each of these states only remembers
 * its last report.
 */
#include "platform/session_states.hpp"

namespace kelvaris::platform {

std::optional<WakeEvent> DisplayState::report(std::uint8_t state) {
    // The old value is kept before storing, so the first report seeds last_ and yields nothing.
    const std::optional<std::uint8_t> before = last_;
    last_ = state;
    if (!before) return std::nullopt;
    // Dimmed (2) back to on (1) is no event, because only a rise from 0 counts.
    if (state == 1 && *before == 0) return WakeEvent::DisplayOn;
    if (state == 0 && *before != 0) return WakeEvent::DisplayOff;
    return std::nullopt;
}

void LockState::begin(LockInput input, bool holds) {
    set(input, holds);
}

std::optional<WakeEvent> LockState::change(LockInput input, bool holds) {
    const bool before = locked();
    set(input, holds);
    if (locked() == before) return std::nullopt;
    return locked() ? WakeEvent::SessionLock : WakeEvent::SessionUnlock;
}

void LockState::set(LockInput input, bool holds) {
    // Each input owns one bit; for example, inactive (2) is 0b100. The five inputs fit in the
    // byte.
    const auto bit = static_cast<std::uint8_t>(1u << static_cast<unsigned>(input));
    held_ = holds ? static_cast<std::uint8_t>(held_ | bit) : static_cast<std::uint8_t>(held_ & ~bit);
}

}  // namespace kelvaris::platform
