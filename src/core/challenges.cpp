/*
 * Keeps the pending challenges in a map keyed by id. open_challenge reuses the pending challenge
 * of an equal kind, found by find_challenge, or adds a new one with a count of zero, false and no
 * value. The lookups copy the challenge out, while removal moves it out and then erases its entry.
 */
#include "core/challenges.hpp"

#include "crypto/random.hpp"

namespace kelvaris::core {

std::string open_challenge(ChallengeMap& map, const ChallengeKind& kind) {
    // A window opened again for the same thing asks the same challenge, with its failures.
    if (auto pending = find_challenge(map, kind)) return std::move(*pending);
    // Only a new challenge gets a fresh random id.
    std::string id = "ch-" + crypto::random_hex(12);
    map.insert_or_assign(id, Challenge{id, kind, 0, false, std::nullopt});
    return id;
}

std::optional<Challenge> challenge_by_id(const ChallengeMap& map, std::string_view id) {
    const auto found = map.find(std::string(id));
    if (found == map.end()) return std::nullopt;
    return found->second;
}

std::optional<Challenge> remove_challenge(ChallengeMap& map, std::string_view id) {
    const auto found = map.find(std::string(id));
    if (found == map.end()) return std::nullopt;
    // Taken out before erase, since erase invalidates the iterator that refers to it.
    Challenge removed = std::move(found->second);
    map.erase(found);
    return removed;
}

// Linear scan; the first equal kind wins.
std::optional<std::string> find_challenge(const ChallengeMap& map, const ChallengeKind& kind) {
    for (const auto& [id, challenge] : map) {
        if (challenge.kind == kind) return id;
    }
    return std::nullopt;
}

}  // namespace kelvaris::core
