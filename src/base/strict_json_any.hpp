// The strict JSON reader of strict_json.hpp for any nlohmann JSON type: for example one whose
// strings wipe themselves when released, so that parsing secret text leaves no copy behind. The
// reader copies the text's strings only into buffers of the type's own string type (and reads
// numbers in place), so nothing of the text lands in a plain buffer.
//
// The reader is its own tokenizer: a string's plain stretches (up to the next quote, backslash or
// control byte) are checked as UTF-8 in one pass and appended whole, where nlohmann-json's lexer
// appends a character at a time. Its positions follow nlohmann-json's count, so a refusal names
// the byte nlohmann-json would name: the 1-based place of the offending byte, or one past the end
// when the text stops early. The builder keeps nlohmann-json's SAX interface, so that tests can
// hold the reader to nlohmann-json's own parse through the very same builder.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <new>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "base/expected.hpp"
#include "base/strict_json.hpp"

namespace kelvaris::json {
namespace detail {

// Builds the value from the reader's events (nlohmann-json's SAX interface), refusing a key seen
// before in the same object, nesting deeper than kMaxDepth and values beyond the budget.
// Returning false from an event stops the parse at once.
template <class Json>
class StrictBuilder {
  public:
    using number_integer_t = typename Json::number_integer_t;
    using number_unsigned_t = typename Json::number_unsigned_t;
    using number_float_t = typename Json::number_float_t;
    using string_t = typename Json::string_t;
    using binary_t = typename Json::binary_t;
    using object_t = typename Json::object_t;

    StrictBuilder(std::size_t text_size, std::size_t max_values)
        : text_size_(text_size), max_values_(max_values) {}

    bool null() { return add(nullptr); }
    bool boolean(bool value) { return add(value); }
    bool number_integer(number_integer_t value) { return add(value); }
    bool number_unsigned(number_unsigned_t value) { return add(value); }
    // The text comes as string_t from JSON, as std::string from the binary formats.
    template <class Text>
    bool number_float(number_float_t value, const Text&) {
        return add(value);
    }
    bool string(string_t& value) { return add(std::move(value)); }
    // Only the binary formats produce these; JSON text never does.
    bool binary(binary_t&) { return fail("invalid JSON"); }

    bool start_object(std::size_t) { return open(Json::value_t::object); }
    bool start_array(std::size_t) { return open(Json::value_t::array); }

    bool key(string_t& name) {
        if (!count()) return false;
        auto& object = open_.back()->template get_ref<object_t&>();
        if constexpr (kSortedObject) {
            // The object's own search finds a repeated key; the name is moved only when new.
            const auto [slot, added] = object.try_emplace(std::move(name));
            if (!added) return duplicate(name);
            member_ = &slot->second;
        } else {
            // An object that keeps the text's order has no quick search of its own.
            if (!keys_.back().insert(name).second) return duplicate(name);
            member_ = &object.emplace_back(std::move(name), nullptr).second;
        }
        return true;
    }

    bool end_object() {
        if constexpr (!kSortedObject) keys_.pop_back();
        open_.pop_back();
        return true;
    }

    bool end_array() {
        open_.pop_back();
        return true;
    }

    // `position` counts the bytes read including the offending one, so it is the offending
    // byte's 1-based place; past the end it means the text stopped early.
    bool refuse_at(std::size_t position) {
        if (position > text_size_) return fail("unexpected end of JSON text");
        return fail("invalid JSON at byte " + std::to_string(position));
    }

    bool parse_error(std::size_t position, const std::string&, const typename Json::exception&) {
        return refuse_at(position);
    }

    Json& result() { return root_; }
    const std::string& error() const { return error_; }

  private:
    // Objects kept sorted by key (std::map) find a key themselves; ordered ones (a vector) do not.
    static constexpr bool kSortedObject = requires(object_t & object, string_t&& name) {
        object.try_emplace(std::move(name));
    };

    template <class Value>
    Json* place(Value&& value) {
        if (open_.empty()) {
            root_ = Json(std::forward<Value>(value));
            return &root_;
        }
        Json& parent = *open_.back();
        if (parent.is_array()) {
            parent.push_back(Json(std::forward<Value>(value)));
            return &parent.back();
        }
        *member_ = Json(std::forward<Value>(value));
        return member_;
    }

    template <class Value>
    bool add(Value&& value) {
        if (!count()) return false;
        place(std::forward<Value>(value));
        return true;
    }

