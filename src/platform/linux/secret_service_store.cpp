/*
 * Implements the CredentialStore over libsecret: each read, write and remove builds its own
 * Deadline, opens its own Session through it, and passes the deadline's cancellable to every
 * blocking libsecret step, so that one watch thread bounds the whole call. Read and remove go
 * through search, which lists the matching items, and then through settle_absence, which decides
 * whether finding nothing unlocked means "no entry" or "locked". Write looks up the default
 * collection and creates the item in place of any earlier one. Every GError goes through describe,
 * which turns an expired bound into the no-answer text and sorts all other errors with
 * means_no_access. The service proxy is a subclass whose prompt hooks fail, so no step can show a
 * prompt.
 */
#include "platform/linux/secret_service_store.hpp"

#include <libsecret/secret.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

#include "base/utf8.hpp"

namespace kelvaris::platform::secret_service {
namespace {

// The prefixes that no_access and failure put before each reason.
constexpr std::string_view kNoAccess = kNoAccessText;
constexpr std::string_view kFailure = "Platform secure storage failure: ";
// MIME types given to secret_value_new: text when the secret is valid UTF-8, bytes otherwise (see
// write).
constexpr const char* kBytesType = "application/octet-stream";
constexpr const char* kTextType = "text/plain";

// Deleters that let each owned GLib or libsecret object drop its reference when its owner goes, on
// every return path.
struct ObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
template <class T>
using Ref = std::unique_ptr<T, ObjectUnref>;

struct ErrorFree {
    void operator()(GError* error) const { g_error_free(error); }
};
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;

struct SchemaUnref {
    void operator()(SecretSchema* schema) const { secret_schema_unref(schema); }
};
struct TableUnref {
    void operator()(GHashTable* table) const { g_hash_table_unref(table); }
};
struct ValueUnref {
    void operator()(SecretValue* value) const { secret_value_unref(value); }
};
// Frees a search result: the reference of each listed item, then the list itself.
struct ItemsFree {
    void operator()(GList* items) const { g_list_free_full(items, g_object_unref); }
};

// Marks the errors this file makes itself; all of them mean the keyring cannot be reached as
// it stands.
GQuark refusal_domain() {
    // The same string gives the same quark on every call, so means_no_access can compare domains
    // with ==.
    return g_quark_from_static_string("kelvaris-keyring-refusal");
}
// The reason given when the Deadline's watch thread could not be created; it is reported as a
// failure, not as no access.
constexpr std::string_view kUntimed = "no thread could be started to bound the call";
constexpr const char* kPromptRefused = "the keyring asked to prompt the user, which is never done";

// The service's prompts (to unlock, to confirm a deletion) are refused, so that no call of
// libsecret can show one, whatever the service answers.
GVariant* refuse_prompt_sync(SecretService*, SecretPrompt*, GCancellable*, const GVariantType*,
                             GError** error) {
    // Code 0 in this file's domain; means_no_access counts every code of that domain as no access.
    g_set_error_literal(error, refusal_domain(), 0, kPromptRefused);
    return nullptr;
}

void refuse_prompt_async(SecretService* self, SecretPrompt*, const GVariantType*, GCancellable*,
                         GAsyncReadyCallback callback, gpointer user_data) {
    // Reports the refusal through a GTask tagged with this function, so that refused_prompt_finish
    // can take the error back out of the result.
    g_task_report_new_error(self, callback, user_data, reinterpret_cast<gpointer>(&refuse_prompt_async),
                            refusal_domain(), 0, "%s", kPromptRefused);
}

GVariant* refused_prompt_finish(SecretService*, GAsyncResult* result, GError** error) {
    // The task only ever holds an error, so this yields null with the error set.
    return static_cast<GVariant*>(g_task_propagate_pointer(G_TASK(result), error));
}

// Class initialiser of the subclass: only the three prompt hooks are replaced, and everything else
// is inherited from SecretServiceClass.
void init_class(gpointer klass, gpointer) {
    auto* service = static_cast<SecretServiceClass*>(klass);
    service->prompt_sync = refuse_prompt_sync;
    service->prompt_async = refuse_prompt_async;
    service->prompt_finish = refused_prompt_finish;
}

GType never_prompting_service_type() {
    // Registered on the first call only, through the static's one-time initialisation. The sizes
    // are the parent's because the subclass adds no fields and has no instance initialiser.
    static const GType type =
        g_type_register_static_simple(SECRET_TYPE_SERVICE, "KelvarisNeverPromptingSecretService",
                                      static_cast<guint>(sizeof(SecretServiceClass)), init_class,
                                      static_cast<guint>(sizeof(SecretService)), nullptr, GTypeFlags{});
    return type;
}

std::string no_access(std::string_view why) {
    return std::string(kNoAccess) + std::string(why);
}
std::string failure(std::string_view why) {
    return std::string(kFailure) + std::string(why);
}

// The service's absence or silence, a locked collection and a refused prompt mean that the
// keyring cannot be reached; everything else is a failure of the keyring.
bool means_no_access(const GError& error) {
    // Every code of this file's own domain counts as no access; of libsecret's own errors, only a
    // locked item or collection does.
    if (error.domain == refusal_domain()) return true;
    if (error.domain == SECRET_ERROR) return error.code == SECRET_ERROR_IS_LOCKED;
    // No reply, a timeout, no owner for the name, a lost connection or a service the bus could not
    // spawn all count as no access; any other D-Bus error is a failure.
    if (error.domain == G_DBUS_ERROR) {
        switch (error.code) {
            case G_DBUS_ERROR_NO_REPLY:
            case G_DBUS_ERROR_TIMEOUT:
            case G_DBUS_ERROR_TIMED_OUT:
            case G_DBUS_ERROR_SERVICE_UNKNOWN:
            case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
            case G_DBUS_ERROR_NO_SERVER:
            case G_DBUS_ERROR_DISCONNECTED:
            case G_DBUS_ERROR_SPAWN_EXEC_FAILED:
            case G_DBUS_ERROR_SPAWN_FORK_FAILED:
            case G_DBUS_ERROR_SPAWN_CHILD_EXITED:
            case G_DBUS_ERROR_SPAWN_CHILD_SIGNALED:
            case G_DBUS_ERROR_SPAWN_FAILED:
            case G_DBUS_ERROR_SPAWN_SETUP_FAILED:
            case G_DBUS_ERROR_SPAWN_CONFIG_INVALID:
            case G_DBUS_ERROR_SPAWN_SERVICE_INVALID:
            case G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND:
            case G_DBUS_ERROR_SPAWN_PERMISSIONS_INVALID:
            case G_DBUS_ERROR_SPAWN_FILE_INVALID:
            case G_DBUS_ERROR_SPAWN_NO_MEMORY:
                return true;
            default:
                return false;
        }
    }
    // Of GIO errors only a closed connection or a timeout counts; an error of any other domain is
    // a failure.
    return error.domain == G_IO_ERROR &&
           (error.code == G_IO_ERROR_CLOSED || error.code == G_IO_ERROR_TIMED_OUT);
}

// The name libsecret reaches the service by, as it chooses it.
std::string_view service_name() {
    // Used only to name the service in the no-answer text; libsecret makes the connection itself.
    const char* name = g_getenv("SECRET_SERVICE_BUS_NAME");
    return name ? name : "org.freedesktop.secrets";
}

// One call's bound. A thread of the call's own cancels the call's GCancellable once the bound has
// run out, which ends whichever D-Bus step the call waits in: libsecret's blocking calls honour
// a cancellable cancelled from another thread.
class Deadline {
  public:
    // The no-answer text is built up front, so that describe and Session::open only have to return
    // it once the bound has passed.
    explicit Deadline(const Options& options)
        : cancellable_(g_cancellable_new()), no_answer_(no_answer_error(service_name(), options.timeout)) {
        try {
            watch_ = std::jthread([this, bound = options.timeout](std::stop_token stop) {
                std::mutex mutex;
                std::condition_variable_any woken;
                std::unique_lock lock(mutex);
                // Only the end of the call, which asks this thread to stop, wakes it early.
                (void)woken.wait_for(lock, stop, bound, [] { return false; });
                // Stopped in time: the call ended before the bound, and the cancellable is never
                // cancelled.
                if (stop.stop_requested()) return;
                // Set before the cancel, so a step that fails because of the cancel already sees
                // expired() as true when describe checks it.
                expired_.store(true);
                g_cancellable_cancel(cancellable_.get());
            });
        } catch (const std::system_error&) {
            // Without the watch the call is not made: see started().
        }
    }
    Deadline(const Deadline&) = delete;
    Deadline& operator=(const Deadline&) = delete;

