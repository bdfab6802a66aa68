#include "base/json_text.hpp"

#include <cstddef>
#include <string_view>

namespace kelvaris::json {
namespace {

using Json = nlohmann::json;

// A byte that the dump copies as it stands: printable ASCII other than the quote and the
// backslash. Anything else (an escape, a control byte, UTF-8 to check) takes the dump's own path.
constexpr bool is_plain(unsigned char byte) {
    return byte >= 0x20 && byte < 0x7F && byte != '"' && byte != '\\';
}

bool all_plain(std::string_view text) {
    for (const char c : text) {
        if (!is_plain(static_cast<unsigned char>(c))) return false;
    }
    return true;
}

// nlohmann-json's own serializer, appending to the text being written: for what is not plain.
class Writer {
  public:
    explicit Writer(std::string& out)
        : out_(out),
          dump_(nlohmann::detail::output_adapter<char>(out), ' ', Json::error_handler_t::replace) {}

    void write(const Json& value);

  private:
    void write_string(const std::string& text);

    std::string& out_;
    nlohmann::detail::serializer<Json> dump_;
};

// What the text will need, for one allocation up front: exact for plain strings and structure,
// a guess for the rest (escapes and scalars only add a little).
std::size_t estimate(const Json& value) {
    switch (value.type()) {
        case Json::value_t::string:
            return value.get_ref<const std::string&>().size() + 2;
        case Json::value_t::array: {
            std::size_t size = 2;
            for (const auto& item : value) size += estimate(item) + 1;
            return size;
        }
        case Json::value_t::object: {
            std::size_t size = 2;
            for (const auto& [key, item] : value.items()) size += key.size() + 4 + estimate(item);
            return size;
        }
        default:
            return 24;
    }
}

void Writer::write_string(const std::string& text) {
    if (!all_plain(text)) {
        dump_.dump(Json(text), false, false, 0);
        return;
    }
    out_ += '"';
    out_ += text;
    out_ += '"';
}

void Writer::write(const Json& value) {
    switch (value.type()) {
        case Json::value_t::string:
            write_string(value.get_ref<const std::string&>());
            return;
        case Json::value_t::array: {
            out_ += '[';
            bool first = true;
            for (const auto& item : value) {
                if (!first) out_ += ',';
                first = false;
                write(item);
            }
            out_ += ']';
            return;
        }
        case Json::value_t::object: {
            out_ += '{';
            bool first = true;
            for (const auto& [key, item] : value.items()) {
                if (!first) out_ += ',';
                first = false;
                write_string(key);
                out_ += ':';
                write(item);
            }
            out_ += '}';
            return;
        }
        default:
            // Numbers, true, false, null and binary values: few bytes each, in the dump's own form.
            dump_.dump(value, false, false, 0);
            return;
    }
}

}  // namespace

std::string write_compact(const nlohmann::json& value) {
    std::string out;
    out.reserve(estimate(value));
    Writer(out).write(value);
    return out;
}

}  // namespace kelvaris::json
