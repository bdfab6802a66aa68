// The strict JSON reader of strict_json.hpp for any nlohmann JSON type: for example one whose
// strings wipe themselves when released, so that parsing secret text leaves no copy behind in
// the value or in the reader's token buffer (the library keeps the raw text of the current
// token for its error messages in a plain buffer, which this cannot reach).
#pragma once

#include <cstddef>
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

// Builds the value from nlohmann's SAX events, refusing a key seen before in the same object.
// Returning false from an event stops the parse at once.
template <class Json>
class StrictBuilder {
  public:
    using number_integer_t = typename Json::number_integer_t;
    using number_unsigned_t = typename Json::number_unsigned_t;
    using number_float_t = typename Json::number_float_t;
    using string_t = typename Json::string_t;
    using binary_t = typename Json::binary_t;

    explicit StrictBuilder(std::size_t text_size) : text_size_(text_size) {}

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
        if (!keys_.back().insert(name).second) {
            // Dumped as a JSON string, so control characters in the key stay escaped.
            const auto dumped = Json(name).dump();
            return fail("duplicate key " + std::string(dumped.data(), dumped.size()));
        }
        member_ = &(*open_.back())[std::move(name)];
        return true;
    }

    bool end_object() {
        keys_.pop_back();
        open_.pop_back();
        return true;
    }

    bool end_array() {
        open_.pop_back();
        return true;
    }

    bool parse_error(std::size_t position, const std::string&, const typename Json::exception&) {
        // `position` counts the bytes read including the offending one, so it is the
        // offending byte's 1-based place; past the end it means the text stopped early.
        if (position > text_size_) return fail("unexpected end of JSON text");
        return fail("invalid JSON at byte " + std::to_string(position));
    }

    Json& result() { return root_; }
    const std::string& error() const { return error_; }

  private:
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
        place(std::forward<Value>(value));
        return true;
    }

    bool open(typename Json::value_t type) {
        if (open_.size() >= kMaxDepth) {
            return fail("JSON nested deeper than " + std::to_string(kMaxDepth) + " levels");
        }
        open_.push_back(place(type));
        if (type == Json::value_t::object) keys_.emplace_back();
        return true;
    }

    bool fail(std::string message) {
        if (error_.empty()) error_ = std::move(message);
        return false;
    }

    std::size_t text_size_;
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
    std::vector<std::unordered_set<string_t, KeyHash>> keys_;  // one per open object
    Json* member_ = nullptr;                                   // the value slot of the last key read
    std::string error_;
};

// The UTF-8 byte-order mark, which nlohmann-json would skip: JSON text has none.
inline constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

}  // namespace detail

template <class Json>
Expected<Json, std::string> parse_strict_as(std::string_view text) {
    using detail::kByteOrderMark;
    using detail::StrictBuilder;
    if (text.starts_with(kByteOrderMark)) return unexpected(std::string("invalid JSON at byte 1"));
    try {
        StrictBuilder<Json> builder(text.size());
        // strict = true: refuses anything but whitespace after the value. Comments stay refused.
        const bool ok = Json::sax_parse(text.begin(), text.end(), &builder, Json::input_format_t::json,
                                        /*strict=*/true, /*ignore_comments=*/false);
        if (!ok) {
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
