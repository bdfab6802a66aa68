// A page's call of a named command, as the shell hands it to the program's invoke handler.
#pragma once

#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <utility>

#include "base/expected.hpp"

namespace kelvaris::shell {

using Json = nlohmann::json;

// The channel back to the calling page: exactly one answer resolves its promise with JSON or
// rejects it with one text. Later answers are ignored; a resolver dropped without an answer
// rejects, so that no page waits for ever.
class Resolver {
  public:
    using Answer = Expected<Json, std::string>;

    Resolver() = default;
    explicit Resolver(std::function<void(Answer)> deliver) : deliver_(std::move(deliver)) {}
    Resolver(Resolver&& other) noexcept : deliver_(std::exchange(other.deliver_, nullptr)) {}
    Resolver& operator=(Resolver&& other) noexcept {
        if (this != &other) {
            drop();
            deliver_ = std::exchange(other.deliver_, nullptr);
        }
        return *this;
    }
    Resolver(const Resolver&) = delete;
    Resolver& operator=(const Resolver&) = delete;
    ~Resolver() { drop(); }

    void answer(Answer answer) {
        if (auto deliver = std::exchange(deliver_, nullptr)) deliver(std::move(answer));
    }
    void resolve(Json value) { answer(std::move(value)); }
    void reject(std::string text) { answer(unexpected(std::move(text))); }
    bool answered() const { return !deliver_; }

  private:
    void drop() noexcept {
        if (!deliver_) return;
        try {
            reject("the command ended without an answer");
        } catch (...) {  // a destructor must not throw; the page then simply gets no answer
        }
    }

    std::function<void(Answer)> deliver_;
};

struct InvokeRequest {
    std::string command;
    Json args;           // the page's argument object; null when the page sent none
    std::string window;  // the calling window's label, as the shell knows it, never from the message
    Resolver resolver;
};

// Returns true when the name is a command, which then answers through the resolver, now or
// later. Returns false, leaving the request untouched, when no command has that name; the
// shell then rejects the call with command_not_found_text.
using InvokeHandler = std::function<bool(InvokeRequest&)>;

inline std::string command_not_found_text(std::string_view command) {
    return "Command " + std::string(command) + " not found";
}

}  // namespace kelvaris::shell
