/*
 * Reads the page's JSON into Frame records and descriptors. A frame comes as an object or as a
 * positional array. Both forms route each value through set_field by its index in kFrameKeys, so
 * the rules for each field are shared. Descriptors are length-checked before any value is built,
 * and every number passes through to_float. Eye ratio and aspect keep NaN for unknown, while yaw
 * and t fall back to 0, which is what present() relies on.
 */
#include "face/frames.hpp"

#include <array>
#include <cmath>
#include <cstddef>
#include <optional>
#include <string_view>

namespace kelvaris::face {
namespace {

using Json = nlohmann::json;

// The frame record's keys in the order of its array form.
constexpr std::array<std::string_view, 5> kFrameKeys = {"descriptor", "eyeRatio", "yaw", "aspect", "t"};

// One measurement: a number or null (none).
Expected<std::optional<float>, std::string> read_measurement(const Json& value, std::string_view key) {
    // Null is a valid absence, distinct from a wrong type, which fails with the key's name.
    if (value.is_null()) return std::optional<float>{};
    if (!value.is_number()) return unexpected(std::string(key) + " is not a number");
    return std::optional<float>(to_float(value));
}

float finite_or_zero(std::optional<float> value) {
    return value && std::isfinite(*value) ? *value : 0.0f;
}

// Stores the value of the key at `index` of kFrameKeys into the frame.
Expected<void, std::string> set_field(Frame& frame, std::size_t index, const Json& value) {
    // The length is checked first, so an oversized array is refused before a single float is
    // pushed.
    if (index == 0) {
        if (auto length = check_list_length(value, kMaxDescriptorValues, "values"); !length)
            return unexpected("descriptor: " + length.error());
        auto descriptor = parse_descriptor_arg(value);
        if (!descriptor) return unexpected("descriptor: " + descriptor.error());
        frame.descriptor = std::move(*descriptor);
        return {};
    }
    auto number = read_measurement(value, kFrameKeys[index]);
    if (!number) return unexpected(std::move(number).error());
    switch (index) {
        case 1:
            // An infinite value is kept here, unlike yaw, but present() still treats the frame as
            // unmeasured unless both eye_ratio and aspect are finite.
            frame.eye_ratio = number->value_or(kUnknown);
            break;
        case 2:
            frame.yaw = finite_or_zero(*number);
            break;
        case 3:
            frame.aspect = number->value_or(kUnknown);
            break;
        default:
            frame.t = finite_or_zero(*number);
            break;
    }
    return {};
}

Expected<Frame, std::string> read_frame(const Json& value) {
    Frame frame;
    // Keys are looked up in kFrameKeys order, not the object's, so with two bad keys the error
    // names the one earlier in that list; unknown keys are never read.
    if (value.is_object()) {
        for (std::size_t i = 0; i < kFrameKeys.size(); ++i) {
            const auto found = value.find(std::string(kFrameKeys[i]));
            if (found == value.end()) continue;
            if (auto set = set_field(frame, i, *found); !set) return unexpected(std::move(set).error());
        }
        return frame;
    }
    if (value.is_array()) {
        // A shorter array fills the leading fields and leaves the rest at their defaults: [[...],
        // 0.3] sets only descriptor and eye_ratio.
        if (value.size() > kFrameKeys.size()) {
            return unexpected(std::to_string(value.size()) + " values, at most 5");
        }
        for (std::size_t i = 0; i < value.size(); ++i) {
            if (auto set = set_field(frame, i, value[i]); !set) return unexpected(std::move(set).error());
        }
        return frame;
    }
    return unexpected(std::string("neither an object nor an array"));
}

}  // namespace

bool Frame::present() const {
    return has_descriptor() || (std::isfinite(eye_ratio) && std::isfinite(aspect));
}

float to_float(const Json& number) {
    // Unsigned is tested before integer because the JSON library also reports unsigned numbers as
    // integers; large integers round to the nearest float.
    if (number.is_number_unsigned()) return static_cast<float>(number.get<std::uint64_t>());
    if (number.is_number_integer()) return static_cast<float>(number.get<std::int64_t>());
    const double value = number.get<double>();
    constexpr double kMax = std::numeric_limits<float>::max();
    // The comparison is in double: 1e39 exceeds the float's maximum of about 3.4e38 and gives
    // +infinity instead of an undefined conversion.
    if (value > kMax) return std::numeric_limits<float>::infinity();
    if (value < -kMax) return -std::numeric_limits<float>::infinity();
    return static_cast<float>(value);  // NaN stays NaN
}

Expected<void, std::string> check_list_length(const Json& value, std::size_t limit, std::string_view items) {
    // A non-array is let through, so the caller's own type check produces the message.
    if (!value.is_array() || value.size() <= limit) return {};
    return unexpected(std::to_string(value.size()) + " " + std::string(items) + ", at most " +
                      std::to_string(limit));
}

Expected<std::vector<Frame>, std::string> parse_frames_arg(const Json& value) {
    if (!value.is_array()) return unexpected(std::string("expected a list of frames"));
    if (auto length = check_list_length(value, kMaxBurstFrames, "frames"); !length)
        return unexpected(length.error());
    std::vector<Frame> frames;
    frames.reserve(value.size());
    for (std::size_t i = 0; i < value.size(); ++i) {
        auto frame = read_frame(value[i]);
        // Errors nest their context: a bad descriptor in the fourth frame reads "frame 3:
        // descriptor: ...".
        if (!frame) return unexpected("frame " + std::to_string(i) + ": " + frame.error());
        frames.push_back(std::move(*frame));
    }
    return frames;
}

// No length limit here; set_field applies kMaxDescriptorValues before calling it.
Expected<Descriptor, std::string> parse_descriptor_arg(const Json& value) {
    if (!value.is_array()) return unexpected(std::string("expected a list of numbers"));
    Descriptor out;
    out.reserve(value.size());
    for (const Json& item : value) {
        if (!item.is_number()) return unexpected(std::string("expected a list of numbers"));
        out.push_back(to_float(item));
    }
    return out;
}

Expected<std::vector<Descriptor>, std::string> parse_descriptors_arg(const Json& value) {
    if (!value.is_array()) return unexpected(std::string("expected a list of lists of numbers"));
    std::vector<Descriptor> out;
    out.reserve(value.size());
    for (std::size_t i = 0; i < value.size(); ++i) {
        auto descriptor = parse_descriptor_arg(value[i]);
        if (!descriptor) return unexpected("item " + std::to_string(i) + ": " + descriptor.error());
        out.push_back(std::move(*descriptor));
    }
    return out;
}

}  // namespace kelvaris::face
