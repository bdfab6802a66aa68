// The index's JSON: the compact writer and the reader of its rules. Nothing here needs Core's
// runtime, so the fuzz slice builds this file alone.
#include <array>
#include <charconv>
#include <cstdint>
#include <limits>
#include <new>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/strict_json_any.hpp"
#include "base/utf8.hpp"
#include "safe/index.hpp"

namespace kelvaris::safe {
namespace {

using crypto::SecretString;
// Strings (login texts among them, and the reader's token buffer) are wiped when released.
using SecretJson = nlohmann::basic_json<nlohmann::ordered_map, std::vector, SecretString>;

// ---- writing ---------------------------------------------------------------------------------

void put(SecretString& out, std::string_view text) {
    out.append(text.data(), text.size());
}

// 24 bytes hold any uint64, whose largest value has 20 digits, so to_chars cannot run out of room
// here and its result is not checked for an error.
void put_u64(SecretString& out, std::uint64_t value) {
    std::array<char, 24> digits{};
    const auto end = std::to_chars(digits.data(), digits.data() + digits.size(), value).ptr;
    out.append(digits.data(), static_cast<std::size_t>(end - digits.data()));
}

// A JSON string as the standard escapes it: the quote, the backslash and control characters
// escaped (the short forms where JSON has them), everything else, UTF-8 included, as it is.
void put_string(SecretString& out, std::string_view text) {
    // Validation comes first, so a bad text throws before this call appends anything;
    // write_index_json does not catch it.
    if (!utf8::is_valid(text)) throw IndexWriteError("a text of the index is not valid UTF-8");
    static constexpr char kHex[] = "0123456789abcdef";
    out.push_back('"');
    std::size_t run = 0;  // the start of the stretch not yet copied
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        // Bytes from 0x20 up, UTF-8 lead and continuation bytes included, stay in the pending run.
        // Only the quote, the backslash and bytes below 0x20 end it.
        if (byte >= 0x20 && byte != '"' && byte != '\\') continue;
        // The pending run is flushed before the escape so the output keeps the input's order.
        out.append(text.data() + run, i - run);
        run = i + 1;
        switch (byte) {
            case '"':
                put(out, "\\\"");
                break;
            case '\\':
                put(out, "\\\\");
                break;
            case '\b':
                put(out, "\\b");
                break;
            case '\f':
                put(out, "\\f");
                break;
            case '\n':
                put(out, "\\n");
                break;
            case '\r':
                put(out, "\\r");
                break;
            case '\t':
                put(out, "\\t");
                break;
            default: {
                const std::array<char, 6> escaped{'\\', 'u', '0', '0', kHex[byte >> 4], kHex[byte & 0xf]};
                out.append(escaped.data(), escaped.size());
            }
        }
    }
    // This is the tail after the last escaped byte, or the whole text when nothing needed
    // escaping.
    out.append(text.data() + run, text.size() - run);
    out.push_back('"');
}

// `"key":`
void put_key(SecretString& out, std::string_view key) {
    // The key goes out unescaped, so callers pass only fixed ASCII names.
    out.push_back('"');
    put(out, key);
    put(out, "\":");
}

// The five fields read_file requires are always written. movingFrom and rotatingTo are written
// only when set, and damaged only when true; the reader leaves an absent key at the fresh record's
// value.
void put_file(SecretString& out, const core::FileRec& file) {
    put(out, "{\"id\":");
    put_string(out, file.id);
    put(out, ",\"rel\":");
    put_string(out, file.rel);
    put(out, ",\"size\":");
    put_u64(out, file.size);
    put(out, ",\"blob\":");
    put_string(out, file.blob);
    out.push_back(',');
    write_media_field(out, file.media);
    if (file.moving_from) {
        put(out, ",\"movingFrom\":");
        put_string(out, *file.moving_from);
    }
    if (file.rotating_to) {
        put(out, ",\"rotatingTo\":");
        put_string(out, *file.rotating_to);
    }
    if (file.damaged) put(out, ",\"damaged\":true");
    out.push_back('}');
}

void put_item(SecretString& out, const core::Item& item) {
    put(out, "{\"id\":");
    put_string(out, item.id);
    put(out, ",\"name\":");
    put_string(out, item.name);
    // Any kind other than folder is written as "file", which read_item reads back as word 0.
    put(out, item.kind == core::EntryKind::folder ? ",\"kind\":\"folder\"" : ",\"kind\":\"file\"");
    put(out, ",\"addedAt\":");
    put_u64(out, item.added_at);
    put(out, ",\"files\":[");
    for (std::size_t i = 0; i < item.files.size(); ++i) {
        if (i > 0) out.push_back(',');
        put_file(out, item.files[i]);
    }
    // recovered is always written, although the reader does not require it; left is written only
    // when present.
    put(out, item.recovered ? "],\"recovered\":true" : "],\"recovered\":false");
    if (item.left) {
        out.push_back(',');
        write_left_field(out, item.left);
    }
    out.push_back('}');
}

void put_login(SecretString& out, const core::Login& login) {
    put(out, "{\"id\":");
    put_string(out, login.id);
    put(out, ",\"title\":");
    put_string(out, login.title);
    put(out, ",\"url\":");
    put_string(out, login.url);
    put(out, ",\"username\":");
    put_string(out, login.username);
    put(out, ",\"password\":");
    put_string(out, login.password);
    put(out, ",\"notes\":");
    put_string(out, login.notes);
    put(out, ",\"totpSecret\":");
    // An absent TOTP secret is written as null, which read_login turns back into an empty
    // optional.
    if (login.totp_secret) {
        put_string(out, *login.totp_secret);
    } else {
        put(out, "null");
    }
    put(out, ",\"updated\":");
    put_u64(out, login.updated);
    out.push_back('}');
}

// Room for the whole text in most cases, so that the buffer rarely grows (and copies) on the way.
std::size_t estimated_size(const core::Index& index) {
    // Each record gets a fixed allowance for keys and punctuation plus the lengths of its texts,
    // then 1/16 more. For one item with an 8-byte id, a 10-byte name, no files and no left: 64 +
    // 96 + 18 = 178, plus 178 / 16 = 11, gives 189.
    std::size_t size = 64;
    for (const core::Item& item : index.items) {
        size += 96 + item.id.size() + item.name.size() + (item.left ? 32 + item.left->from.size() : 0);
        for (const core::FileRec& file : item.files) {
            size += 96 + file.id.size() + file.rel.size() + file.blob.size();
            if (file.moving_from) size += 16 + file.moving_from->size();
            if (file.rotating_to) size += 16 + file.rotating_to->size();
        }
    }
    for (const core::Login& login : index.logins) {
        size += 128 + login.id.size() + login.title.size() + login.url.size() + login.username.size() +
                login.password.size() + login.notes.size() +
                (login.totp_secret ? login.totp_secret->size() : 0);
    }
    for (const core::Interrupted& notice : index.interrupted)
        size += 48 + notice.name.size() + notice.from.size();
    for (const std::string& name : index.damaged) size += 4 + name.size();
    return size + size / 16;
}

// ---- reading ---------------------------------------------------------------------------------

// A fault of the reader: what is wrong, and where (".items[2].kind"), built up on the way out.
struct Fault {
    // The location, outermost segment first; it stays empty when the top-level record itself is
    // wrong.
    std::string where;
    std::string what;
};

// Being [[noreturn]] lets value-returning readers such as read_word end in a call to it.
[[noreturn]] void fault(std::string what) {
    throw Fault{{}, std::move(what)};
}

// Runs `read`, and if a Fault passes through, puts `segment` in front of its location and rethrows
// it. Nested calls build the path from the inside out: ".kind", then "[2].kind", then
// ".items[2].kind".
template <class Read>
void within(std::string_view segment, Read&& read) {
    try {
        read();
    } catch (Fault& fault) {
        fault.where.insert(0, segment);
        // A bare throw rethrows the caught object itself, so the change to `where` travels on.
        throw;
    }
}

std::string element(std::size_t n) {
    return "[" + std::to_string(n) + "]";
}

// A view of a SecretString's bytes, for comparing with the fixed names without copying.
std::string_view as_view(const SecretString& text) {
    return {text.data(), text.size()};
}

// A record: an object whose known keys fill its fields, or an array of its values in order.
// The first `required` fields must be there; the rest have defaults.
template <std::size_t N, class Fill>
void read_record(SecretJson& value, const std::array<std::string_view, N>& keys, std::size_t required,
                 std::string_view name, Fill&& fill) {
    // Fields seen are tracked as bits of a 32-bit mask, hence at most 32 keys.
    static_assert(N <= 32);
    if (value.is_object()) {
        std::uint32_t seen = 0;
        // Members are visited in document order, and each known one is filled as it is met; the
        // required check comes after the loop.
        for (auto& [key, member] : value.get_ref<SecretJson::object_t&>()) {
            const std::string_view key_text = as_view(key);
            std::size_t i = 0;
            while (i < N && keys[i] != key_text) ++i;
            if (i == N) continue;  // an unknown key is skipped with its value
            within(std::string(".") + std::string(keys[i]), [&] { fill(i, member); });
            seen |= std::uint32_t{1} << i;
        }
        // Only the first `required` keys are checked: a file without "media" faults, while one
        // without "damaged" keeps its default.
        for (std::size_t i = 0; i < required; ++i) {
            if ((seen & (std::uint32_t{1} << i)) == 0)
                fault(std::string(name) + " without \"" + std::string(keys[i]) + "\"");
        }
        return;
    }
    if (value.is_array()) {
        auto& values = value.get_ref<SecretJson::array_t&>();
        // An array may stop early, after the required values, and the fields past its end keep
        // their defaults. With 5 required and 8 keys, a file array of 5 to 8 values passes.
        if (values.size() > N)
            fault(std::string(name) + " array with more than " + std::to_string(N) + " values");
        if (values.size() < required)
            fault(std::string(name) + " array with fewer than " + std::to_string(required) + " values");
        // In array form the location shows the position, as "[3]", rather than the key's name.
        for (std::size_t i = 0; i < values.size(); ++i) within(element(i), [&] { fill(i, values[i]); });
        return;
    }
    fault(std::string(name) + " that is neither an object nor an array");
}

// Each element is read in turn, with "[i]" added to the location of any fault.
template <class Read>
void read_list(SecretJson& value, Read&& read) {
    // Any non-array value faults here, null included.
    if (!value.is_array()) fault("a list that is not an array");
    auto& values = value.get_ref<SecretJson::array_t&>();
    for (std::size_t i = 0; i < values.size(); ++i) within(element(i), [&] { read(values[i]); });
}

SecretString& string_ref(SecretJson& value) {
    if (!value.is_string()) fault("a text that is not a string");
    return value.get_ref<SecretString&>();
}

// Copies the text into a plain std::string. read_secret, by contrast, moves the SecretString out
// of the document so the text stays in self-wiping storage.
std::string read_text(SecretJson& value) {
    const SecretString& text = string_ref(value);
    return {text.data(), text.size()};
}

// The document's string is left moved-from; parse_index_json drops the document after read_index
// returns.
SecretString read_secret(SecretJson& value) {
    return std::move(string_ref(value));
}

// null reads as absent; any other non-string value faults in read_text.
std::optional<std::string> read_optional_text(SecretJson& value) {
    if (value.is_null()) return std::nullopt;
    return read_text(value);
}

// Accepts an unsigned integer, or a signed one that is not negative; the signed branch covers an
// integer stored as signed, such as "-0". Fractions, negatives and anything over `max` fault.
std::uint64_t read_u64(SecretJson& value, std::uint64_t max = std::numeric_limits<std::uint64_t>::max()) {
    std::uint64_t number = 0;
    bool fits = true;
    if (value.is_number_unsigned()) {
        number = value.get<std::uint64_t>();
    } else if (value.is_number_integer() && value.get<std::int64_t>() >= 0) {
        number = static_cast<std::uint64_t>(value.get<std::int64_t>());  // "-0"
    } else {
        fits = false;
    }
    if (!fits || number > max) fault("a value that is not an integer from 0 to " + std::to_string(max));
    return number;
}

// read_u64 bounds the value to 4294967295, so the narrowing cast is exact.
std::uint32_t read_u32(SecretJson& value) {
    return static_cast<std::uint32_t>(read_u64(value, std::numeric_limits<std::uint32_t>::max()));
}

bool read_bool(SecretJson& value) {
    if (!value.is_boolean()) fault("a value that is not true or false");
    return value.get<bool>();
}

// One of `words`: the word as a string, or an object with the word as its only key and null.
template <std::size_t N>
std::size_t read_word(SecretJson& value, const std::array<std::string_view, N>& words,
                      std::string_view wanted) {
    // Accepts "video" or {"video":null} and returns its position in `words`, here 1. An object
    // with more keys, or with a non-null value, faults.
    const SecretString* word = nullptr;
    if (value.is_string()) {
        word = &value.get_ref<const SecretString&>();
    } else if (value.is_object() && value.size() == 1 && value.begin().value().is_null()) {
        word = &value.get_ref<const SecretJson::object_t&>().begin()->first;
    }
    if (word != nullptr) {
        for (std::size_t i = 0; i < N; ++i)
            if (as_view(*word) == words[i]) return i;
    }
    fault("a value that is not " + std::string(wanted));
}

// The position in kMediaWords is the Media value, both when reading (the cast in read_file) and
// when writing (media_word).
constexpr std::array<std::string_view, 3> kMediaWords{"photo", "video", "other"};
constexpr std::array<std::string_view, 2> kKindWords{"file", "folder"};

core::Left read_left(SecretJson& value) {
    static constexpr std::array<std::string_view, 2> kKeys{"files", "from"};
    core::Left left;
    read_record(value, kKeys, 2, "a left record", [&](std::size_t field, SecretJson& member) {
        if (field == 0) {
            left.files = read_u64(member);
        } else {
            left.from = read_text(member);
        }
    });
    return left;
}

core::FileRec read_file(SecretJson& value) {
    static constexpr std::array<std::string_view, 8> kKeys{"id",    "rel",        "size",       "blob",
                                                           "media", "movingFrom", "rotatingTo", "damaged"};
    core::FileRec file;
    read_record(value, kKeys, 5, "a file record", [&](std::size_t field, SecretJson& member) {
        switch (field) {
            case 0:
                file.id = read_text(member);
                break;
            case 1:
                file.rel = read_text(member);
                break;
            case 2:
                file.size = read_u64(member);
                break;
            case 3:
                file.blob = read_text(member);
                break;
            case 4:
                file.media = static_cast<core::Media>(
                    read_word(member, kMediaWords, "\"photo\", \"video\" or \"other\""));
                break;
            case 5:
                file.moving_from = read_optional_text(member);
                break;
            case 6:
                file.rotating_to = read_optional_text(member);
                break;
            default:
                file.damaged = read_bool(member);
        }
    });
    return file;
}

// id, name, kind, addedAt and files are required; recovered and left may be missing.
core::Item read_item(SecretJson& value) {
    static constexpr std::array<std::string_view, 7> kKeys{"id",    "name",      "kind", "addedAt",
                                                           "files", "recovered", "left"};
    core::Item item;
    read_record(value, kKeys, 5, "an item", [&](std::size_t field, SecretJson& member) {
        switch (field) {
            case 0:
                item.id = read_text(member);
                break;
            case 1:
                item.name = read_text(member);
                break;
            case 2:
                // Word 0 ("file") gives file and word 1 ("folder") gives folder.
                item.kind = read_word(member, kKindWords, "\"file\" or \"folder\"") == 0
                                ? core::EntryKind::file
                                : core::EntryKind::folder;
                break;
            case 3:
                item.added_at = read_u64(member);
                break;
            case 4:
                // The list is cleared first so it holds exactly this member's entries, whatever
                // the record held before.
                item.files.clear();
                read_list(member, [&](SecretJson& file) { item.files.push_back(read_file(file)); });
                break;
            case 5:
                item.recovered = read_bool(member);
                break;
            default:
                // null reads as no left record; anything else must be a full left record with both
                // of its fields.
                item.left = member.is_null() ? std::nullopt : std::optional<core::Left>(read_left(member));
        }
    });
    return item;
}

core::Login read_login(SecretJson& value) {
    static constexpr std::array<std::string_view, 8> kKeys{"id",       "title", "url",        "username",
                                                           "password", "notes", "totpSecret", "updated"};
    core::Login login;
    // No login field is required: a missing key keeps the value of a fresh core::Login, so {}
    // reads as a login.
    read_record(value, kKeys, 0, "a login", [&](std::size_t field, SecretJson& member) {
        switch (field) {
            case 0:
                login.id = read_text(member);
                break;
            case 1:
                login.title = read_text(member);
                break;
            case 2:
                login.url = read_text(member);
                break;
            case 3:
                // The username, password and notes stay in self-wiping strings, while id, title
                // and url are copied into plain ones.
                login.username = read_secret(member);
                break;
            case 4:
                login.password = read_secret(member);
                break;
            case 5:
                login.notes = read_secret(member);
                break;
            case 6:
                if (member.is_null()) {
                    login.totp_secret.reset();
                } else {
                    login.totp_secret = read_secret(member);
                }
                break;
            default:
                login.updated = read_u64(member);
        }
    });
    return login;
}

// All three fields of an interrupted notice are required.
core::Interrupted read_interrupted(SecretJson& value) {
    static constexpr std::array<std::string_view, 3> kKeys{"name", "left", "from"};
    core::Interrupted notice;
    read_record(value, kKeys, 3, "an interrupted record", [&](std::size_t field, SecretJson& member) {
        if (field == 0) {
            notice.name = read_text(member);
        } else if (field == 1) {
            notice.left = read_u64(member);
        } else {
            notice.from = read_text(member);
        }
    });
    return notice;
}

core::Index read_index(SecretJson& value) {
    static constexpr std::array<std::string_view, 5> kKeys{"version", "items", "logins", "interrupted",
                                                           "damaged"};
    core::Index index;
    index.version = 0;  // "version" missing reads as 0
    // Nothing is required, so {} or [] reads as an index of version 0. The version's value is not
    // checked here.
    read_record(value, kKeys, 0, "an index", [&](std::size_t field, SecretJson& member) {
        switch (field) {
            case 0:
                index.version = read_u32(member);
                break;
            case 1:
                index.items.clear();
                read_list(member, [&](SecretJson& item) { index.items.push_back(read_item(item)); });
                break;
            case 2:
                index.logins.clear();
                read_list(member, [&](SecretJson& login) { index.logins.push_back(read_login(login)); });
                break;
            case 3:
                index.interrupted.clear();
                read_list(member,
                          [&](SecretJson& notice) { index.interrupted.push_back(read_interrupted(notice)); });
                break;
            default:
                index.damaged.clear();
                read_list(member, [&](SecretJson& name) { index.damaged.push_back(read_text(name)); });
        }
    });
    return index;
}

}  // namespace

