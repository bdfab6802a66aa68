// The face measurements the page sends: one record per analysed camera frame, and the
// descriptors (face embeddings) of those frames and of enrolment. The core never sees a
// picture; every face decision is made on these numbers.
//
// Every number is read as a 32-bit float. A number beyond the float's range becomes an
// infinity of its sign (a plain conversion would be undefined there), so it can never pass as
// a usable value. Keys given twice never get this far: the page's message is read by the strict
// JSON reader, which refuses them.
#pragma once

#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "base/expected.hpp"

namespace kelvaris::face {

// A face embedding. Empty: no face in the frame.
using Descriptor = std::vector<float>;

inline constexpr float kUnknown = std::numeric_limits<float>::quiet_NaN();

// One analysed camera frame.
struct Frame {
    Descriptor descriptor;       // absent: empty (no face); null is refused
    float eye_ratio = kUnknown;  // eye openness; absent or null: unknown
    float yaw = 0.0f;            // head turn in radians; absent, null or not finite: 0
    float aspect = kUnknown;     // face shape ratio; absent or null: unknown
    float t = 0.0f;              // milliseconds since the capture started; absent, null or not finite: 0

    bool has_descriptor() const { return !descriptor.empty(); }
    // A face was measured in it: it has a descriptor, or both eye openness and shape.
    bool present() const;
};

// The most frames a burst may have: the page keeps the last 240 it analysed. A longer `frames`
// argument is refused before any frame is built (and the decision refuses a longer burst too).
inline constexpr std::size_t kMaxBurstFrames = 240;

// The longest descriptor: the stored templates have 128 to this many values, so a longer one
// matches nothing. The page's arguments are refused with one (the stored templates' reader
// only skips it).
inline constexpr std::size_t kMaxDescriptorValues = 2048;

// Refuses a list argument longer than `limit`, before anything is built from it, naming the
// limit: "{count} {items}, at most {limit}". Anything else passes, for the reader to judge.
Expected<void, std::string> check_list_length(const nlohmann::json& value, std::size_t limit,
                                              std::string_view items);

// A JSON number as a 32-bit float, an infinity beyond the float's range.
float to_float(const nlohmann::json& number);

// The `frames` argument: an array of at most kMaxBurstFrames elements, each an object with the
// keys descriptor, eyeRatio, yaw, aspect and t (any order, each optional, other keys ignored), or
// an array of up to five values in that order; no descriptor longer than kMaxDescriptorValues.
// The error says which frame and what was wrong.
Expected<std::vector<Frame>, std::string> parse_frames_arg(const nlohmann::json& value);

// An array of numbers, any length.
Expected<Descriptor, std::string> parse_descriptor_arg(const nlohmann::json& value);

// An array of arrays of numbers.
Expected<std::vector<Descriptor>, std::string> parse_descriptors_arg(const nlohmann::json& value);

}  // namespace kelvaris::face
