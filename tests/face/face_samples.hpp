// Synthetic descriptors for the face tests: two faces far apart (cosine 0), each with
// variations that stay close to it.
#pragma once

#include <charconv>
#include <cstddef>
#include <string>

#include "face/frames.hpp"

namespace kelvaris::face::samples {

// Face A: every value near 1. Variation k moves a few values a little.
inline Descriptor face_a(std::size_t k = 0, std::size_t size = 128) {
    Descriptor d(size, 1.0f);
    for (std::size_t i = 0; i < size; i += 7) d[(i + k) % size] += 0.05f * static_cast<float>(k % 5);
    return d;
}

// Face B: alternating signs, orthogonal to face A's base.
inline Descriptor face_b(std::size_t k = 0, std::size_t size = 128) {
    Descriptor d(size);
    for (std::size_t i = 0; i < size; ++i) d[i] = i % 2 == 0 ? 1.0f : -1.0f;
    for (std::size_t i = 0; i < size; i += 7) d[(i + k) % size] *= 1.0f + 0.05f * static_cast<float>(k % 5);
    return d;
}

// A descriptor as JSON text that reads back as the same floats.
inline std::string json_of(const Descriptor& d) {
    std::string out = "[";
    for (std::size_t i = 0; i < d.size(); ++i) {
        if (i > 0) out += ',';
        char buffer[32];
        out.append(buffer, std::to_chars(buffer, buffer + sizeof buffer, d[i]).ptr);
    }
    return out + "]";
}

}  // namespace kelvaris::face::samples
