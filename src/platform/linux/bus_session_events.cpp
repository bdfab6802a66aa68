/*
 * Listens on the system and session buses, on a thread of its own with its own main context, for
 * sleep, session-lock and screen-saver events, and turns them into WakeEvents for a callback.
 * BusSessionEvents::start spawns run_listener and waits up to its timeout for Listener::start to
 * report whether it connected and subscribed. stop cancels the shared cancellable, queues a loop
 * quit and joins the thread. Listener accepts a signal only from the current owner of the name it
 * watches, feeds lock inputs through LockState and DPMS levels through DisplayState, and can hand
 * its sleep-delay inhibitor to the callback with a Suspend.
 */
#include "platform/linux/bus_session_events.hpp"

#include <gio/gio.h>
#include <gio/gunixfdlist.h>
#include <pthread.h>
#include <unistd.h>
// After GLib: Xlib's macros (None, Bool, True, ...) must not reach its headers.
#include <X11/Xlib.h>
#include <X11/extensions/dpms.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "platform/linux/bus_connection.hpp"
#include "platform/session_states.hpp"

namespace kelvaris::platform::dbus {
namespace {

// Bus names, paths and interfaces for the bus driver, the login manager and the two screen-saver
// services.
constexpr const char* kBusDriver = "org.freedesktop.DBus";
constexpr const char* kBusDriverPath = "/org/freedesktop/DBus";
constexpr const char* kProperties = "org.freedesktop.DBus.Properties";
constexpr const char* kLogin = "org.freedesktop.login1";
constexpr const char* kLoginPath = "/org/freedesktop/login1";
constexpr const char* kManager = "org.freedesktop.login1.Manager";
constexpr const char* kSession = "org.freedesktop.login1.Session";
constexpr const char* kFreedesktopSaver = "org.freedesktop.ScreenSaver";
constexpr const char* kGnomeSaver = "org.gnome.ScreenSaver";

// Bounds on what is read from the buses and the environment.
constexpr std::size_t kMaxBusName = 255;  // the longest name D-Bus allows
// A session path longer than this reads as no session found.
constexpr std::size_t kMaxObjectPath = 1024;
constexpr std::size_t kMaxSessionId = 64;
// A PropertiesChanged with more entries than this is ignored as a whole.
constexpr gsize kMaxChangedProperties = 256;

// The sleep inhibitor: the system sleeps once this descriptor is closed.
class InhibitorLock {
  public:
    // Takes ownership of the descriptor. Closing it in the destructor releases the delay, so a
    // pending sleep can go on.
    explicit InhibitorLock(int fd) : fd_(fd) {}
    ~InhibitorLock() { ::close(fd_); }
    InhibitorLock(const InhibitorLock&) = delete;
    InhibitorLock& operator=(const InhibitorLock&) = delete;

  private:
    int fd_;
};

// A name on the bus and who owns it now (a unique name; empty: nobody). Only its owner may speak
// for it. A screen saver's name also says which input of the locked state it holds.
struct WatchedName {
    // Serves both as arg0 of the NameOwnerChanged match and as the name compared in
    // on_owner_changed.
    const char* name;
    // None for the login manager, whose owner changes carry no lock input.
    std::optional<LockInput> input;
    class Listener* listener;
    // Empty until GetNameOwner or NameOwnerChanged gives an owner. While it is empty, from()
    // refuses every sender.
    std::string owner;
};

std::string bounded_name(const char* name) {
    // An absent or over-long owner is stored as empty, so signals are refused rather than matched
    // against a name that was cut short.
    if (!name || std::strlen(name) > kMaxBusName) return {};
    return name;
}

// $XDG_SESSION_ID when it can be a session's id: short, printable ASCII.
std::optional<std::string> session_id_from_environment() {
    const char* value = std::getenv("XDG_SESSION_ID");
    if (!value) return std::nullopt;
    const std::string_view id(value);
    if (id.empty() || id.size() > kMaxSessionId) return std::nullopt;
    for (const char c : id) {
        // Spaces, control characters and bytes outside ASCII refuse the id, with either signedness
        // of char. The session is then looked up by process id.
        if (c <= 0x20 || c >= 0x7f) return std::nullopt;
    }
    return std::string(id);
}

// DPMS power levels as the display rule counts them: 1 on, 2 dimmed, 0 off.
std::uint8_t display_state_of(CARD16 level) {
    // Standby and suspend both count as dimmed, and any other level counts as on.
    switch (level) {
        case DPMSModeStandby:
        case DPMSModeSuspend:
            return 2;
        case DPMSModeOff:
            return 0;
        default:
            return 1;
    }
}

// Everything the listener has, on its own thread: made, used and destroyed there.
class Listener {
  public:
    // options refers to BusSessionEvents's own options, which stay valid because its destructor
    // joins this thread first.
    Listener(const EventsOptions& options, std::optional<std::string> session_id, WakeCallback on_event,
             GCancellable* stopping)
        : options_(options),
          session_id_(std::move(session_id)),
          on_event_(std::move(on_event)),
          stopping_(stopping) {}

