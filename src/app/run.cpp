#include "app/run.hpp"

#include <pthread.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include "base/codec.hpp"
#include "crypto/random.hpp"

namespace kelvaris::app {
namespace {

using ContextResult = Expected<shell::Context, std::string>;

// Carries the builder into the pthread entry and the result back out; `result` stays empty if the
// entry never ran.
struct ContextJob {
    shell::Builder* builder;
    std::optional<ContextResult> result;
};

// Has the C signature pthread needs; `argument` is the caller's stack `ContextJob`, which outlives
// the thread because the caller joins before returning.
void* make_context_on_thread(void* argument) {
    auto* job = static_cast<ContextJob*>(argument);
    job->result.emplace(job->builder->make_context());
    return nullptr;
}

// Makes the context on a thread with an 8 MiB stack and waits for it; none when the thread
// cannot be started.
std::optional<ContextResult> make_context_with_deep_stack(shell::Builder& builder) {
    ContextJob job{&builder, std::nullopt};
    pthread_attr_t attributes;
    if (::pthread_attr_init(&attributes) != 0) return std::nullopt;
    // A failed size setting means no thread is created, and the attributes are destroyed on every
    // path after a successful init.
    const bool sized = ::pthread_attr_setstacksize(&attributes, kContextStackSize) == 0;
    pthread_t thread;
    const bool started = sized && ::pthread_create(&thread, &attributes, make_context_on_thread, &job) == 0;
    ::pthread_attr_destroy(&attributes);
    if (!started) return std::nullopt;
    ::pthread_join(thread, nullptr);
    // After the join the entry has emplaced `result`, so this holds a value whenever the thread
    // started.
    return std::move(job.result);
}

// Each request is served on a thread of its own, never on the event loop's.
shell::SchemeHandler thread_per_request(SafeRequestServer serve) {
    return [serve = std::move(serve)](const std::shared_ptr<shell::Shell>& app, shell::SchemeRequest request,
                                      shell::SchemeResponder respond) {
        try {
            // Detaching lets the scheme callback return at once; the thread owns its own `serve`,
            // shared app, request and responder.
            std::thread(serve, app, std::move(request), std::move(respond)).detach();
        } catch (const std::system_error&) {
            // Constructing a std::thread throws std::system_error when no thread can be started;
            // the program then stops.
            stop_program("failed to spawn thread");
        }
    };
}

// After this every handler is callable, so `run` and the builder never test for empties.
void fill_stand_ins(Handlers& handlers) {
    if (!handlers.on_second_instance) handlers.on_second_instance = [](auto&, auto, auto) {};
    if (!handlers.on_lock_hotkey) handlers.on_lock_hotkey = [](auto&, auto&) {};
    if (!handlers.setup_app) handlers.setup_app = [](auto&) { return Expected<void, std::string>(); };
    if (!handlers.serve_safe_request) {
        handlers.serve_safe_request = [](auto&, shell::SchemeRequest, shell::SchemeResponder respond) {
            respond(shell::SchemeResponse{404, {}, {}});
        };
    }
    if (!handlers.on_window_event) handlers.on_window_event = [](auto&) { return shell::Verdict::proceed; };
    if (!handlers.invoke_handler) handlers.invoke_handler = [](shell::InvokeRequest&) { return false; };
    if (!handlers.on_run_event) handlers.on_run_event = [](auto&) { return shell::Verdict::proceed; };
    if (!handlers.on_run_ended) handlers.on_run_ended = [] {};
}

// Returns the exit code so callers can write `return start_failure(...)`.
int start_failure(std::string_view message) {
    std::fprintf(stderr, "%.*s\n", static_cast<int>(message.size()), message.data());
    std::fflush(stderr);
    return kStartFailureExitCode;
}

}  // namespace

std::string make_invoke_key() {
    // Z85 reads each group of 4 bytes as a big-endian number and writes it as 5 digits.
    const auto bytes = crypto::random_array<16>();
    // 16 bytes make 4 groups of 5 digits, 20 characters; the length is a multiple of 4, so the
    // encoder is expected to give a value.
    return *codec::z85_encode(bytes);
}

int run(shell::Builder& builder, Handlers handlers) {
    fill_stand_ins(handlers);

    builder.set_invoke_key(make_invoke_key());
    builder.add_plugin(shell::SingleInstancePlugin{std::move(handlers.on_second_instance)});
    builder.add_plugin(shell::OpenerPlugin{});
    builder.add_plugin(shell::UpdaterPlugin{});
    builder.add_plugin(shell::ProcessPlugin{});
    builder.add_plugin(shell::DialogPlugin{});
    builder.add_plugin(shell::AutostartPlugin{{std::string(kAutostartArg)}});
    builder.add_plugin(shell::GlobalShortcutPlugin{
        [on_lock_hotkey = std::move(handlers.on_lock_hotkey)](const std::shared_ptr<shell::Shell>& app,
                                                              const shell::Shortcut& pressed) {
            // The plug-in reports any pressed shortcut; only `kLockShortcut` reaches the handler.
            if (pressed == kLockShortcut) on_lock_hotkey(app, pressed);
        }});
    builder.set_setup_hook(std::move(handlers.setup_app));
    builder.register_async_scheme("safe", thread_per_request(std::move(handlers.serve_safe_request)));
    builder.set_window_event_handler(std::move(handlers.on_window_event));
    builder.set_invoke_handler(std::move(handlers.invoke_handler));

    // Two failure layers: no value means the thread never started, an error value means the
    // context itself failed.
    auto context = make_context_with_deep_stack(builder);
    if (!context) return start_failure("unable to create thread with 8MiB stack");
    if (!*context) return start_failure((*context).error());

    // `**context` unwraps first the optional, then the Expected.
    auto app = builder.build(std::move(**context));
    if (!app) return start_failure("error while building Kelvaris: " + app.error());
    // Blocks the calling thread until the event loop ends.
    const int status = (*app)->run(std::move(handlers.on_run_event));
    handlers.on_run_ended();
    return status;
}

void stop_program(std::string_view message) {
    std::fprintf(stderr, "%.*s\n", static_cast<int>(message.size()), message.data());
    std::fflush(stderr);
    // `_Exit` skips atexit handlers and destructors, so stderr is flushed by hand first.
    std::_Exit(kStartFailureExitCode);
}

}  // namespace kelvaris::app
