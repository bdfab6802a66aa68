/*
 * Opens private D-Bus connections with a deadline. It runs the thread-default main context until
 * an asynchronous open completes, while a timeout source and an optional linked stop cancellable
 * can each cancel the open. take_error turns a GError into bounded text and frees it.
 * close_connection and OwnContext drain pending sources, so a closed connection's notices are
 * dispatched before the context is let go. A connection must be closed on the context that was
 * thread-default when it was opened.
 */
#include "platform/linux/bus_connection.hpp"

#include <algorithm>
#include <cstdint>
#include <string_view>
#include <utility>

namespace kelvaris::platform::dbus {
namespace {

// Enough for any message a bus or a service gives about a failed call.
constexpr std::size_t kMaxErrorText = 300;

// Filled in by on_opened. open_connection's wait loop polls done.
struct Opening {
    GDBusConnection* connection = nullptr;
    GError* error = nullptr;
    bool done = false;
};

void on_opened(GObject*, GAsyncResult* result, gpointer data) {
    auto* opening = static_cast<Opening*>(data);
    opening->connection = g_dbus_connection_new_for_address_finish(result, &opening->error);
    opening->done = true;
}

// Fires once at the deadline. Cancelling makes the pending open finish with G_IO_ERROR_CANCELLED.
gboolean on_time_up(gpointer cancellable) {
    g_cancellable_cancel(G_CANCELLABLE(cancellable));
    return G_SOURCE_REMOVE;
}

// Passes the caller's stop on to this open's own cancellable, so a stop and the timer end the wait
// the same way.
void on_stop(GCancellable*, gpointer cancellable) {
    g_cancellable_cancel(G_CANCELLABLE(cancellable));
}

}  // namespace

const char* bus_name(Bus bus) {
    return bus == Bus::system ? "the system bus" : "the session bus";
}

Expected<std::string, std::string> bus_address(Bus bus, const std::optional<std::string>& given) {
    // A given address is returned as it is. Only the lookup from the environment can fail.
    if (given) return *given;
    GError* error = nullptr;
    gchar* address = g_dbus_address_get_for_bus_sync(
        bus == Bus::system ? G_BUS_TYPE_SYSTEM : G_BUS_TYPE_SESSION, nullptr, &error);
    if (!address) return unexpected(std::string(bus_name(bus)) + " has no address: " + take_error(error));
    std::string found = address;
    g_free(address);
    return found;
}

std::string take_error(GError* error) {
    if (!error) return "failed without saying why";
    // Removes the remote D-Bus error name that GLib puts in front of the message.
    g_dbus_error_strip_remote_error(error);
    std::string_view message = error->message ? error->message : "";
    if (message.empty()) message = "failed without saying why";
    // Keeps the first 300 bytes and marks the cut. A 400-byte message becomes its first 300 bytes
    // plus "...".
    std::string text(message.substr(0, kMaxErrorText));
    if (message.size() > kMaxErrorText) text += "...";
    g_error_free(error);
    return text;
}

Expected<Ref<GDBusConnection>, std::string> open_connection(Bus bus, const std::string& address,
                                                            std::chrono::milliseconds within,
                                                            GCancellable* stop) {
    GMainContext* context = g_main_context_ref_thread_default();
    const Ref<GCancellable> cancellable(g_cancellable_new());
    const gulong linked =
        stop ? g_cancellable_connect(stop, G_CALLBACK(on_stop), cancellable.get(), nullptr) : 0;
    GSource* timer =
        g_timeout_source_new(static_cast<guint>(std::clamp<std::int64_t>(within.count(), 0, G_MAXINT)));
    g_source_set_callback(timer, on_time_up, cancellable.get(), nullptr);
    g_source_attach(timer, context);

    Opening opening;
    // The message-bus flag makes GLib register with the bus, so the connection has its unique name
    // before on_opened runs.
    g_dbus_connection_new_for_address(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, cancellable.get(), on_opened, &opening);
    while (!opening.done) g_main_context_iteration(context, TRUE);

    // The timer and the stop link are removed before returning, so neither can fire later on this
    // call's cancellable.
    g_source_destroy(timer);
    g_source_unref(timer);
    if (stop) g_cancellable_disconnect(stop, linked);
    g_main_context_unref(context);
    if (!opening.connection) {
        // A cancel while the caller's stop is not set can only come from the timer, so it is
        // reported as a timeout. A stop keeps GLib's own message.
        const bool timed_out = g_error_matches(opening.error, G_IO_ERROR, G_IO_ERROR_CANCELLED) &&
                               !(stop && g_cancellable_is_cancelled(stop));
        std::string why = take_error(opening.error);
        // take_error has already freed the error; the timeout text replaces its message.
        if (timed_out) why = "no answer within " + std::to_string(within.count()) + " ms";
        return unexpected(std::string(bus_name(bus)) + " cannot be reached: " + why);
    }
    return Ref<GDBusConnection>(opening.connection);
}

void close_connection(Ref<GDBusConnection> connection) {
    if (!connection) return;
    // A failure to close is not reported.
    g_dbus_connection_close_sync(connection.get(), nullptr, nullptr);
    // Its "closed" notice waits on the context it was opened on, holding the connection.
    GMainContext* context = g_main_context_ref_thread_default();
    run_pending(context);
    g_main_context_unref(context);
    connection.reset();
}

// Pushed at construction, so GLib calls on this thread use this context until the destructor pops
// it.
OwnContext::OwnContext() : context_(g_main_context_new()) {
    g_main_context_push_thread_default(context_);
}

OwnContext::~OwnContext() {
    // Drains before popping, so sources that closed connections left here run on the context they
    // were queued on.
    run_pending(context_);
    g_main_context_pop_thread_default(context_);
    g_main_context_unref(context_);
}

void run_pending(GMainContext* context) {
    // FALSE means it never blocks. The loop stops at the first iteration that dispatches nothing.
    while (g_main_context_iteration(context, FALSE)) {
    }
}

}  // namespace kelvaris::platform::dbus