    // Tears down in reverse order: the display timer and the X connection first, then every
    // subscription, then the inhibitor, and the connections last, so close_connection can drain
    // their notices on this thread's context.
    ~Listener() {
        if (display_timer_) {
            g_source_destroy(display_timer_);
            g_source_unref(display_timer_);
        }
        if (x_) XCloseDisplay(x_);
        for (const auto& [connection, id] : subscriptions_)
            g_dbus_connection_signal_unsubscribe(connection, id);
        // Drops this listener's reference. A hold already handed out with Suspend keeps the
        // descriptor open until its holder lets go of it.
        inhibitor_.reset();
        close_connection(std::move(session_));
        close_connection(std::move(system_));
    }

    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;

    // Connects and subscribes; returns once every subscription is in place at the buses.
    Expected<void, std::string> start() {
        // A missing system bus fails start; a missing session bus does not.
        auto address = bus_address(Bus::system, options_.system_bus);
        if (!address) return unexpected(std::move(address).error());
        auto system = open_connection(Bus::system, *address, options_.call_timeout, stopping_);
        if (!system) return unexpected(std::move(system).error());
        system_ = std::move(*system);
        // Without a session bus there are no screen savers to hear; the rest still works.
        if (auto session_address = bus_address(Bus::session, options_.session_bus)) {
            if (auto session =
                    open_connection(Bus::session, *session_address, options_.call_timeout, stopping_))
                session_ = std::move(*session);
        }
        // A stop during either open ends start before any subscription is made.
        if (stopped()) return unexpected(std::string("stopped"));

        // Signals are subscribed before the current state is read, so a change between the read
        // and the subscription is not lost.
        subscribe(system_.get(), kManager, "PrepareForSleep", kLoginPath, nullptr, on_prepare_for_sleep,
                  this);
        // Login manager signals are refused until login_ has an owner.
        follow(system_.get(), login_);
        listen_to_session();
        take_inhibitor();
        // After this round trip, a successful start means the bus holds every match rule sent so
        // far.
        settle(system_.get());
        if (session_) {
            // Each saver gets its own subscription, with its WatchedName as data, so
            // on_saver_active knows which input to set and which owner to check.
            for (WatchedName* saver : {&freedesktop_saver_, &gnome_saver_})
                subscribe(session_.get(), saver->name, "ActiveChanged", nullptr, nullptr, on_saver_active,
                          saver);
            follow(session_.get(), freedesktop_saver_);
            follow(session_.get(), gnome_saver_);
            settle(session_.get());
        }
        // Set up last. Without an X display or DPMS, display events are simply absent.
        watch_display();
        // A stop during the calls above still fails start. The destructor releases whatever was
        // set up.
        if (stopped()) return unexpected(std::string("stopped"));
        return {};
    }

  private:
    // stopping_ is also passed to every call, so a stop makes calls in progress return at once.
    bool stopped() const { return g_cancellable_is_cancelled(stopping_); }

    void subscribe(GDBusConnection* connection, const char* interface, const char* member, const char* path,
                   const char* arg0, GDBusSignalCallback callback, gpointer data) {
        // No sender in the match: the bus applies match rules to broadcasts only, and a signal
        // addressed to this connection passes them all. Each handler checks the sender itself.
        const guint id =
            g_dbus_connection_signal_subscribe(connection, nullptr, interface, member, path, arg0,
                                               G_DBUS_SIGNAL_FLAGS_NONE, callback, data, nullptr);
        // Kept so the destructor can unsubscribe each one on its own connection.
        subscriptions_.emplace_back(connection, id);
    }

    // A call of our own; none when it failed or its answer has another type.
    Variant call(GDBusConnection* connection, const char* name, const char* path, const char* interface,
                 const char* method, GVariant* arguments, const GVariantType* answer) {
        // Errors are dropped: callers treat a missing reply as not known.
        GError* error = nullptr;
        Variant reply(g_dbus_connection_call_sync(connection, name, path, interface, method, arguments,
                                                  answer, G_DBUS_CALL_FLAGS_NONE, timeout_ms(), stopping_,
                                                  &error));
        if (error) g_error_free(error);
        return reply;
    }

