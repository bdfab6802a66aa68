// One running instance per user. A later start of the program hands its command line and
// working folder to the instance that runs, hears its answer (a text for the start's terminal)
// and ends; the decision is taken first thing, before any state or window is built.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/expected.hpp"

namespace kelvaris::shell {

// What a start hands to the running instance.
struct Handover {
    std::vector<std::string> args;  // the whole command line, the program path first
    std::string cwd;                // the start's working folder; empty when it could not be read

    bool operator==(const Handover&) const = default;
};

// The running instance's answer to one later start, for that start's terminal: given once
// (a second time changes nothing), from any thread, and it never waits. One that is dropped
// without being given tells the start nothing. A text longer than kMaxAnswerText bytes is cut
// at the last whole UTF-8 character within that many.
using Answer = std::function<void(std::string text)>;
inline constexpr std::size_t kMaxAnswerText = 16 * 1024;
// The text as an answer carries it: cut to kMaxAnswerText bytes as above.
std::string_view answer_text(std::string_view text);

class SingleInstance {
  public:
    enum class Role {
        primary,      // this process is now the one instance
        handed_over,  // the running instance took `mine`; this process should end
    };

    virtual ~SingleInstance() = default;
    // Becomes the one instance, or hands `mine` over to the instance that runs. An error when
    // neither worked. Called once.
    virtual Expected<Role, std::string> acquire(const Handover& mine) = 0;
    // After acquire handed over: waits until the running instance has answered the hand-over
    // and returns the text (empty when it said nothing). Empty as well once `patience` has
    // passed, and at once when the instance dropped the answer or ended without giving it.
    virtual std::string await_answer(std::chrono::milliseconds patience) = 0;
    // As the one instance: calls `deliver` with each later start's hand-over and its answer, on
    // a thread of its own, one at a time in the order they came. Hand-overs that arrive before
    // this is called wait, and so do their starts.
    virtual void listen(std::function<void(Handover, Answer)> deliver) = 0;
};

}  // namespace kelvaris::shell