    // False only when starting the thread threw; each public call then fails with kUntimed before
    // any D-Bus step.
    bool started() const { return watch_.joinable(); }
    GCancellable* cancellable() const { return cancellable_.get(); }
    // The bound has run out: whatever the call's step failed with, the service did not answer.
    bool expired() const { return expired_.load(); }
    const std::string& no_answer() const { return no_answer_; }

  private:
    Ref<GCancellable> cancellable_;
    std::string no_answer_;
    std::atomic<bool> expired_{false};
    std::jthread watch_;  // last: stopped and joined before the cancellable goes
};

// Takes ownership of raw, even when it is null. An expired bound wins over the error itself,
// because a step cancelled by the watch fails with a cancellation error that says nothing about
// the service. The error is classified as received; then its message has the D-Bus remote-error
// prefix stripped before it is wrapped.
std::string describe(GError* raw, const Deadline& deadline) {
    ErrorPtr error(raw);
    if (deadline.expired()) return deadline.no_answer();
    if (!error) return failure("unknown error");
    const bool access = means_no_access(*error);
    g_dbus_error_strip_remote_error(error.get());
    const std::string_view message = error->message ? error->message : "unknown error";
    return access ? no_access(message) : failure(message);
}

// One call's proxy of the service, on the session bus that the process shares.
class Session {
  public:
    // The session bus is checked first, so that a missing bus reads as no access with its own
    // message rather than going through describe. The bus reference is dropped at once, because
    // only its existence is checked here.
    static Expected<Session, std::string> open(const Deadline& deadline) {
        GError* error = nullptr;
        // Without a session bus there is no Secret Service to reach.
        GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, deadline.cancellable(), &error);
        if (!bus) {
            const ErrorPtr owned(error);
            if (deadline.expired()) return unexpected(deadline.no_answer());
            // An error without a message is reported as "no session bus".
            return unexpected(no_access(owned && owned->message ? owned->message : "no session bus"));
        }
        g_object_unref(bus);
        // SECRET_SERVICE_OPEN_SESSION: secrets cross the bus encrypted when the service can.
        SecretService* service =
            secret_service_open_sync(never_prompting_service_type(), nullptr, SECRET_SERVICE_OPEN_SESSION,
                                     deadline.cancellable(), &error);
        if (!service) return unexpected(describe(error, deadline));
        return Session(Ref<SecretService>(service));
    }

