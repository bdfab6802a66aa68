// The one-instance socket's message: handover_text_length on a frame's header and
// parse_handover on its text, as the socket's receiving side reads them; encode_handover.
//
// Input: one byte. Even: the rest is a frame as it arrives on the socket (the text's length as
// 4 bytes, least significant first, then the JSON text {"args": [...], "cwd": "..."}). Odd: the
// rest describes a hand-over (u8 count, then per argument u8 n and n bytes; the rest is the
// working folder), which is written as a frame and read back.
//
// Holds: a header announces at most kMaxHandoverText bytes; a hand-over that reads, written
// again, reads back the same; a hand-over written reads back as written (text that is not
// UTF-8 is written with replacement characters, so then only the argument count is compared).
#include "shell/instance_message.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/utf8.hpp"
#include "support.hpp"

namespace {

namespace shell = kelvaris::shell;
using kelvaris::fuzz::expect;

// Reads a whole frame the way the socket's receiving side does: the header, then exactly the
// text it announces.
std::optional<shell::Handover> read_frame(std::string_view frame) {
    const auto length = shell::handover_text_length(frame.substr(0, shell::kHandoverHeaderSize));
    if (!length) return std::nullopt;
    expect(*length <= shell::kMaxHandoverText, "a header announces at most the limit");
    const std::string_view text = frame.substr(std::min(frame.size(), shell::kHandoverHeaderSize));
    if (text.size() < *length) return std::nullopt;
    return shell::parse_handover(text.substr(0, *length));
}

bool all_utf8(const shell::Handover& handover) {
    if (!kelvaris::utf8::is_valid(handover.cwd)) return false;
    for (const auto& arg : handover.args)
        if (!kelvaris::utf8::is_valid(arg)) return false;
    return true;
}

void check_round_trip(const shell::Handover& written) {
    const auto frame = shell::encode_handover(written);
    if (!frame) return;  // longer than a frame may be
    const auto back = read_frame(*frame);
    expect(back.has_value(), "a written hand-over reads");
    if (all_utf8(written)) {
        expect(*back == written, "a hand-over reads back as written");
    } else {
        expect(back->args.size() == written.args.size(), "a hand-over keeps every argument");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    kelvaris::fuzz::Input input(data, size);
    if (input.u8() % 2 == 0) {
        const auto read = read_frame(kelvaris::fuzz::as_text(input.rest()));
        if (read) check_round_trip(*read);
    } else {
        shell::Handover mine;
        const std::size_t count = input.u8();
        for (std::size_t i = 0; i < count; ++i) mine.args.emplace_back(input.text(input.u8()));
        mine.cwd = std::string(kelvaris::fuzz::as_text(input.rest()));
        check_round_trip(mine);
    }
    return 0;
}
