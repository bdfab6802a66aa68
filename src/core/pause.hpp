// Whether protection is paused: the one test every part of the program asks.
#pragma once

#include <cstdint>
#include <optional>

#include "core/core.hpp"

namespace kelvaris::core {

// True while a pause's end lies ahead. A pause whose end has come is cleared here, under the
// pause lock, without an event: whoever notices the change tells the page.
bool is_paused(Core& core);

// The end of the running pause (epoch ms), or none; clears an ended pause like is_paused.
std::optional<std::uint64_t> paused_until(Core& core);

}  // namespace kelvaris::core
