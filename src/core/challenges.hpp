// The pending challenges in Core.unlock.challenges. Every function here expects the caller to
// hold the map's lock, and takes no other.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/state/unlock.hpp"

namespace kelvaris::core {

// The id of the pending challenge of an equal kind, or of a new one ("ch-" and 24 lower-case
// hexadecimal digits). At most one challenge of each kind (of each app) is ever pending.
std::string open_challenge(ChallengeMap& map, const ChallengeKind& kind);
std::optional<Challenge> challenge_by_id(const ChallengeMap& map, std::string_view id);
std::optional<Challenge> remove_challenge(ChallengeMap& map, std::string_view id);
// The id of a pending challenge of an equal kind, if any.
std::optional<std::string> find_challenge(const ChallengeMap& map, const ChallengeKind& kind);

}  // namespace kelvaris::core
