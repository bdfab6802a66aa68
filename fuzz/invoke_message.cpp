// The page's invoke message: read_bridge_message on any text, against a fixed invoke key.
//
// Holds: an accepted message carries the key, a command and an argument object; the same call
// written as a message again reads as the same call; no other key of the same length and no
// shorter key opens it.
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "shell/page_protocol.hpp"
#include "support.hpp"

namespace {

namespace shell = kelvaris::shell;
using kelvaris::fuzz::expect;

// The length and alphabet of a real key; the seeds carry it.
constexpr std::string_view kKey = "pZ3kV9qW2xL7mN4rT8yB1cD6fG0hJ5sA-_uEoIiKe";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto call = shell::read_bridge_message(text, kKey);
    if (!call) {
        expect(!call.error().empty(), "a refused message says why");
        return 0;
    }
    expect(call->args.is_object(), "the arguments are an object");

    const std::string again = nlohmann::json{{"key", kKey}, {"cmd", call->cmd}, {"args", call->args}}.dump();
    const auto reread = shell::read_bridge_message(again, kKey);
    expect(reread && reread->cmd == call->cmd && reread->args == call->args,
           "a call written as a message reads back the same");

    std::string other(kKey);
    other.back() = other.back() == 'x' ? 'y' : 'x';
    expect(!shell::read_bridge_message(text, other), "another key does not open a message");
    expect(!shell::read_bridge_message(text, kKey.substr(1)), "a shorter key does not open a message");
    return 0;
}
