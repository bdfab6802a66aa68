// One command of the page: its name, whether it answers at once or runs as a task, the keys of
// its argument object, the views whose windows may call it, and its body. Each feature declares
// its commands in its own commands.cpp; the program's table joins them. The arguments are decoded into the
// body's parameter types before the body runs, so a call rejected for its arguments changes nothing.
#pragma once

#include <array>
#include <asio/awaitable.hpp>
#include <cmath>
#include <concepts>
#include <cstddef>
#include <functional>
#include <initializer_list>
#include <limits>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/expected.hpp"
#include "commands/views.hpp"
#include "core/core.hpp"
#include "crypto/secret.hpp"

namespace kelvaris::commands {

using Json = nlohmann::json;
// A success answers the page with JSON (null for none); a failure with one text.
using Reply = Expected<Json, std::string>;

// What a body receives besides its arguments.
struct Call {
    std::shared_ptr<core::Core> core;
    std::string window;  // the calling window's label, as the shell reported it
};

enum class Kind {
    immediate,  // runs on the thread that delivers the request and answers before the dispatcher returns
    task,       // runs as a task on the async runtime and answers when it ends
};

struct Command {
    std::string name;
    Kind kind = Kind::immediate;
    std::vector<std::string> keys;  // the argument keys, in parameter order
    Views views;                    // the views whose windows may call it
    // Decode the arguments and run the body. The arguments' texts are wiped once decoded.
    std::function<Reply(Call&, Json& args)> run_immediate;
    std::function<asio::awaitable<Reply>(Call, Json args)> run_task;
};

// The commands of several lists in one, in the order given: a feature's lists, the program's table.
std::vector<Command> join(std::initializer_list<std::vector<Command>> lists);

// The rejections of malformed calls.
std::string missing_key_text(std::string_view command, std::string_view key);
std::string invalid_args_text(std::string_view key, std::string_view command, std::string_view reason);

// Overwrites every text in the value, so secrets that arrived as arguments do not linger.
void wipe_texts(Json& value) noexcept;

// Decodes one argument value into T, or says in a few words what was expected. A command
// whose parameter is a record adds a specialisation next to the record's reader.
template <class T>
struct ArgDecoder;

template <>
struct ArgDecoder<std::string> {
    static Expected<std::string, std::string> decode(const Json& value) {
        if (!value.is_string()) return unexpected(std::string("expected text"));
        return value.get_ref<const std::string&>();
    }
};

template <>
struct ArgDecoder<crypto::SecretString> {
    static Expected<crypto::SecretString, std::string> decode(const Json& value) {
        if (!value.is_string()) return unexpected(std::string("expected text"));
        return crypto::SecretString(std::string_view(value.get_ref<const std::string&>()));
    }
};

template <>
struct ArgDecoder<bool> {
    static Expected<bool, std::string> decode(const Json& value) {
        if (!value.is_boolean()) return unexpected(std::string("expected true or false"));
        return value.get<bool>();
    }
};

template <std::integral T>
requires(!std::same_as<T, bool>) struct ArgDecoder<T> {
    static Expected<T, std::string> decode(const Json& value) {
        const auto refuse = [] {
            return unexpected("expected a whole number from " +
                              std::to_string(std::numeric_limits<T>::min()) + " to " +
                              std::to_string(std::numeric_limits<T>::max()));
        };
        if (value.is_number_unsigned()) {
            const auto n = value.get<std::uint64_t>();
            if (n > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) return refuse();
            return static_cast<T>(n);
        }
        if (value.is_number_integer()) {
            const auto n = value.get<std::int64_t>();
            if constexpr (std::is_unsigned_v<T>) {
                return refuse();
            } else {
                if (n < std::numeric_limits<T>::min() || n > std::numeric_limits<T>::max()) return refuse();
                return static_cast<T>(n);
            }
        }
        return refuse();
    }
};

template <std::floating_point T>
struct ArgDecoder<T> {
    static Expected<T, std::string> decode(const Json& value) {
        if (!value.is_number()) return unexpected(std::string("expected a number"));
        const auto n = value.get<double>();
        if (!std::isfinite(n) || std::abs(n) > static_cast<double>(std::numeric_limits<T>::max())) {
            return unexpected(std::string("expected a number in range"));
        }
        return static_cast<T>(n);
    }
};

template <class T>
struct ArgDecoder<std::vector<T>> {
    static Expected<std::vector<T>, std::string> decode(const Json& value) {
        if (!value.is_array()) return unexpected(std::string("expected a list"));
        std::vector<T> out;
        out.reserve(value.size());
        for (std::size_t i = 0; i < value.size(); ++i) {
            auto item = ArgDecoder<T>::decode(value[i]);
            if (!item) return unexpected("item " + std::to_string(i) + ": " + item.error());
            out.push_back(std::move(*item));
        }
        return out;
    }
};

// Any JSON value, for a body that reads it itself.
template <>
struct ArgDecoder<Json> {
    static Expected<Json, std::string> decode(const Json& value) { return value; }
};

namespace detail {

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};

// A key that is absent from the object (or an argument that is no object at all) is missing.
// An optional parameter takes a missing key or null as none.
template <class T>
Expected<T, std::string> decode_arg(std::string_view command, const std::string& key, const Json& args) {
    const Json* value = nullptr;
    if (args.is_object()) {
        if (const auto found = args.find(key); found != args.end()) value = &*found;
    }
    if constexpr (is_optional<T>::value) {
        if (!value || value->is_null()) return T{};
        auto inner = ArgDecoder<typename T::value_type>::decode(*value);
        if (!inner) return unexpected(invalid_args_text(key, command, inner.error()));
        return T(std::move(*inner));
    } else {
        if (!value) return unexpected(missing_key_text(command, key));
        auto decoded = ArgDecoder<T>::decode(*value);
        if (!decoded) return unexpected(invalid_args_text(key, command, decoded.error()));
        return decoded;
    }
}

// Decodes the arguments in parameter order; the first that fails decides the rejection.
template <class... Args>
Expected<std::tuple<Args...>, std::string> decode_args(std::string_view command,
                                                       std::span<const std::string> keys, const Json& args) {
    std::tuple<std::optional<Args>...> slots;
    std::optional<std::string> error;
    [&]<std::size_t... I>(std::index_sequence<I...>) {
        (
            [&] {
                if (error) return;
                auto decoded = decode_arg<Args>(command, keys[I], args);
                if (decoded) {
                    std::get<I>(slots).emplace(std::move(*decoded));
                } else {
                    error = std::move(decoded).error();
                }
            }(),
            ...);
    }
    (std::index_sequence_for<Args...>{});
    if (error) return unexpected(std::move(*error));
    return std::apply([](auto&... slot) { return std::tuple<Args...>(std::move(*slot)...); }, slots);
}

template <class... Args>
asio::awaitable<Reply> run_task_body(std::function<asio::awaitable<Reply>(Call, Args...)> body,
                                     std::string command, std::vector<std::string> keys, Call call,
                                     Json args) {
    auto decoded = decode_args<Args...>(command, keys, args);
    wipe_texts(args);
    if (!decoded) co_return unexpected(std::move(decoded).error());
    auto start = [&](Args&... values) { return body(std::move(call), std::move(values)...); };
    auto pending = std::apply(start, *decoded);
    co_return co_await std::move(pending);
}

}  // namespace detail

