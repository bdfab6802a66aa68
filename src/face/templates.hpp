// The enrolled face: its templates (descriptors of norm 1), the JSON text they are stored as,
// and reading them back from the sealed file. A problem with the file never fails a caller:
// it reads as "not enrolled" (or "re-enrol" for the older one-descriptor form), and the file is
// never changed or removed by reading it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "base/expected.hpp"
#include "face/frames.hpp"

namespace kelvaris::face {

// Names the product, the record kind and its format version; changing it orphans every
// enrolled face.
inline constexpr std::string_view kTemplatesPurpose = "kelvaris-face-template-v1";

// Between 128 and 2048 values, all finite, not all zero.
bool usable_descriptor(std::span<const float> descriptor);

struct StoredFace {
    enum class State : std::uint8_t { ready, reenrol, not_enrolled };
    State state = State::not_enrolled;
    std::vector<Descriptor> templates;  // ready: one or more usable ones of one length; else empty

    bool operator==(const StoredFace&) const = default;
};

// The plaintext of the sealed file: {"v":2,"templates":[...]} (or [v, templates]) gives its
// usable templates, ready when v is 2 or more and they share one length; a bare array that is
// one usable descriptor is the older form that asks to enrol again.
StoredFace read_templates_text(std::string_view text);

// Opens the sealed file under the key; anything wrong gives not enrolled.
StoredFace read_templates_file(const std::filesystem::path& file, std::span<const std::uint8_t, 32> key);

// {"v":2,"templates":[[...],...]}, each value the shortest text that reads back as the same float.
std::string templates_text(std::span<const Descriptor> templates);

// Seals the text into the file (atomic write).
Expected<void, std::error_code> write_templates_file(const std::filesystem::path& file,
                                                     std::span<const std::uint8_t, 32> key,
                                                     std::string_view text);

}  // namespace kelvaris::face
