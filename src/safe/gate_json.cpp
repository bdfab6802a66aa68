// The gate record's JSON, and the enrolment's the page shows. Pure (no Core runtime), so the
// fuzz slice builds it alone. The secret's text only ever sits in wiping buffers: the reader
// builds secret strings and the writer writes into one.
#include <nlohmann/json.hpp>

#include "base/strict_json_any.hpp"
#include "base/utf8.hpp"
#include "crypto/secret_codec.hpp"
#include "safe/gate.hpp"

namespace kelvaris::safe {
namespace {

using SecretJson = nlohmann::basic_json<nlohmann::ordered_map, std::vector, crypto::SecretString>;

// A gate has three keys; room for a few unknown ones a later version might add.
constexpr std::size_t kMaxValues = 4096;

// A JSON string of the text (valid UTF-8: the reader gives nothing else and the names are ASCII).
void append_json_string(crypto::SecretString& out, std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    out += '"';
    for (const char ch : text) {
        const auto byte = static_cast<unsigned char>(ch);
        if (ch == '"' || ch == '\\') {
            out += '\\';
            out += ch;
        } else if (byte < 0x20) {
            out += "\\u00";
            out += kHex[byte >> 4];
            out += kHex[byte & 0x0F];
        } else {
            out += ch;
        }
    }
    out += '"';
}

std::optional<std::uint64_t> json_unsigned(const SecretJson& value) {
    if (value.type() == SecretJson::value_t::number_unsigned) return value.get<std::uint64_t>();
    if (value.type() == SecretJson::value_t::number_integer) {
        const auto v = value.get<std::int64_t>();
        if (v >= 0) return static_cast<std::uint64_t>(v);
    }
    return std::nullopt;
}

}  // namespace

crypto::SecretString gate_json(const Gate& gate) {
    crypto::SecretString out;
    out.reserve(96 + gate.totp_secret.size() + (gate.entry ? gate.entry->size() : 0));
    out += "{\"totpSecret\":";
    append_json_string(out, gate.totp_secret.view());
    out += ",\"lastStep\":";
    out += gate.last_step ? std::to_string(*gate.last_step) : "null";
    if (gate.entry) {
        out += ",\"entry\":";
        // A name from elsewhere than the reader could carry bytes JSON cannot hold.
        append_json_string(out,
                           utf8::is_valid(*gate.entry) ? *gate.entry : utf8::with_replacements(*gate.entry));
    }
    out += '}';
    return out;
}

Expected<Gate, std::string> parse_gate(std::string_view text) {
    auto parsed = json::parse_strict_as<SecretJson>(text, kMaxValues);
    if (!parsed) return unexpected(std::move(parsed.error()));
    const SecretJson& json = *parsed;
    if (!json.is_object()) return unexpected(std::string("not a JSON object"));

    Gate gate;
    const auto secret = json.find("totpSecret");
    if (secret == json.end()) return unexpected(std::string("totpSecret is missing"));
    if (!secret->is_string()) return unexpected(std::string("totpSecret is not a text"));
    gate.totp_secret = secret->get_ref<const crypto::SecretString&>();

    if (const auto step = json.find("lastStep"); step != json.end() && !step->is_null()) {
        gate.last_step = json_unsigned(*step);
        if (!gate.last_step) return unexpected(std::string("lastStep is not a whole number from 0"));
    }
    if (const auto entry = json.find("entry"); entry != json.end() && !entry->is_null()) {
        if (!entry->is_string()) return unexpected(std::string("entry is not a text"));
        gate.entry = std::string(entry->get_ref<const crypto::SecretString&>().view());
    }
    return gate;
}

nlohmann::ordered_json enrolment_json(const Enrolment& enrolment) {
    nlohmann::ordered_json json = nlohmann::ordered_json::object();
    json["uri"] = enrolment.uri;
    json["secret"] = enrolment.secret;
    json["qrSvg"] = enrolment.qr_svg;
    json["reset"] = enrolment.reset;
    json["entry"] = enrolment.entry;
    json["oldEntry"] = enrolment.old_entry ? nlohmann::ordered_json(*enrolment.old_entry) : nullptr;
    json["unused"] = enrolment.unused;
    return json;
}

crypto::SecretBytes gate_secret(const Gate& gate) {
    auto bytes = codec::base64_decode_secret(gate.totp_secret.view());
    return bytes ? std::move(*bytes) : crypto::SecretBytes{};
}

}  // namespace kelvaris::safe
