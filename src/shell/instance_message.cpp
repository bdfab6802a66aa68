/*
 * Encodes a hand-over as a 4-byte length header, least significant byte first, followed by its
 * JSON text, and decodes it in two steps. The reader first passes the header to
 * handover_text_length, reads exactly that many bytes, then hands them to parse_handover.
 */
#include "shell/instance_message.hpp"

#include <nlohmann/json.hpp>

#include "base/strict_json.hpp"

namespace kelvaris::shell {

std::optional<std::string> encode_handover(const Handover& handover) {
    const nlohmann::json message = {{"args", handover.args}, {"cwd", handover.cwd}};
    // The replace handler turns invalid UTF-8 in arguments into replacement characters instead of
    // throwing.
    const std::string text = message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    if (text.size() > kMaxHandoverText) return std::nullopt;
    std::string frame(kHandoverHeaderSize, '\0');
    // Byte i holds bits 8i to 8i+7; for example, length 300 gives the bytes 0x2C, 0x01, 0, 0.
    for (std::size_t i = 0; i < kHandoverHeaderSize; ++i)
        frame[i] = static_cast<char>((text.size() >> (8 * i)) & 0xff);
    return frame + text;
}

std::optional<std::size_t> handover_text_length(std::string_view header) {
    if (header.size() != kHandoverHeaderSize) return std::nullopt;
    std::size_t length = 0;
    for (std::size_t i = 0; i < kHandoverHeaderSize; ++i)
        length |= std::size_t{static_cast<unsigned char>(header[i])} << (8 * i);
    if (length > kMaxHandoverText) return std::nullopt;
    return length;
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
        // One non-string element rejects the whole message rather than being skipped.
        if (!arg.is_string()) return std::nullopt;
        handover.args.push_back(arg.get<std::string>());
    }
    handover.cwd = cwd->get<std::string>();
    return handover;
}

}  // namespace kelvaris::shell