    int timeout_ms() const {
        // Clamped to 1 .. G_MAXINT, so a zero or negative option becomes 1 ms rather than a value
        // GLib gives its own meaning.
        return static_cast<int>(std::clamp<std::int64_t>(options_.call_timeout.count(), 1, G_MAXINT));
    }

    // The bus has taken every match rule sent before this round trip.
    void settle(GDBusConnection* connection) {
        // Only the arrival of the answer matters, not what it says.
        call(connection, kBusDriver, kBusDriverPath, kBusDriver, "GetId", nullptr, G_VARIANT_TYPE("(s)"));
    }

    // Follows the name's owner from now on, then asks who owns it: a change after the answer
    // comes as a signal after it.
    void follow(GDBusConnection* connection, WatchedName& watched) {
        // The sender is limited to the bus driver and arg0 to this name, so only this name's owner
        // changes arrive.
        const guint id = g_dbus_connection_signal_subscribe(
            connection, kBusDriver, kBusDriver, "NameOwnerChanged", kBusDriverPath, watched.name,
            G_DBUS_SIGNAL_FLAGS_NONE, on_owner_changed, &watched, nullptr);
        subscriptions_.emplace_back(connection, id);
        const Variant reply = call(connection, kBusDriver, kBusDriverPath, kBusDriver, "GetNameOwner",
                                   g_variant_new("(s)", watched.name), G_VARIANT_TYPE("(s)"));
        if (!reply) return;  // nobody owns it yet
        const gchar* owner = nullptr;
        g_variant_get(reply.get(), "(&s)", &owner);
        watched.owner = bounded_name(owner);
    }

    bool from(const WatchedName& watched, const gchar* sender) const {
        // An empty owner never matches, so signals are refused while the name has no owner.
        return sender && !watched.owner.empty() && watched.owner == sender;
    }

    // The login manager's session of this program: its Lock and Unlock, its LockedHint and Active.
    void listen_to_session() {
        std::string path;
        // Looks the session up by $XDG_SESSION_ID first, then by this process's id when the id is
        // absent or the lookup fails.
        if (session_id_) path = session_path("GetSession", g_variant_new("(s)", session_id_->c_str()));
        if (path.empty())
            path = session_path("GetSessionByPID", g_variant_new("(u)", static_cast<guint32>(::getpid())));
        // With no session found there is no Lock, Unlock or property tracking, but start still
        // succeeds.
        if (path.empty()) return;
        session_path_ = std::move(path);
        for (const char* member : {"Lock", "Unlock"})
            subscribe(system_.get(), kSession, member, session_path_.c_str(), nullptr, on_session_lock, this);
        // arg0 limits PropertiesChanged to the session interface, so changes of other interfaces
        // on the path are not delivered.
        subscribe(system_.get(), kProperties, "PropertiesChanged", session_path_.c_str(), kSession,
                  on_session_properties, this);
        // Initial values are read after subscribing; a failed read skips that input.
        if (const auto hint = session_flag("LockedHint")) lock_.begin(LockInput::locked_hint, *hint);
        // The inactive input is the opposite: Active false means it holds.
        if (const auto active = session_flag("Active")) lock_.begin(LockInput::inactive, !*active);
    }

    std::string session_path(const char* method, GVariant* arguments) {
        const Variant reply =
            call(system_.get(), kLogin, kLoginPath, kManager, method, arguments, G_VARIANT_TYPE("(o)"));
        if (!reply) return {};
        const gchar* path = nullptr;
        g_variant_get(reply.get(), "(&o)", &path);
        // (&o) borrows the string from reply, so it is copied into the returned string while reply
        // still lives.
        if (std::strlen(path) > kMaxObjectPath) return {};
        return path;
    }

    std::optional<bool> session_flag(const char* property) {
        const Variant reply = call(system_.get(), kLogin, session_path_.c_str(), kProperties, "Get",
                                   g_variant_new("(ss)", kSession, property), G_VARIANT_TYPE("(v)"));
        if (!reply) return std::nullopt;
        GVariant* inside = nullptr;
        g_variant_get(reply.get(), "(v)", &inside);
        const Variant value(inside);
        // Get answers with a variant inside a variant; anything but a boolean inside reads as not
        // known.
        if (!g_variant_is_of_type(value.get(), G_VARIANT_TYPE_BOOLEAN)) return std::nullopt;
        return g_variant_get_boolean(value.get()) != FALSE;
    }

