// The kit's text and its reader: pure, so the fuzz slice builds them without Core.
#include "safe/kit_text.hpp"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <initializer_list>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/strict_json_any.hpp"
#include "base/utc_date.hpp"
#include "crypto/secret.hpp"
#include "crypto/secret_codec.hpp"
#include "safe/unicode.hpp"

namespace kelvaris::safe {
namespace {

using crypto::SecretString;
// JSON whose strings wipe themselves: the kit's fields are enough to recover a Safe with the code.
using SecretJson = nlohmann::basic_json<nlohmann::ordered_map, std::vector, SecretString>;

// read_kit takes the first begin marker and then the first end marker after it, so any text before
// or after the block is ignored.
constexpr std::string_view kBegin = "-----BEGIN KELVARIS SAFE KIT-----";
constexpr std::string_view kEnd = "-----END KELVARIS SAFE KIT-----";
// The Base64 body is cut into lines of at most 64 characters: an encoding of 130 characters gives
// lines of 64, 64 and 2.
constexpr std::size_t kBase64LineLength = 64;

// Every structural refusal in read_kit gives this one message, so a caller cannot tell which check
// failed.
SafeError not_a_kit() {
    return SafeError::message(std::string(kNotAKitText));
}

// Accepts only a non-negative integer: an unsigned value passes as it is, a signed one only when
// it is at least zero, and floats, strings and negatives give none.
std::optional<std::uint64_t> json_unsigned(const SecretJson& value) {
    if (value.type() == SecretJson::value_t::number_unsigned) return value.get<std::uint64_t>();
    if (value.type() == SecretJson::value_t::number_integer) {
        const auto n = value.get<std::int64_t>();
        if (n >= 0) return static_cast<std::uint64_t>(n);
    }
    return std::nullopt;
}

// Copies the field's text out of the wiping string into a plain std::string. It gives none when
// the key is absent or its value is not a string, and it accepts an empty string.
std::optional<std::string> json_text(const SecretJson& object, const char* key) {
    const auto found = object.find(key);
    if (found == object.end() || !found->is_string()) return std::nullopt;
    const SecretString& text = found->get_ref<const SecretString&>();
    return std::string(text.view());
}

}  // namespace

// The ordered map keeps insertion order, so the keys come out as v, id, wrap, totp, created, and
// dump() with no indent gives compact JSON.
SecretString kit_json(const core::Kit& kit) {
    try {
        SecretJson json = SecretJson::object();
        json["v"] = kit.v;
        json["id"] = SecretString(kit.id);
        json["wrap"] = SecretString(kit.wrap);
        json["totp"] = SecretString(kit.totp);
        json["created"] = kit.created;
        return json.dump();
    } catch (const std::exception&) {
        // Only text that is not UTF-8 fails, and a kit's texts are ASCII or came from JSON.
        std::fputs("kit serialises\n", stderr);
        std::abort();
    }
}

// Each call to line appends its parts and then CRLF, so an empty list gives a blank line. The
// entry text is placed between quote characters exactly as given, with no escaping.
SecretString safe_kit_text(const core::Kit& kit, std::string_view entry) {
    SecretString text;
    const auto line = [&](std::initializer_list<std::string_view> parts) {
        for (const std::string_view part : parts) text.append(part.data(), part.size());
        text.append("\r\n");
    };
    line({"Kelvaris Safe recovery kit"});
    line({"=========================="});
    line({});
    line({"Safe ID:  ", kit.id});
    line({"Created:  ", format_utc_date(kit.created)});
    line({"Entry:    \"", entry, "\" (Kelvaris), the authenticator entry that goes with this kit"});
    line({});
    line({"This file alone does NOT open your Safe. Recovery needs three things:"});
    line({"  1. this file,"});
    line({"  2. the 24-character recovery code you wrote down at setup (it is NOT in this file),"});
    line({"  3. a current code from the \"", entry, "\" entry (Kelvaris) in your authenticator app."});
    line({});
    line({"Keep this file and the code in DIFFERENT places, offline. Together they can open the"});
    line({"Safe. Without the code, nobody (including Kelvaris support) can open it."});
    line({});
    line({kBegin});
    // Both the JSON and its Base64 stay in wiping strings; only the resulting slices are appended
    // to the text.
    const SecretString json = kit_json(kit);
    const SecretString base64 = codec::base64_encode_secret(crypto::as_bytes(json.view()));
    // substr clamps the last slice to whatever remains, and an empty encoding writes no body lines
    // at all between the markers.
    for (std::size_t at = 0; at < base64.size(); at += kBase64LineLength) {
        line({base64.view().substr(at, kBase64LineLength)});
    }
    line({kEnd});
    return text;
}

SafeResult<core::Kit> read_kit(std::string_view text) {
    const std::size_t begin = text.find(kBegin);
    if (begin == std::string_view::npos) return fail(not_a_kit());
    const std::size_t body = begin + kBegin.size();
    const std::size_t end = text.find(kEnd, body);
    if (end == std::string_view::npos) return fail(not_a_kit());

    // All whitespace in the block is removed before decoding, including the CRLF ends the writer
    // adds, so a rewrapped or re-indented block still reads.
    const SecretString base64 = remove_white_space(text.substr(body, end - body));
    const auto bytes = codec::base64_decode_secret(base64.view());
    if (!bytes) return fail(not_a_kit());
    // Views the decoded bytes as characters without copying them; the view lives only as long as
    // bytes.
    const std::string_view json_text_view(reinterpret_cast<const char*>(bytes->data()), bytes->size());
    // The strict reader stops at a NUL byte; nothing after one may be ignored.
    if (json_text_view.find('\0') != std::string_view::npos) return fail(not_a_kit());
    const auto parsed = json::parse_strict_as<SecretJson>(json_text_view);
    if (!parsed || !parsed->is_object()) return fail(not_a_kit());
    const SecretJson& json = *parsed;

    core::Kit kit;
    const auto v = json.find("v");
    if (v == json.end()) return fail(not_a_kit());
    const auto version = json_unsigned(*v);
    // A version that does not fit in 32 bits counts as not a kit. Any other version but 1, such as
    // 2, gets the newer-kit message instead.
    if (!version || *version > UINT32_MAX) return fail(not_a_kit());
    if (*version != 1) return fail(SafeError::message(std::string(kNewerKitText)));
    kit.v = 1;

    auto id = json_text(json, "id");
    auto wrap = json_text(json, "wrap");
    auto totp = json_text(json, "totp");
    const auto created_at = json.find("created");
    // All four fields must be present: id, wrap and totp as strings (empty allowed) and created as
    // a non-negative integer. Extra keys are ignored.
    if (!id || !wrap || !totp || created_at == json.end()) return fail(not_a_kit());
    const auto created = json_unsigned(*created_at);
    if (!created) return fail(not_a_kit());
    kit.id = std::move(*id);
    kit.wrap = std::move(*wrap);
    kit.totp = std::move(*totp);
    kit.created = *created;
    return kit;
}

}  // namespace kelvaris::safe