    SecretService* service() const { return service_.get(); }

  private:
    explicit Session(Ref<SecretService> service) : service_(std::move(service)) {}

    Ref<SecretService> service_;
};

// Attribute values cross libsecret as C strings, so an embedded NUL would cut them short; D-Bus
// strings must also be valid UTF-8.
bool usable_attribute(std::string_view text) {
    return text.find('\0') == std::string_view::npos && utf8::is_valid(text);
}

class SecretServiceStore final : public CredentialStore {
  public:
    // The flag leaves libsecret's matching on the schema name in force, so items of another schema
    // with the same attributes are not found or removed.
    SecretServiceStore(std::string app_id, Options options)
        : app_id_(std::move(app_id)),
          options_(std::move(options)),
          schema_(secret_schema_new(app_id_.c_str(), SECRET_SCHEMA_NONE, "service",
                                    SECRET_SCHEMA_ATTRIBUTE_STRING, "entry", SECRET_SCHEMA_ATTRIBUTE_STRING,
                                    nullptr)) {}

    // Returns the secret of the first unlocked item found. Locked items are skipped but
    // remembered, so that settle_absence reports them if nothing unlocked is found. An empty
    // optional means no item and no lock in the way.
    Expected<std::optional<crypto::SecretString>, std::string> read(std::string_view entry) override {
        const Deadline deadline(options_);
        if (!deadline.started()) return unexpected(failure(kUntimed));
        auto found = search(entry, deadline);
        if (!found) return unexpected(std::move(found).error());
        bool locked = false;
        for (GList* at = found->items.get(); at; at = at->next) {
            auto* item = static_cast<SecretItem*>(at->data);
            if (secret_item_get_locked(item)) {
                locked = true;
                continue;
            }
            GError* error = nullptr;
            // The search did not load secrets, so the secret is fetched here, and only for the
            // item being returned.
            if (!secret_item_load_secret_sync(item, deadline.cancellable(), &error))
                return unexpected(describe(error, deadline));
            const std::unique_ptr<SecretValue, ValueUnref> value(secret_item_get_secret(item));
            // A load that succeeded but left no secret is treated as the keyring withholding it.
            if (!value) return unexpected(no_access("the keyring did not give the secret"));
            gsize length = 0;
            const gchar* bytes = secret_value_get(value.get(), &length);
            // The same bound as write enforces, here applied to what the service sends back.
            if (length > kMaxSecretSize) {
                return unexpected(
                    failure("the secret is larger than " + std::to_string(kMaxSecretSize) + " bytes"));
            }
            // A null pointer reads as the empty secret, whatever length was reported.
            const std::string_view secret(bytes ? bytes : "", bytes ? length : 0);
            return std::optional<crypto::SecretString>(crypto::SecretString(secret));
        }
        if (auto settled = settle_absence(*found, locked, deadline); !settled)
            return unexpected(std::move(settled).error());
        return std::optional<crypto::SecretString>{};
    }