    bool open(typename Json::value_t type) {
        if (open_.size() >= kMaxDepth) {
            return fail("JSON nested deeper than " + std::to_string(kMaxDepth) + " levels");
        }
        if (!count()) return false;
        open_.push_back(place(type));
        if constexpr (!kSortedObject) {
            if (type == Json::value_t::object) keys_.emplace_back();
        }
        return true;
    }

    // Counts one more value or key against the budget, before it is built.
    bool count() {
        if (++values_ <= max_values_) return true;
        return fail("JSON with more than " + std::to_string(max_values_) + " values and keys");
    }

    bool duplicate(const string_t& name) {
        // Dumped as a JSON string, so control characters in the key stay escaped.
        const auto dumped = Json(name).dump();
        return fail("duplicate key " + std::string(dumped.data(), dumped.size()));
    }

    bool fail(std::string message) {
        if (error_.empty()) error_ = std::move(message);
        return false;
    }

    std::size_t text_size_;
    std::size_t max_values_;
    std::size_t values_ = 0;
    Json root_;
    // The open objects and arrays, innermost last. The pointers stay valid because only the
    // innermost container grows while it is open.
    std::vector<Json*> open_;
    // Hashes any string type by its characters.
    struct KeyHash {
        std::size_t operator()(const string_t& key) const noexcept {
            return std::hash<std::string_view>{}(std::string_view(key.data(), key.size()));
        }
    };
    std::vector<std::unordered_set<string_t, KeyHash>> keys_;  // one per open ordered object
    Json* member_ = nullptr;                                   // the value slot of the last key read
    std::string error_;
};

// ---- The tokenizer's parts that do not depend on the JSON type (strict_json.cpp) ----------

// A string's plain stretch from `from`: the bytes up to the next quote, backslash or control
// byte, or up to the text's end, checked as strict UTF-8 on the way.
struct PlainRun {
    std::size_t end;  // where it stops
    bool valid;       // false: the byte at `end` (or the text's end) breaks a UTF-8 sequence
};
PlainRun scan_plain_run(std::string_view text, std::size_t from) noexcept;

// The code unit of the four hex digits at text[at...], or -1 with `bad` set to the first byte
// that is no hex digit (the text's size when it ends first).
int read_hex4(std::string_view text, std::size_t at, std::size_t& bad) noexcept;

// A number token that starts at text[at] with "-" or a digit, read as nlohmann-json reads it:
// unsigned when it has no sign, fraction or exponent and fits, signed when it has a sign and fits,
// a double otherwise (refused when beyond the double's range).
struct NumberToken {
    enum class Kind : std::uint8_t { unsigned_integer, integer, floating, refused };
    Kind kind = Kind::refused;
    std::uint64_t unsigned_value = 0;
    std::int64_t integer_value = 0;
    double float_value = 0;
    std::size_t end = 0;  // one past its last byte; for `refused`, the position to name
};
NumberToken scan_number(std::string_view text, std::size_t at);

// Reads a whole text into a builder, as nlohmann-json's parser does in strict mode (nothing but
// whitespace after the value, no comments) and firing the same events in the same order.
template <class Json>
class StrictReader {
  public:
    using string_t = typename Json::string_t;

    StrictReader(std::string_view text, StrictBuilder<Json>& out) : text_(text), out_(out) {}

    // False when the text was refused; the builder says why.
    bool read() {
        std::vector<bool> in_array;  // the open containers, innermost last; bounded by the builder's depth
        Token token = next();
        bool value_done = false;  // a container just closed: go on with the one around it
        while (true) {
            if (!value_done) {
                switch (token) {
                    case Token::begin_object:
                        if (!out_.start_object(kUnknownSize)) return false;
                        token = next();
                        if (token == Token::end_object) {
                            if (!out_.end_object()) return false;
                            break;
                        }
                        if (token != Token::string) return refuse();
                        if (!out_.key(string_)) return false;
                        if (next() != Token::name_separator) return refuse();
                        in_array.push_back(false);
                        token = next();
                        continue;
                    case Token::begin_array:
                        if (!out_.start_array(kUnknownSize)) return false;
                        token = next();
                        if (token == Token::end_array) {
                            if (!out_.end_array()) return false;
                            break;
                        }
                        in_array.push_back(true);
                        continue;
                    case Token::number:
                        if (!number()) return false;
                        break;
                    case Token::literal_true:
                        if (!out_.boolean(true)) return false;
                        break;
                    case Token::literal_false:
                        if (!out_.boolean(false)) return false;
                        break;
                    case Token::literal_null:
                        if (!out_.null()) return false;
                        break;
                    case Token::string:
                        if (!out_.string(string_)) return false;
                        break;
                    default:
                        return refuse();
                }
            }
            value_done = false;
            if (in_array.empty()) break;

            token = next();
            if (in_array.back()) {
                if (token == Token::value_separator) {
                    token = next();
                    continue;
                }
                if (token != Token::end_array) return refuse();
                if (!out_.end_array()) return false;
            } else {
                if (token == Token::value_separator) {
                    if (next() != Token::string) return refuse();
                    if (!out_.key(string_)) return false;
                    if (next() != Token::name_separator) return refuse();
                    token = next();
                    continue;
                }
                if (token != Token::end_object) return refuse();
                if (!out_.end_object()) return false;
            }
            in_array.pop_back();
            value_done = true;
        }
        // Nothing but whitespace may follow the value.
        if (next() != Token::end_of_input) return refuse();
        return true;
    }

