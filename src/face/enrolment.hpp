// Enrolment's computation: from the descriptors the page captured while the user followed the
// prompts, keep the usable ones that agree with each other, scaled to a norm of 1, and write
// them as the templates' JSON text. No lock, no disk: the callers seal or keep the text.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>

#include "base/expected.hpp"
#include "face/frames.hpp"

namespace kelvaris::face {

inline constexpr std::size_t kMinTemplates = 4;
inline constexpr std::size_t kMaxTemplates = 12;
// The page sends one sample per enrolment prompt, seven at most. Agreement compares every sample
// with every other, so a longer list from a page is refused before any work is done on it.
inline constexpr std::size_t kMaxEnrolmentSamples = 64;

// Takes descriptors from the front of `rest` up to the next usable one and gives it divided by
// its Euclidean norm; none when `rest` runs out first.
std::optional<Descriptor> next_usable_sample(std::span<const Descriptor>& rest);

struct Enrolment {
    std::string text;   // {"v":2,"templates":[...]}
    std::size_t count;  // kMinTemplates to kMaxTemplates
};

// The error is the message the user sees; more than kMaxEnrolmentSamples descriptors, usable or
// not, are refused with "too many face samples: {count} (at most 64)".
Expected<Enrolment, std::string> consolidate_face_samples(std::span<const Descriptor> descriptors);

}  // namespace kelvaris::face