// A Media value outside the table's range is written as "other".
std::string_view media_word(core::Media media) {
    const auto i = static_cast<std::size_t>(media);
    return i < kMediaWords.size() ? kMediaWords[i] : kMediaWords[2];
}

void write_media_field(crypto::SecretString& out, core::Media media) {
    put(out, "\"media\":\"");
    put(out, media_word(media));
    out.push_back('"');
}

// Writes "left":null when empty, although put_item calls this only for a present record.
void write_left_field(crypto::SecretString& out, const std::optional<core::Left>& left) {
    put_key(out, "left");
    if (!left) {
        put(out, "null");
        return;
    }
    put(out, "{\"files\":");
    put_u64(out, left->files);
    put(out, ",\"from\":");
    put_string(out, left->from);
    out.push_back('}');
}

// Always writes the key and the array, even when empty; write_index_json calls it only when there
// are notices.
void write_interrupted_field(crypto::SecretString& out, const std::vector<core::Interrupted>& interrupted) {
    put(out, "\"interrupted\":[");
    for (std::size_t i = 0; i < interrupted.size(); ++i) {
        if (i > 0) out.push_back(',');
        put(out, "{\"name\":");
        put_string(out, interrupted[i].name);
        put(out, ",\"left\":");
        put_u64(out, interrupted[i].left);
        put(out, ",\"from\":");
        put_string(out, interrupted[i].from);
        out.push_back('}');
    }
    out.push_back(']');
}