  private:
    enum class Token : std::uint8_t {
        begin_array,
        end_array,
        begin_object,
        end_object,
        name_separator,
        value_separator,
        literal_true,
        literal_false,
        literal_null,
        string,
        number,
        end_of_input,
        refused,
    };
    static constexpr std::size_t kUnknownSize = static_cast<std::size_t>(-1);

    // Refuses the last token: an unexpected one, or one that could not be read.
    bool refuse() { return out_.refuse_at(position_); }

    // Scans the next token. position_ becomes what a refusal of it names: one past its last byte,
    // the offending byte's place for a token that cannot be read, one past the end at the end.
    Token next() {
        const std::size_t size = text_.size();
        std::size_t i = at_;
        if (i == 0 && size > 0 && static_cast<unsigned char>(text_[0]) == 0xEF) return byte_order_mark();
        while (i < size && (text_[i] == ' ' || text_[i] == '\n' || text_[i] == '\r' || text_[i] == '\t')) ++i;
        if (i == size) {
            at_ = size;
            position_ = size + 1;
            return Token::end_of_input;
        }
        at_ = i + 1;
        position_ = i + 1;
        switch (text_[i]) {
            case '[':
                return Token::begin_array;
            case ']':
                return Token::end_array;
            case '{':
                return Token::begin_object;
            case '}':
                return Token::end_object;
            case ':':
                return Token::name_separator;
            case ',':
                return Token::value_separator;
            case 't':
                return literal(i, "true", Token::literal_true);
            case 'f':
                return literal(i, "false", Token::literal_false);
            case 'n':
                return literal(i, "null", Token::literal_null);
            case '"':
                return scan_string(i + 1);
            case '-':
            case '0':
            case '1':
            case '2':
            case '3':
            case '4':
            case '5':
            case '6':
            case '7':
            case '8':
            case '9':
                number_ = scan_number(text_, i);
                at_ = position_ = number_.end;
                return number_.kind == NumberToken::Kind::refused ? Token::refused : Token::number;
            case '\0':
                return Token::end_of_input;  // as nlohmann-json reads it: see strict_json.hpp
            default:
                return Token::refused;
        }
    }

    // The text begins with 0xEF: a whole byte-order mark is refused at its first byte, a partial
    // one where it breaks off.
    Token byte_order_mark() {
        const std::size_t size = text_.size();
        for (std::size_t i = 1; i < 3; ++i) {
            if (i == size || static_cast<unsigned char>(text_[i]) != (i == 1 ? 0xBB : 0xBF)) {
                position_ = i + 1;
                return Token::refused;
            }
        }
        position_ = 1;
        return Token::refused;
    }

    Token literal(std::size_t at, std::string_view word, Token token) {
        for (std::size_t k = 1; k < word.size(); ++k) {
            if (at + k == text_.size() || text_[at + k] != word[k]) {
                position_ = at + k + 1;
                return Token::refused;
            }
        }
        at_ = position_ = at + word.size();
        return token;
    }