    Expected<void, std::string> write(std::string_view entry, std::string_view secret) override {
        // The size and the attributes are checked before any D-Bus step, so bad input never opens
        // a connection or starts a watch thread.
        if (secret.size() > kMaxSecretSize) {
            return unexpected(
                failure("the secret is larger than " + std::to_string(kMaxSecretSize) + " bytes"));
        }
        auto attributes = attributes_of(entry);
        if (!attributes) return unexpected(std::move(attributes).error());
        const Deadline deadline(options_);
        if (!deadline.started()) return unexpected(failure(kUntimed));
        auto session = Session::open(deadline);
        if (!session) return unexpected(std::move(session).error());
        GError* error = nullptr;
        // The NONE flag neither unlocks the collection nor loads its items.
        const Ref<SecretCollection> collection(
            secret_collection_for_alias_sync(session->service(), SECRET_COLLECTION_DEFAULT,
                                             SECRET_COLLECTION_NONE, deadline.cancellable(), &error));
        // An error takes precedence over a null result; a null collection without an error means
        // there is no default alias.
        if (error) return unexpected(describe(error, deadline));
        if (!collection) return unexpected(no_access("there is no default keyring"));
        // A locked collection is refused rather than unlocked, since unlocking could prompt.
        if (secret_collection_get_locked(collection.get()))
            return unexpected(no_access("the keyring is locked"));
        const std::unique_ptr<SecretValue, ValueUnref> value(
            secret_value_new(secret.data(), static_cast<gssize>(secret.size()),
                             utf8::is_valid(secret) ? kTextType : kBytesType));
        // For example, entry "token" of app id "app" gets the label "token (app)".
        const std::string label = std::string(entry) + " (" + app_id_ + ")";
        const Ref<SecretItem> item(
            secret_item_create_sync(collection.get(), schema_.get(), attributes->get(), label.c_str(),
                                    value.get(), SECRET_ITEM_CREATE_REPLACE, deadline.cancellable(), &error));
        if (!item) return unexpected(describe(error, deadline));
        return {};
    }

