/*
 * Turns each call the shell hands over into a reply. The constructor indexes the command table by
 * name, manage supplies the Core that bodies receive, and invoke_handler checks the caller's view,
 * takes Core, and then either runs the body on the spot or spawns answer_task on the runtime.
 * Refusals made here wipe the argument texts themselves, and a body's decoder wipes them once it
 * has decoded them. The Core pointer is read and replaced only under core_mutex_.
 */
#include "commands/dispatcher.hpp"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <utility>

#include "commands/views.hpp"
#include "crypto/secret.hpp"

namespace kelvaris::commands {
namespace {

constexpr std::string_view kCommandFailed = "the command failed unexpectedly";

// Both creating the coroutine and awaiting it sit inside the try, so an exception from either
// becomes the generic failure text instead of leaving the spawned task. The resolver is a
// coroutine parameter, so the task's frame holds it after invoke_handler has returned.
asio::awaitable<void> answer_task(std::function<asio::awaitable<Reply>(Call, Json)> run, Call call, Json args,
                                  shell::Resolver resolver) {
    try {
        auto pending = run(std::move(call), std::move(args));
        Reply reply = co_await std::move(pending);
        resolver.answer(std::move(reply));
    } catch (const std::exception&) {
        resolver.reject(std::string(kCommandFailed));
    }
}

}  // namespace

// Lists are copied in the order given. A name that appears in two lists is not caught here but by
// the Dispatcher constructor.
std::vector<Command> join(std::initializer_list<std::vector<Command>> lists) {
    std::vector<Command> table;
    for (const auto& list : lists) table.insert(table.end(), list.begin(), list.end());
    return table;
}

std::string missing_key_text(std::string_view command, std::string_view key) {
    return "command " + std::string(command) + " missing required key " + std::string(key);
}

std::string invalid_args_text(std::string_view key, std::string_view command, std::string_view reason) {
    return "invalid args `" + std::string(key) + "` for command `" + std::string(command) +
           "`: " + std::string(reason);
}

// Recurses through arrays and objects and zeroes each string value's bytes in place. Numbers and
// booleans are left as they are.
void wipe_texts(Json& value) noexcept {
    if (value.is_string()) {
        auto& text = value.get_ref<std::string&>();
        crypto::secure_zero(text.data(), text.size());
    } else if (value.is_structured()) {
        for (auto& item : value) wipe_texts(item);
    }
}

// Each command is moved into the map under a copy of its name. A second command with the same name
// stops the program instead of being dropped by emplace.
Dispatcher::Dispatcher(std::shared_ptr<core::Runtime> runtime, std::vector<Command> table)
    : runtime_(std::move(runtime)) {
    for (auto& command : table) {
        std::string name = command.name;
        if (!table_.emplace(std::move(name), std::move(command)).second) {
            std::fputs("commands: a command name is given twice\n", stderr);
            std::abort();
        }
    }
}

void Dispatcher::manage(std::shared_ptr<core::Core> core) {
    std::lock_guard lock(core_mutex_);
    core_ = std::move(core);
}

// The shared pointer is copied under the lock, so a call keeps Core alive even if manage later
// replaces or clears it.
Expected<std::shared_ptr<core::Core>, std::string> Dispatcher::core_state(std::string_view command) const {
    std::lock_guard lock(core_mutex_);
    if (!core_) return unexpected("state not managed for command " + std::string(command));
    return core_;
}

const Command* Dispatcher::find(std::string_view name) const {
    const auto found = table_.find(std::string(name));
    return found == table_.end() ? nullptr : &found->second;
}

// The steps run in a fixed order: name lookup, then the window check, then Core. An unknown name
// returns false before anything is touched.
bool Dispatcher::invoke_handler(shell::InvokeRequest& request) {
    const Command* command = find(request.command);
    if (!command) return false;

    if (!window_may_call(request.window, command->views)) {
        wipe_texts(request.args);
        request.resolver.reject(not_allowed_text(command->name, request.window));
        return true;
    }
    auto core = core_state(command->name);
    if (!core) {
        wipe_texts(request.args);
        request.resolver.reject(std::move(core).error());
        return true;
    }
    Call call{std::move(*core), request.window};

    if (command->kind == Kind::task) {
        runtime_->spawn(answer_task(command->run_task, std::move(call), std::move(request.args),
                                    std::move(request.resolver)));
        return true;
    }
    // The reply starts as the failure text so that a throwing body still gets an answer. The
    // arguments are wiped in the catch because the body's own wipe may not have run.
    Reply reply = unexpected(std::string(kCommandFailed));
    try {
        reply = command->run_immediate(call, request.args);
    } catch (const std::exception&) {
        wipe_texts(request.args);
    }
    request.resolver.answer(std::move(reply));
    return true;
}

// The lambda holds its own shared pointer, so the dispatcher lives as long as the handler does.
shell::InvokeHandler make_invoke_handler(std::shared_ptr<Dispatcher> dispatcher) {
    return [dispatcher = std::move(dispatcher)](shell::InvokeRequest& request) {
        return dispatcher->invoke_handler(request);
    };
}

}  // namespace kelvaris::commands
