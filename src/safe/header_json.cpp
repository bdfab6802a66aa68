// The text of "safe.json" and the KDF bounds it is held to. Nothing here touches the disk, so the
// fuzz build takes this file alone.
#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "base/strict_json.hpp"
#include "safe/keys.hpp"

namespace kelvaris::safe {
namespace {

// A header has 21 values and keys; the budget leaves room for unknown keys a later version adds.
constexpr std::size_t kMaxHeaderValues = 256;
// The largest m_kib that check_kdf_params accepts: 1048576 KiB is 1 GiB.
constexpr std::uint32_t kMaxKdfMemoryKib = 1048576;

// Every refusal of the header's content is Unreadable and names the file, so the caller's message
// says which file is bad.
SafeError damaged(const std::string& detail) {
    return SafeError::unreadable("safe.json: " + detail);
}

// A record given as an object (unknown keys skipped) or as an array of its values in order.
class Fields {
  public:
    // Holds only a reference and a pointer: the parsed value and the names table must outlive the
    // Fields. `count` is the number of names, and the array form must have exactly that many
    // values.
    Fields(const nlohmann::json& value, const char* const* names, std::size_t count, std::string what)
        : value_(value), names_(names), count_(count), what_(std::move(what)) {}

    // Call this before at(). For an array, it checks the length against `count`, which is what
    // lets at() index without a bounds check. An object's size is not checked, so unknown extra
    // keys pass.
    SafeResult<const nlohmann::json*> shape() const {
        if (value_.is_object()) return &value_;
        if (value_.is_array()) {
            if (value_.size() != count_)
                return fail(damaged(what_ + " array has " + std::to_string(value_.size()) + " values, not " +
                                    std::to_string(count_)));
            return &value_;
        }
        return fail(damaged(what_ + " is not a JSON object"));
    }

    // The field, or a refusal naming it.
    SafeResult<const nlohmann::json*> at(std::size_t index) const {
        // Arrays are positional: field `index` is element `index`, and it is in range only because
        // shape() passed.
        if (value_.is_array()) return &value_[index];
        const auto found = value_.find(names_[index]);
        if (found == value_.end())
            return fail(damaged("missing field \"" + std::string(names_[index]) + "\""));
        return &*found;
    }

    // Accepts only numbers the library stores as unsigned, so negatives and fractions are refused,
    // as is anything above `max`. The message names the field and the bound.
    SafeResult<std::uint64_t> number(std::size_t index, std::uint64_t max) const {
        auto field = at(index);
        if (!field) return fail(std::move(field).error());
        const nlohmann::json& value = **field;
        if (!value.is_number_unsigned() || value.get<std::uint64_t>() > max)
            return fail(damaged("\"" + std::string(names_[index]) + "\" is not a whole number from 0 to " +
                                std::to_string(max)));
        return value.get<std::uint64_t>();
    }

    SafeResult<std::string> text(std::size_t index) const {
        auto field = at(index);
        if (!field) return fail(std::move(field).error());
        if (!(*field)->is_string())
            return fail(damaged("\"" + std::string(names_[index]) + "\" is not a text"));
        return (*field)->get<std::string>();
    }

