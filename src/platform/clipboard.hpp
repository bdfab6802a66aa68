// The desktop's clipboard (the CLIPBOARD selection), for the Safe's copies of a login's fields.
// Main thread only: every call, and every `done`, runs on the thread of the window loop.
//
// What is put is marked as a secret for the clipboard managers that honour the mark (they keep it
// out of their history); nothing can keep it from one that does not. The backend never hands the
// text to a clipboard manager for keeping after the program ends.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/expected.hpp"
#include "crypto/secret.hpp"

namespace kelvaris::platform {

class Clipboard {
  public:
    virtual ~Clipboard() = default;

    // Puts the text on the clipboard in place of what it held. The error text when it could not
    // be placed ("Could not place the specified text to the clipboard").
    virtual Expected<void, std::string> put_secret_text(std::string_view text) = 0;

    // Reads the clipboard's text. `done` runs exactly once, on the main thread: before read_text
    // returns when the text is the one this program put there and still owns, otherwise when the
    // owner answers. It gets the text, or nothing when the clipboard holds no text, the owner did
    // not answer or what it gave is not UTF-8. It never runs a nested main loop.
    virtual void read_text(std::function<void(std::optional<crypto::SecretString>)> done) = 0;

    // Empties the clipboard: gives up this program's own text, or, when another program (a
    // clipboard manager) holds the clipboard now, puts an empty text in place of its text. Failures
    // are not reported.
    virtual void clear() = 0;
};

}  // namespace kelvaris::platform