// A command that answers at once: `immediate<std::string>("e2e_log", {"msg"}, Views::all(), body)`.
template <class... Args>
Command immediate(std::string name, std::array<std::string, sizeof...(Args)> keys, Views views,
                  std::type_identity_t<std::function<Reply(Call&, Args...)>> body) {
    Command command{std::move(name), Kind::immediate, {keys.begin(), keys.end()}, views, {}, {}};
    command.run_immediate = [body = std::move(body), command_name = command.name, arg_keys = command.keys](
                                Call& call, Json& args) -> Reply {
        auto decoded = detail::decode_args<Args...>(command_name, arg_keys, args);
        wipe_texts(args);
        if (!decoded) return unexpected(std::move(decoded).error());
        return std::apply([&](Args&... values) { return body(call, std::move(values)...); }, *decoded);
    };
    return command;
}

// A command that runs as a task; its body is a coroutine that may await blocking work.
template <class... Args>
Command task(std::string name, std::array<std::string, sizeof...(Args)> keys, Views views,
             std::type_identity_t<std::function<asio::awaitable<Reply>(Call, Args...)>> body) {
    Command command{std::move(name), Kind::task, {keys.begin(), keys.end()}, views, {}, {}};
    command.run_task = [body = std::move(body), command_name = command.name, arg_keys = command.keys](
                           Call call, Json args) {
        return detail::run_task_body<Args...>(body, command_name, arg_keys, std::move(call), std::move(args));
    };
    return command;
}

}  // namespace kelvaris::commands
