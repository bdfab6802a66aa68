#include "shell/instance_message.hpp"

#include <nlohmann/json.hpp>

#include "base/strict_json.hpp"
#include "base/utf8.hpp"

namespace kelvaris::shell {

namespace {

std::string frame(std::string_view text) {
    std::string bytes(kHandoverHeaderSize, '\0');
    for (std::size_t i = 0; i < kHandoverHeaderSize; ++i)
        bytes[i] = static_cast<char>((text.size() >> (8 * i)) & 0xff);
    bytes += text;
    return bytes;
}

std::optional<std::size_t> frame_length(std::string_view header, std::size_t most) {
    if (header.size() != kHandoverHeaderSize) return std::nullopt;
    std::size_t length = 0;
    for (std::size_t i = 0; i < kHandoverHeaderSize; ++i)
        length |= std::size_t{static_cast<unsigned char>(header[i])} << (8 * i);
    if (length > most) return std::nullopt;
    return length;
}

}  // namespace

std::optional<std::string> encode_handover(const Handover& handover) {
    const nlohmann::json message = {{"args", handover.args}, {"cwd", handover.cwd}};
    const std::string text = message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    if (text.size() > kMaxHandoverText) return std::nullopt;
    return frame(text);
}

std::optional<std::size_t> handover_text_length(std::string_view header) {
    return frame_length(header, kMaxHandoverText);
}

std::string_view answer_text(std::string_view text) {
    if (text.size() <= kMaxAnswerText) return text;
    std::size_t end = 0;
    while (end < text.size()) {
        std::size_t next = end;
        // A byte that is not part of a whole character counts as one of its own.
        if (!utf8::next_code_point(text, next)) next = end + 1;
        if (next > kMaxAnswerText) break;
        end = next;
    }
    return text.substr(0, end);
}

std::string encode_answer(std::string_view text) {
    return frame(answer_text(text));
}

std::optional<std::size_t> answer_text_length(std::string_view header) {
    return frame_length(header, kMaxAnswerText);
}

std::optional<Handover> parse_handover(std::string_view text) {
    // The JSON reader would take a NUL for the end of the text and ignore what follows.
    if (text.find('\0') != std::string_view::npos) return std::nullopt;
    auto message = json::parse_strict(text);
    if (!message || !message->is_object()) return std::nullopt;
    const auto args = message->find("args");
    const auto cwd = message->find("cwd");
    if (args == message->end() || !args->is_array() || cwd == message->end() || !cwd->is_string()) {
        return std::nullopt;
    }
    Handover handover;
    for (const auto& arg : *args) {
        if (!arg.is_string()) return std::nullopt;
        handover.args.push_back(arg.get<std::string>());
    }
    handover.cwd = cwd->get<std::string>();
    return handover;
}

}  // namespace kelvaris::shell