    // One delay inhibitor while awake; without one, sleep simply does not wait.
    void take_inhibitor() {
        GUnixFDList* descriptors = nullptr;
        GError* error = nullptr;
        const std::string who(kInhibitorWho);
        const std::string why(kInhibitorWhy);
        // A delay lock: the login manager holds sleep back until the descriptor is closed or its
        // longest delay passes.
        const Variant reply(g_dbus_connection_call_with_unix_fd_list_sync(
            system_.get(), kLogin, kLoginPath, kManager, "Inhibit",
            g_variant_new("(ssss)", "sleep", who.c_str(), why.c_str(), "delay"), G_VARIANT_TYPE("(h)"),
            G_DBUS_CALL_FLAGS_NONE, timeout_ms(), nullptr, &descriptors, stopping_, &error));
        // Owned whether or not the call succeeded.
        const Ref<GUnixFDList> received(descriptors);  // closes every descriptor it still has
        if (!reply) {
            g_error_free(error);
            return;
        }
        gint32 index = -1;
        g_variant_get(reply.get(), "(h)", &index);
        // The reply's handle is an index into the descriptor list; an index outside the list gives
        // no inhibitor.
        if (!received || index < 0 || index >= g_unix_fd_list_get_length(received.get())) return;
        // g_unix_fd_list_get returns a duplicate, so the list closes its own copy when received
        // goes.
        const int fd = g_unix_fd_list_get(received.get(), index, nullptr);  // a copy of our own
        if (fd >= 0) inhibitor_ = std::make_shared<InhibitorLock>(fd);
    }

    void watch_display() {
        if (!options_.poll_display) return;
        x_ = XOpenDisplay(nullptr);
        if (!x_) return;
        int event_base = 0;
        int error_base = 0;
        if (!DPMSQueryExtension(x_, &event_base, &error_base) || !DPMSCapable(x_)) {
            XCloseDisplay(x_);
            x_ = nullptr;
            return;
        }
        // Checked once a second on this thread's context. An event is delivered only when
        // DisplayState reports one.
        display_timer_ = g_timeout_source_new_seconds(1);
        g_source_set_callback(display_timer_, on_display_tick, this, nullptr);
        g_source_attach(display_timer_, g_main_context_get_thread_default());
    }

    void deliver(WakeEvent event, SleepHold hold = {}) {
        if (on_event_) on_event_(event, std::move(hold));
    }

    void change(LockInput input, bool holds) {
        if (const auto event = lock_.change(input, holds)) deliver(*event);
    }

    void suspend() {
        // The first Suspend hands over the inhibitor itself. A repeated Suspend before Resume
        // hands over the same hold if its holder still has it, or an empty one if not.
        SleepHold hold = inhibitor_ ? std::exchange(inhibitor_, nullptr) : handed_.lock();
        // Kept weakly, so a repeat can find the hold without keeping it alive.
        handed_ = hold;
        deliver(WakeEvent::Suspend, std::move(hold));
    }

    void resume() {
        // Takes a new inhibitor for the next sleep before Resume is delivered. If one is still
        // held, no new one is taken.
        if (!inhibitor_) take_inhibitor();
        deliver(WakeEvent::Resume);
    }