    // A string whose first byte after the opening quote is text[i].
    Token scan_string(std::size_t i) {
        string_.clear();
        while (true) {
            const PlainRun run = scan_plain_run(text_, i);
            if (!run.valid) return refused_at(run.end + 1);
            string_.append(text_.data() + i, run.end - i);
            i = run.end;
            if (i == text_.size()) return refused_at(i + 1);
            if (text_[i] == '"') {
                at_ = position_ = i + 1;
                return Token::string;
            }
            if (text_[i] != '\\') return refused_at(i + 1);  // a control byte
            if (++i == text_.size()) return refused_at(i + 1);
            switch (text_[i]) {
                case '"':
                case '\\':
                case '/':
                    string_.push_back(text_[i]);
                    break;
                case 'b':
                    string_.push_back('\b');
                    break;
                case 'f':
                    string_.push_back('\f');
                    break;
                case 'n':
                    string_.push_back('\n');
                    break;
                case 'r':
                    string_.push_back('\r');
                    break;
                case 't':
                    string_.push_back('\t');
                    break;
                case 'u':
                    if (!unicode_escape(i)) return Token::refused;
                    break;
                default:
                    return refused_at(i + 1);
            }
            ++i;
        }
    }

    // The escape whose "u" is at text[i]; leaves i on its last byte. A high surrogate must be
    // followed by an escaped low one, and a low one never stands alone.
    bool unicode_escape(std::size_t& i) {
        std::size_t bad = 0;
        const int first = read_hex4(text_, i + 1, bad);
        if (first < 0) return fail_at(bad + 1);
        i += 4;
        std::uint32_t code = static_cast<std::uint32_t>(first);
        if (code >= 0xD800 && code <= 0xDBFF) {
            for (const char expected : {'\\', 'u'}) {
                if (++i == text_.size() || text_[i] != expected) return fail_at(i + 1);
            }
            const int second = read_hex4(text_, i + 1, bad);
            if (second < 0) return fail_at(bad + 1);
            i += 4;
            if (second < 0xDC00 || second > 0xDFFF) return fail_at(i + 1);
            code = 0x10000 + ((code - 0xD800) << 10) + (static_cast<std::uint32_t>(second) - 0xDC00);
        } else if (code >= 0xDC00 && code <= 0xDFFF) {
            return fail_at(i + 1);
        }
        append_utf8(code);
        return true;
    }

    void append_utf8(std::uint32_t code) {
        const auto byte = [](std::uint32_t value) {
            return static_cast<char>(static_cast<unsigned char>(value));
        };
        if (code < 0x80) {
            string_.push_back(byte(code));
        } else if (code < 0x800) {
            string_.push_back(byte(0xC0 | (code >> 6)));
            string_.push_back(byte(0x80 | (code & 0x3F)));
        } else if (code < 0x10000) {
            string_.push_back(byte(0xE0 | (code >> 12)));
            string_.push_back(byte(0x80 | ((code >> 6) & 0x3F)));
            string_.push_back(byte(0x80 | (code & 0x3F)));
        } else {
            string_.push_back(byte(0xF0 | (code >> 18)));
            string_.push_back(byte(0x80 | ((code >> 12) & 0x3F)));
            string_.push_back(byte(0x80 | ((code >> 6) & 0x3F)));
            string_.push_back(byte(0x80 | (code & 0x3F)));
        }
    }

    Token refused_at(std::size_t position) {
        position_ = position;
        return Token::refused;
    }

    bool fail_at(std::size_t position) {
        position_ = position;
        return false;
    }

    bool number() {
        switch (number_.kind) {
            case NumberToken::Kind::unsigned_integer:
                return out_.number_unsigned(number_.unsigned_value);
            case NumberToken::Kind::integer:
                return out_.number_integer(number_.integer_value);
            default:
                return out_.number_float(number_.float_value, std::string_view());
        }
    }

    std::string_view text_;
    StrictBuilder<Json>& out_;
    std::size_t at_ = 0;        // where the next token's scan starts
    std::size_t position_ = 0;  // what a refusal of the last token names
    string_t string_;           // the last string token's characters
    NumberToken number_;
};

}  // namespace detail

template <class Json>
Expected<Json, std::string> parse_strict_as(std::string_view text, std::size_t max_values = kNoValueLimit) {
    try {
        detail::StrictBuilder<Json> builder(text.size(), max_values);
        if (!detail::StrictReader<Json>(text, builder).read()) {
            return unexpected(builder.error().empty() ? std::string("invalid JSON") : builder.error());
        }
        return std::move(builder.result());
    } catch (const std::bad_alloc&) {
        return unexpected(std::string("JSON text too large to read"));
    } catch (const std::exception&) {
        return unexpected(std::string("invalid JSON"));
    }
}

}  // namespace kelvaris::json