    // Deletes every unlocked match and stops at the first deletion that fails, leaving any later
    // items. Locked matches are kept and make the call fail once the others are gone. Finding
    // nothing at all in an unlocked collection is a success.
    Expected<void, std::string> remove(std::string_view entry) override {
        const Deadline deadline(options_);
        if (!deadline.started()) return unexpected(failure(kUntimed));
        auto found = search(entry, deadline);
        if (!found) return unexpected(std::move(found).error());
        bool locked = false;
        for (GList* at = found->items.get(); at; at = at->next) {
            auto* item = static_cast<SecretItem*>(at->data);
            if (secret_item_get_locked(item)) {
                locked = true;
                continue;
            }
            GError* error = nullptr;
            if (!secret_item_delete_sync(item, deadline.cancellable(), &error))
                return unexpected(describe(error, deadline));
        }
        return settle_absence(*found, locked, deadline);
    }

  private:
    using Attributes = std::unique_ptr<GHashTable, TableUnref>;

    struct Found {
        Session session;  // the items' service; outlives them (members go in reverse order)
        std::unique_ptr<GList, ItemsFree> items;
    };

    // Both values are checked, although only the entry varies per call; an unusable app id makes
    // every call fail here with the same text.
    Expected<Attributes, std::string> attributes_of(std::string_view entry) const {
        if (!usable_attribute(entry) || !usable_attribute(app_id_)) {
            return unexpected(failure("the entry name is not valid text"));
        }
        // Copied so that the value handed to libsecret ends in a NUL.
        const std::string name(entry);
        return Attributes(secret_attributes_build(schema_.get(), "service", app_id_.c_str(), "entry",
                                                  name.c_str(), nullptr));
    }

    // After a search found no unlocked item: a locked item, or a locked default collection
    // (whose items a service need not list), means the answer is not known.
    static Expected<void, std::string> settle_absence(const Found& found, bool locked_item,
                                                      const Deadline& deadline) {
        if (locked_item) return unexpected(no_access("the keyring is locked"));
        GError* error = nullptr;
        const Ref<SecretCollection> collection(
            secret_collection_for_alias_sync(found.session.service(), SECRET_COLLECTION_DEFAULT,
                                             SECRET_COLLECTION_NONE, deadline.cancellable(), &error));
        // With no error, a null collection (there is no default alias) counts as a true absence.
        if (error) return unexpected(describe(error, deadline));
        if (collection && secret_collection_get_locked(collection.get())) {
            return unexpected(no_access("the keyring is locked"));
        }
        return {};
    }

    // Every item of the entry, locked ones included; nothing here unlocks or prompts.
    Expected<Found, std::string> search(std::string_view entry, const Deadline& deadline) const {
        auto attributes = attributes_of(entry);
        if (!attributes) return unexpected(std::move(attributes).error());
        auto session = Session::open(deadline);
        if (!session) return unexpected(std::move(session).error());
        GError* error = nullptr;
        GList* items = secret_service_search_sync(session->service(), schema_.get(), attributes->get(),
                                                  static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL),
                                                  deadline.cancellable(), &error);
        // Any list that came back together with an error is freed, because only the error is
        // returned.
        if (error) {
            g_list_free_full(items, g_object_unref);
            return unexpected(describe(error, deadline));
        }
        return Found{std::move(*session), std::unique_ptr<GList, ItemsFree>(items)};
    }

    // Declared before schema_, so the schema is built from an app_id_ that has already been
    // constructed.
    std::string app_id_;
    Options options_;
    std::unique_ptr<SecretSchema, SchemaUnref> schema_;
};

}  // namespace

std::shared_ptr<CredentialStore> make_store(std::string app_id, Options options) {
    return std::make_shared<SecretServiceStore>(std::move(app_id), std::move(options));
}

}  // namespace kelvaris::platform::secret_service