  private:
    const nlohmann::json& value_;
    const char* const* names_;
    std::size_t count_;
    std::string what_;
};

// This order is both the array form's order and the order header_json writes, so parse_header's
// indexes 0 to 6 refer to these entries.
constexpr const char* kHeaderKeys[] = {"version", "id",        "createdAt",  "kdf",
                                       "salt",    "wrappedSk", "deviceCheck"};
constexpr const char* kKdfKeys[] = {"m_kib", "t", "p"};
// Bounds for Fields::number: version and the KDF numbers must fit in 32 bits, while createdAt may
// be any 64-bit value.
constexpr std::uint64_t kU32 = std::numeric_limits<std::uint32_t>::max();
constexpr std::uint64_t kU64 = std::numeric_limits<std::uint64_t>::max();

// Reads m_kib, t and p in kKdfKeys order into the members `out` points at. Each is checked against
// kU32 first, so the narrowing cast loses nothing. Ranges are left to check_kdf_params.
SafeResult<core::KdfParams> read_kdf(const nlohmann::json& value) {
    const Fields fields(value, kKdfKeys, 3, "\"kdf\"");
    if (auto shape = fields.shape(); !shape) return fail(std::move(shape).error());
    core::KdfParams kdf;
    std::uint32_t* const out[] = {&kdf.m_kib, &kdf.t, &kdf.p};
    for (std::size_t i = 0; i < 3; ++i) {
        auto number = fields.number(i, kU32);
        if (!number) return fail(std::move(number).error());
        *out[i] = static_cast<std::uint32_t>(*number);
    }
    return kdf;
}

}  // namespace

// p must be 1 to 4, t must be 1 to 16, and m_kib must be at most kMaxKdfMemoryKib and at least 8
// times p. With p = 4, m_kib must be at least 32. The product is taken in 64 bits.
SafeResult<void> check_kdf_params(const core::KdfParams& params) {
    const bool ok = params.p >= 1 && params.p <= 4 && params.t >= 1 && params.t <= 16 &&
                    std::uint64_t{params.m_kib} >= 8 * std::uint64_t{params.p} &&
                    params.m_kib <= kMaxKdfMemoryKib;
    if (!ok) return fail(SafeError::unreadable("the Safe's KDF settings are out of range"));
    return {};
}

std::string header_json(const core::Header& header) {
    // ordered_json keeps insertion order, so keys come out as in kHeaderKeys and kdf's as in
    // kKdfKeys; parse_header accepts them in any order.
    nlohmann::ordered_json kdf = nlohmann::ordered_json::object();
    kdf["m_kib"] = header.kdf.m_kib;
    kdf["t"] = header.kdf.t;
    kdf["p"] = header.kdf.p;
    nlohmann::ordered_json json = nlohmann::ordered_json::object();
    json["version"] = header.version;
    json["id"] = header.id;
    json["createdAt"] = header.created_at;
    json["kdf"] = std::move(kdf);
    json["salt"] = header.salt;
    json["wrappedSk"] = header.wrapped_sk;
    json["deviceCheck"] = header.device_check;
    // The texts a header is made of are UTF-8; replacing keeps the writer from ever throwing.
    return json.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

SafeResult<core::Header> parse_header(std::string_view text) {
    // The strict parse is bounded to kMaxHeaderValues values. Fields are then read in key order
    // and the KDF ranges are checked last, so a wrong type is reported before an out-of-range
    // setting. The first problem found is the one returned.
    auto parsed = json::parse_strict(text, kMaxHeaderValues);
    if (!parsed) return fail(damaged(parsed.error()));
    const Fields fields(*parsed, kHeaderKeys, 7, "the header");
    if (auto shape = fields.shape(); !shape) return fail(std::move(shape).error());

    // The version first: a newer format is named as such whatever else it holds.
    auto version = fields.number(0, kU32);
    if (!version) return fail(std::move(version).error());
    if (*version != 1)
        return fail(SafeError::unreadable("safe.json version " + std::to_string(*version) +
                                          " is from a newer Kelvaris"));

    core::Header header;
    header.version = 1;
    auto id = fields.text(1);
    if (!id) return fail(std::move(id).error());
    header.id = std::move(*id);
    auto created = fields.number(2, kU64);
    if (!created) return fail(std::move(created).error());
    header.created_at = *created;
    // The kdf field is taken raw and given to read_kdf, which applies the object-or-array rule to
    // it as a record of its own.
    auto kdf_field = fields.at(3);
    if (!kdf_field) return fail(std::move(kdf_field).error());
    auto kdf = read_kdf(**kdf_field);
    if (!kdf) return fail(std::move(kdf).error());
    header.kdf = *kdf;
    std::string* const texts[] = {&header.salt, &header.wrapped_sk, &header.device_check};
    for (std::size_t i = 0; i < 3; ++i) {
        auto field = fields.text(4 + i);
        if (!field) return fail(std::move(field).error());
        *texts[i] = std::move(*field);
    }

    if (auto checked = check_kdf_params(header.kdf); !checked) return fail(std::move(checked).error());
    return header;
}

}  // namespace kelvaris::safe
