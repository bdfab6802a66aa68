/*
 * Turns the sealed templates file into a StoredFace and back. read_templates_file opens the sealed
 * plaintext, read_templates_text parses it strictly as JSON, read_record accepts either the object
 * form or the two-element array form, and from_record keeps only the usable descriptors, which
 * must all share one length. Anything that does not fit reads as not enrolled, except a lone
 * usable descriptor, which asks for re-enrolment. templates_text writes the object form with
 * version 2, which reads back as ready, and write_templates_file seals that text under the same
 * purpose as reading.
 */
#include "face/templates.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "base/strict_json.hpp"
#include "core/sealed_file.hpp"

namespace kelvaris::face {
namespace {

using Json = nlohmann::json;

// The lower bound that usable_descriptor checks; kMaxDescriptorValues is the upper one.
constexpr std::size_t kMinValues = 128;

StoredFace not_enrolled() {
    return {};
}

// v: an unsigned 32-bit whole number.
std::optional<std::uint32_t> read_version(const Json& value) {
    if (!value.is_number_unsigned()) return std::nullopt;  // a negative number is an integer, not unsigned
    const auto v = value.get<std::uint64_t>();
    // A version too big for 32 bits, such as 4294967296, is refused rather than cut down to 0.
    if (v > UINT32_MAX) return std::nullopt;
    return static_cast<std::uint32_t>(v);
}

struct Record {
    std::uint32_t v = 0;
    std::vector<Descriptor> templates;
};

// The versioned record; none when the text is not one.
std::optional<Record> read_record(const Json& root) {
    const Json* v = nullptr;
    const Json* templates = nullptr;
    // Object form: both keys must be present. Any other keys are ignored.
    if (root.is_object()) {
        const auto found_v = root.find("v");
        const auto found_templates = root.find("templates");
        if (found_v == root.end() || found_templates == root.end()) return std::nullopt;
        v = &*found_v;
        templates = &*found_templates;
    } else if (root.is_array() && root.size() == 2) {
        v = &root[0];
        templates = &root[1];
    } else {
        return std::nullopt;
    }
    const auto version = read_version(*v);
    auto descriptors = parse_descriptors_arg(*templates);
    // If either part fails, the whole record is refused.
    if (!version || !descriptors) return std::nullopt;
    return Record{*version, std::move(*descriptors)};
}

StoredFace from_record(Record record) {
    // Versions 0 and 1 never count as enrolled, even with good templates. templates_text writes 2.
    if (record.v <= 1) return not_enrolled();
    // Unusable descriptors are dropped, not fatal. Of three templates with one all zero, the other
    // two stay.
    std::erase_if(record.templates, [](const Descriptor& d) { return !usable_descriptor(d); });
    if (record.templates.empty()) return not_enrolled();
    // Mixed lengths, such as one template of 128 values and one of 512, refuse the whole set. The
    // majority is not kept.
    const std::size_t length = record.templates.front().size();
    for (const Descriptor& d : record.templates) {
        if (d.size() != length) return not_enrolled();
    }
    return {StoredFace::State::ready, std::move(record.templates)};
}

void append_float(std::string& out, float value) {
    char buffer[32];
    // With no format given, to_chars writes the shortest text that reads back as the same float.
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, result.ptr);
}

}  // namespace

bool usable_descriptor(std::span<const float> descriptor) {
    if (descriptor.size() < kMinValues || descriptor.size() > kMaxDescriptorValues) return false;
    bool nonzero = false;
    for (const float value : descriptor) {
        if (!std::isfinite(value)) return false;
        // Any non-finite value refuses the descriptor at once. Otherwise it needs at least one
        // non-zero value.
        if (value != 0.0f) nonzero = true;
    }
    return nonzero;
}

StoredFace read_templates_text(std::string_view text) {
    auto root = json::parse_strict(text);
    if (!root) return not_enrolled();
    if (auto record = read_record(*root)) return from_record(std::move(*record));
    // The older form: one bare descriptor.
    auto bare = parse_descriptor_arg(*root);
    // The older form's descriptor is not kept: templates stay empty, and only the state asks for
    // enrolling again.
    if (bare && usable_descriptor(*bare)) return {StoredFace::State::reenrol, {}};
    return not_enrolled();
}

StoredFace read_templates_file(const std::filesystem::path& file, std::span<const std::uint8_t, 32> key) {
    auto plaintext = core::read_sealed_file(file, key, kTemplatesPurpose);
    // A failed open and a file that yields no plaintext both read as not enrolled.
    if (!plaintext || !*plaintext) return not_enrolled();
    const crypto::SecretBytes& bytes = **plaintext;
    return read_templates_text(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

std::string templates_text(std::span<const Descriptor> templates) {
    // The version written must be 2 or more for from_record to treat it as ready.
    std::string out = R"({"v":2,"templates":[)";
    for (std::size_t i = 0; i < templates.size(); ++i) {
        if (i > 0) out += ',';
        out += '[';
        for (std::size_t j = 0; j < templates[i].size(); ++j) {
            if (j > 0) out += ',';
            append_float(out, templates[i][j]);
        }
        out += ']';
    }
    out += "]}";
    return out;
}

Expected<void, std::error_code> write_templates_file(const std::filesystem::path& file,
                                                     std::span<const std::uint8_t, 32> key,
                                                     std::string_view text) {
    // The text's bytes are sealed as they are, with no terminator.
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    return core::seal_and_write(file, key, std::span(bytes, text.size()), kTemplatesPurpose);
}

}  // namespace kelvaris::face
