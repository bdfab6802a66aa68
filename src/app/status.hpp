// The answer of app_status: the page's one look at the whole program, gathered from Core, the
// keyring and the data folders at the moment of the call.
#pragma once

#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string_view>

#include "core/core.hpp"

namespace kelvaris::app {

// Nineteen keys, always all of them, in the page's order. Never fails: what cannot be read
// gives the key's empty value. Changes nothing, except that a pause whose end has come is
// cleared. The keyring and the folders are read before the OS check's lock is taken.
nlohmann::ordered_json app_status(core::Core& core);

// Intruder records are named by their capture time in milliseconds, 13 digits first. A name
// counts as a photo taken after `seen_at` when it is UTF-8, its first 13 characters are a
// decimal number (or "+" and 12 digits) and that number is above `seen_at`.
bool is_unseen_intruder_name(std::string_view name, std::uint64_t seen_at);

// The entries of the folder whose names count; 0 when it cannot be listed.
std::uint64_t count_unseen_intruders(const std::filesystem::path& folder, std::uint64_t seen_at);

}  // namespace kelvaris::app
