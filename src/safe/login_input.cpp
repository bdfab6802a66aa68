/*
 * Reads a login save record from the page's JSON into a LoginInput and measures a login's fields
 * against fixed character limits. The two reader templates share one pattern: find the key, then
 * accept a string or return a message naming the key. required_text refuses a missing key, while
 * optional_text turns absence and null into none. read_login_input returns the first error in a
 * fixed field order and fills the input only after every field has read. login_length_refusal
 * pairs its five fields with kLimits by position, so the two orders must match.
 */
#include "safe/login_input.hpp"

#include <array>
#include <cstddef>
#include <cstdint>

#include "safe/logins.hpp"
#include "safe/unicode.hpp"

namespace kelvaris::safe {
namespace {

using commands::Json;

// A required text, or the reason it cannot be read.
template <class Text>
Expected<Text, std::string> required_text(const Json& record, const char* key) {
    // An empty string is accepted; only a missing key or a non-string value is refused. For
    // example, "title": 5 gives "\"title\" must be text".
    const auto found = record.find(key);
    if (found == record.end()) return unexpected("missing field \"" + std::string(key) + "\"");
    if (!found->is_string()) return unexpected("\"" + std::string(key) + "\" must be text");
    return Text(std::string_view(found->get_ref<const std::string&>()));
}

// A text that may be null or absent.
template <class Text>
Expected<std::optional<Text>, std::string> optional_text(const Json& record, const char* key) {
    const auto found = record.find(key);
    // Null and absence both give none, which for password and totpSecret means the saved value is
    // kept.
    if (found == record.end() || found->is_null()) return std::optional<Text>();
    if (!found->is_string()) return unexpected("\"" + std::string(key) + "\" must be text or null");
    return std::optional<Text>(Text(std::string_view(found->get_ref<const std::string&>())));
}

// A field's label for the refusal message and its greatest allowed count of characters.
struct Limit {
    const char* label;
    std::size_t most;
};
// Kept in step with the fields array in login_length_refusal: title, url, username, password,
// notes.
constexpr std::array<Limit, 5> kLimits{{
    {"The name", 200},
    {"The website", 2000},
    {"The user name", 500},
    {"The password", 4096},
    {"The notes", 20000},
}};

}  // namespace

// Errors come in field order, id first and totpSecret last, so a record missing both title and
// notes reports title.
Expected<LoginInput, std::string> read_login_input(const Json& value) {
    if (!value.is_object()) return unexpected(std::string("expected a login record"));
    LoginInput input;
    auto id = optional_text<std::string>(value, "id");
    if (!id) return unexpected(std::move(id).error());
    auto title = required_text<std::string>(value, "title");
    if (!title) return unexpected(std::move(title).error());
    auto url = required_text<std::string>(value, "url");
    if (!url) return unexpected(std::move(url).error());
    auto username = required_text<crypto::SecretString>(value, "username");
    if (!username) return unexpected(std::move(username).error());
    auto password = optional_text<crypto::SecretString>(value, "password");
    if (!password) return unexpected(std::move(password).error());
    auto notes = required_text<crypto::SecretString>(value, "notes");
    if (!notes) return unexpected(std::move(notes).error());
    auto totp = optional_text<crypto::SecretString>(value, "totpSecret");
    if (!totp) return unexpected(std::move(totp).error());
    input.id = std::move(*id);
    input.title = std::move(*title);
    input.url = std::move(*url);
    input.username = std::move(*username);
    input.password = std::move(*password);
    input.notes = std::move(*notes);
    input.totp_secret = std::move(*totp);
    return input;
}

// Counts Unicode scalar values, not bytes. For example, notes of 20001 characters give "The notes
// can be at most 20,000 characters; this one has 20,001. Shorten it, then save."
std::optional<std::string> login_length_refusal(std::string_view title, std::string_view url,
                                                std::string_view username, std::string_view password,
                                                std::string_view notes) {
    const std::array<std::string_view, 5> fields{trim_white_space(title), trim_white_space(url), username,
                                                 password, notes};
    for (std::size_t i = 0; i < fields.size(); ++i) {
        const std::size_t length = scalar_count(fields[i]);
        if (length <= kLimits[i].most) continue;
        return std::string(kLimits[i].label) + " can be at most " + group_thousands(kLimits[i].most) +
               " characters; this one has " + group_thousands(length) + ". Shorten it, then save.";
    }
    return std::nullopt;
}

}  // namespace kelvaris::safe