// Reserves the estimate first. version, items and logins are always written; interrupted and
// damaged only when non-empty. The reader leaves a missing list as a fresh core::Index holds it.
crypto::SecretString write_index_json(const core::Index& index) {
    crypto::SecretString out;
    out.reserve(estimated_size(index));
    put(out, "{\"version\":");
    put_u64(out, index.version);
    put(out, ",\"items\":[");
    for (std::size_t i = 0; i < index.items.size(); ++i) {
        if (i > 0) out.push_back(',');
        put_item(out, index.items[i]);
    }
    put(out, "],\"logins\":[");
    for (std::size_t i = 0; i < index.logins.size(); ++i) {
        if (i > 0) out.push_back(',');
        put_login(out, index.logins[i]);
    }
    out.push_back(']');
    if (!index.interrupted.empty()) {
        out.push_back(',');
        write_interrupted_field(out, index.interrupted);
    }
    if (!index.damaged.empty()) {
        put(out, ",\"damaged\":[");
        for (std::size_t i = 0; i < index.damaged.size(); ++i) {
            if (i > 0) out.push_back(',');
            put_string(out, index.damaged[i]);
        }
        out.push_back(']');
    }
    out.push_back('}');
    return out;
}

Expected<core::Index, std::string> parse_index_json(std::string_view text) {
    // The parser builds SecretJson, so every string in the document, logins included, is wiped
    // when released. kMaxIndexValues bounds how many values it builds.
    auto parsed = json::parse_strict_as<SecretJson>(text, kMaxIndexValues);
    if (!parsed) return unexpected(std::move(parsed).error());
    try {
        return read_index(*parsed);
    } catch (Fault& fault) {
        // A fault raised by read_index itself, such as a top-level value that is neither an object
        // nor an array, carries no location.
        if (fault.where.empty()) return unexpected(std::move(fault.what));
        // ".items[2].kind" reads "items[2].kind"
        if (fault.where.front() == '.') fault.where.erase(0, 1);
        return unexpected(std::move(fault.what) + " at " + fault.where);
    } catch (const std::bad_alloc&) {
        return unexpected(std::string("JSON text too large to read"));
    }
}

}  // namespace kelvaris::safe