    static void on_owner_changed(GDBusConnection*, const gchar* sender, const gchar*, const gchar*,
                                 const gchar*, GVariant* parameters, gpointer data) {
        auto* watched = static_cast<WatchedName*>(data);
        // Only the bus driver may report owner changes.
        if (!sender || std::strcmp(sender, kBusDriver) != 0 ||
            !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(sss)")))
            return;
        const gchar* name = nullptr;
        const gchar* new_owner = nullptr;
        g_variant_get(parameters, "(&s&s&s)", &name, nullptr, &new_owner);
        if (std::strcmp(name, watched->name) != 0) return;
        // An owner that has gone becomes empty, and every sender for that name is then refused.
        watched->owner = bounded_name(new_owner);
        // What the last owner said no longer holds.
        if (watched->input) watched->listener->change(*watched->input, false);
    }

    static void on_prepare_for_sleep(GDBusConnection*, const gchar* sender, const gchar*, const gchar*,
                                     const gchar*, GVariant* parameters, gpointer data) {
        auto* self = static_cast<Listener*>(data);
        if (!self->from(self->login_, sender) || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(b)")))
            return;
        gboolean going = FALSE;
        g_variant_get(parameters, "(b)", &going);
        // PrepareForSleep(true) comes before sleeping and (false) after waking.
        if (going) {
            self->suspend();
        } else {
            self->resume();
        }
    }

    static void on_session_lock(GDBusConnection*, const gchar* sender, const gchar*, const gchar*,
                                const gchar* member, GVariant* parameters, gpointer data) {
        auto* self = static_cast<Listener*>(data);
        if (!self->from(self->login_, sender) || !g_variant_is_of_type(parameters, G_VARIANT_TYPE_UNIT))
            return;
        // Lock makes the lock-signal input hold, and Unlock releases it.
        self->change(LockInput::lock_signal, std::strcmp(member, "Lock") == 0);
    }

    static void on_session_properties(GDBusConnection*, const gchar* sender, const gchar*, const gchar*,
                                      const gchar*, GVariant* parameters, gpointer data) {
        auto* self = static_cast<Listener*>(data);
        if (!self->from(self->login_, sender) ||
            !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(sa{sv}as)")))
            return;
        const Variant interface(g_variant_get_child_value(parameters, 0));
        const Variant changed(g_variant_get_child_value(parameters, 1));
        if (std::strcmp(g_variant_get_string(interface.get(), nullptr), kSession) != 0 ||
            g_variant_n_children(changed.get()) > kMaxChangedProperties)
            return;
        // At most two inputs: the locked hint holds when LockedHint is true, and inactive holds
        // when Active is false.
        std::vector<std::pair<LockInput, bool>> inputs;
        if (const Variant hint{g_variant_lookup_value(changed.get(), "LockedHint", G_VARIANT_TYPE_BOOLEAN)})
            inputs.emplace_back(LockInput::locked_hint, g_variant_get_boolean(hint.get()) != FALSE);
        if (const Variant active{g_variant_lookup_value(changed.get(), "Active", G_VARIANT_TYPE_BOOLEAN)})
            inputs.emplace_back(LockInput::inactive, g_variant_get_boolean(active.get()) == FALSE);
        // The inputs that now hold first: two that change together are one change of the state.
        for (const bool holding : {true, false}) {
            for (const auto& [input, holds] : inputs) {
                // Example: LockedHint true and Active true arrive together. The locked hint is
                // applied first, then inactive is released, so the state never passes through
                // unlocked in between.
                if (holds == holding) self->change(input, holds);
            }
        }
    }

    static void on_saver_active(GDBusConnection*, const gchar* sender, const gchar*, const gchar*,
                                const gchar*, GVariant* parameters, gpointer data) {
        auto* watched = static_cast<WatchedName*>(data);
        Listener* self = watched->listener;
        if (!self->from(*watched, sender) || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(b)"))) return;
        gboolean active = FALSE;
        g_variant_get(parameters, "(b)", &active);
        // Sets the input named by this saver's WatchedName.
        self->change(*watched->input, active != FALSE);
    }

    static gboolean on_display_tick(gpointer data) {
        auto* self = static_cast<Listener*>(data);
        CARD16 level = DPMSModeOn;
        BOOL enabled = False;
        // When DPMSInfo fails, the tick reports nothing and the timer keeps running.
        if (DPMSInfo(self->x_, &level, &enabled)) {
            if (const auto event = self->display_.report(display_state_of(level))) self->deliver(*event);
        }
        return G_SOURCE_CONTINUE;
    }

    const EventsOptions& options_;
    const std::optional<std::string> session_id_;
    const WakeCallback on_event_;
    GCancellable* const stopping_;

    Ref<GDBusConnection> system_;
    Ref<GDBusConnection> session_;
    std::vector<std::pair<GDBusConnection*, guint>> subscriptions_;
    // Each WatchedName points back at this listener, and its address is the signal data. Copying
    // is deleted, so the listener cannot be copied or moved.
    WatchedName login_{kLogin, std::nullopt, this, {}};
    WatchedName freedesktop_saver_{kFreedesktopSaver, LockInput::freedesktop_saver, this, {}};
    WatchedName gnome_saver_{kGnomeSaver, LockInput::gnome_saver, this, {}};
    std::string session_path_;
    LockState lock_;

    std::shared_ptr<InhibitorLock> inhibitor_;  // held while awake
    std::weak_ptr<void> handed_;                // the hold the last Suspend handed over

    ::Display* x_ = nullptr;
    GSource* display_timer_ = nullptr;
    DisplayState display_;
};

// Runs as an idle source on the listener's context, so the loop quits from its own thread.
gboolean on_quit(gpointer loop) {
    g_main_loop_quit(static_cast<GMainLoop*>(loop));
    return G_SOURCE_REMOVE;
}

void run_listener(const EventsOptions& options, std::optional<std::string> session_id, WakeCallback on_event,
                  GCancellable* stopping, GMainLoop* loop, std::promise<Expected<void, std::string>> report) {
    ::pthread_setname_np(::pthread_self(), "kelvaris-wake");
    GMainContext* context = g_main_loop_get_context(loop);
    // Made thread-default before the listener exists, so its connections, signals and timer all
    // use this context.
    g_main_context_push_thread_default(context);
    {
        Listener listener(options, std::move(session_id), std::move(on_event), stopping);
        auto started = listener.start();
        const bool listening = started.has_value();
        // Reported before the loop runs, so start returns as soon as the subscriptions are in
        // place.
        report.set_value(std::move(started));
        // A stop requested before this check is seen here; one requested after it quits the loop.
        if (listening && !g_cancellable_is_cancelled(stopping)) g_main_loop_run(loop);
    }
    // Drains after the listener's destructor, running what closing its connections left behind.
    run_pending(context);
    g_main_context_pop_thread_default(context);
}

class BusSessionEvents final : public SessionEvents {
  public:
    explicit BusSessionEvents(EventsOptions options) : options_(std::move(options)) {}
    ~BusSessionEvents() override { stop(); }

    Expected<void, std::string> start(WakeCallback on_event, std::chrono::milliseconds timeout) override {
        std::future<Expected<void, std::string>> reported;
        {
            std::lock_guard lock(mutex_);
            // One start per object: started_ is never reset, not even by stop.
            if (started_) return unexpected(std::string("already started"));
            started_ = true;
            stopping_ = g_cancellable_new();
            GMainContext* context = g_main_context_new();
            loop_ = g_main_loop_new(context, FALSE);
            g_main_context_unref(context);  // the loop holds it
            std::promise<Expected<void, std::string>> report;
            reported = report.get_future();
            try {
                // The session id is read here, on the calling thread. Options go by reference.
                thread_ = std::thread(run_listener, std::cref(options_), session_id_from_environment(),
                                      std::move(on_event), stopping_, loop_, std::move(report));
            } catch (const std::system_error&) {
                // stopping_ and loop_ stay set, and a later stop, including the destructor's,
                // releases them.
                return unexpected(std::string("its thread could not start"));
            }
        }
        // On a timeout the listener is stopped, and calls still waiting give up through the
        // cancellable.
        if (reported.wait_for(timeout) != std::future_status::ready) {
            stop();
            return unexpected("did not start within " + std::to_string(timeout.count()) + " ms");
        }
        auto started = reported.get();
        // After a failed start the thread has already passed its loop; stop joins it and frees the
        // cancellable and the loop.
        if (!started) stop();
        return started;
    }

    void stop() override {
        std::thread thread;
        GCancellable* stopping = nullptr;
        GMainLoop* loop = nullptr;
        {
            std::lock_guard lock(mutex_);
            // Taken under the lock, so a second stop finds nothing and does nothing.
            thread = std::move(thread_);
            stopping = std::exchange(stopping_, nullptr);
            loop = std::exchange(loop_, nullptr);
        }
        GSource* quit = nullptr;
        if (stopping) {
            // First the flag the thread checks before it runs its loop, then the quit for a loop
            // that runs; calls under way give up at once.
            g_cancellable_cancel(stopping);
            quit = g_idle_source_new();
            g_source_set_callback(quit, on_quit, loop, nullptr);
            g_source_attach(quit, g_main_loop_get_context(loop));
        }
        if (thread.joinable()) thread.join();
        if (quit) {
            g_source_destroy(quit);  // when the thread ended without running it
            g_source_unref(quit);
        }
        // Freed only after the join, since the thread uses both until it ends.
        if (stopping) g_object_unref(stopping);
        if (loop) g_main_loop_unref(loop);
    }

  private:
    const EventsOptions options_;
    std::mutex mutex_;
    bool started_ = false;
    std::thread thread_;
    // Owned here; the listener thread only borrows them.
    GCancellable* stopping_ = nullptr;
    GMainLoop* loop_ = nullptr;  // on the listener's own main context
};

}  // namespace

std::shared_ptr<SessionEvents> make_session_events(EventsOptions options) {
    return std::make_shared<BusSessionEvents>(std::move(options));
}

}  // namespace kelvaris::platform::dbus
