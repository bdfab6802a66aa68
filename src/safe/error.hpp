// The Safe's one error type. Its display text is its only outside form: a Safe command that
// fails with one rejects with exactly that text.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "base/expected.hpp"

namespace kelvaris::safe {

class SafeError {
  public:
    enum class Kind : std::uint8_t { WrongAnswers, Message, Locked, NotSetUp, Unreadable, Keychain, Io };

    static SafeError wrong_answers() { return SafeError(Kind::WrongAnswers, {}); }
    static SafeError message(std::string text) { return SafeError(Kind::Message, std::move(text)); }
    static SafeError locked() { return SafeError(Kind::Locked, {}); }
    static SafeError not_set_up() { return SafeError(Kind::NotSetUp, {}); }
    static SafeError unreadable(std::string reason) { return SafeError(Kind::Unreadable, std::move(reason)); }
    static SafeError keychain(std::string reason) { return SafeError(Kind::Keychain, std::move(reason)); }
    static SafeError io(std::string text) { return SafeError(Kind::Io, std::move(text)); }

    Kind kind() const noexcept { return kind_; }
    // The carried text alone (the reason of Unreadable and Keychain); empty for the fixed kinds.
    const std::string& detail() const noexcept { return text_; }
    // "One or more answers are wrong.", the text itself, "The Safe is locked.", "The Safe is not
    // set up yet.", "The Safe's data could not be read: " + reason, "Keychain: " + reason.
    std::string text() const;

    bool operator==(const SafeError&) const = default;

  private:
    SafeError(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}
    Kind kind_;
    std::string text_;
};

template <class T>
using SafeResult = Expected<T, SafeError>;

inline Unexpected<SafeError> fail(SafeError error) {
    return {std::move(error)};
}

}  // namespace kelvaris::safe
