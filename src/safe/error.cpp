/*
 * Turns a SafeError into its display text: the fixed kinds get fixed sentences, Unreadable and
 * Keychain put a prefix before their reason, and Message and Io show their carried text unchanged.
 */
#include "safe/error.hpp"

namespace kelvaris::safe {

std::string SafeError::text() const {
    switch (kind_) {
        case Kind::WrongAnswers:
            return "One or more answers are wrong.";
        case Kind::Locked:
            return "The Safe is locked.";
        case Kind::NotSetUp:
            return "The Safe is not set up yet.";
        case Kind::Unreadable:
            return "The Safe's data could not be read: " + text_;
        case Kind::Keychain:
            return "Keychain: " + text_;
        case Kind::Message:
        case Kind::Io:
            break;
    }
    return text_;
}

}  // namespace kelvaris::safe
