// A value or an error, for the fallible operations of every layer (a small stand-in for
// C++23 std::expected, which this compiler offers only in C++23 mode).
#pragma once

#include <cstdlib>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

namespace kelvaris {

// Carries only the error, marking which Expected alternative a return builds.
template <class E>
struct Unexpected {
    E error;
};

// The error type is decayed, so passing a const std::string& stores a std::string by value.
template <class E>
Unexpected<std::decay_t<E>> unexpected(E&& error) {
    return {std::forward<E>(error)};
}

// Holds a T at variant index 0 or an E at index 1; constructing by index keeps this working when T
// and E are the same type.
template <class T, class E>
class [[nodiscard]] Expected {
  public:
    // Implicit, so a function can return a plain T.
    Expected(T value) : v_(std::in_place_index<0>, std::move(value)) {}
    // Accepts any Unexpected<G> whose G can construct an E.
    template <class G>
    Expected(Unexpected<G> u) : v_(std::in_place_index<1>, std::move(u.error)) {}

    bool has_value() const noexcept { return v_.index() == 0; }
    explicit operator bool() const noexcept { return has_value(); }

    T& value() & { return checked_value(*this); }
    const T& value() const& { return checked_value(*this); }
    // Moves the value out of a temporary Expected.
    T&& value() && { return std::move(checked_value(*this)); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T&& operator*() && { return std::move(*this).value(); }
    // Goes through value(), so it aborts on an error as well.
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }

    E& error() & { return checked_error(*this); }
    const E& error() const& { return checked_error(*this); }
    E&& error() && { return std::move(checked_error(*this)); }

  private:
    // Reading the wrong alternative is a programming error: end at once.
    template <class Self>
    static auto& checked_value(Self& self) {
        if (self.v_.index() != 0) std::abort();
        return *std::get_if<0>(&self.v_);
    }
    template <class Self>
    static auto& checked_error(Self& self) {
        if (self.v_.index() != 1) std::abort();
        return *std::get_if<1>(&self.v_);
    }

    std::variant<T, E> v_;
};

template <class E>
class [[nodiscard]] Expected<void, E> {
  public:
    // Success is an empty error_; default construction is the only way to build it.
    Expected() = default;
    template <class G>
    Expected(Unexpected<G> u) : error_(std::move(u.error)) {}

    bool has_value() const noexcept { return !error_; }
    explicit operator bool() const noexcept { return !error_; }
    // Returns nothing; it only aborts when an error is held.
    void value() const {
        if (error_) std::abort();
    }
    E& error() & {
        if (!error_) std::abort();
        return *error_;
    }
    const E& error() const& {
        if (!error_) std::abort();
        return *error_;
    }

  private:
    std::optional<E> error_;
};

}  // namespace kelvaris
