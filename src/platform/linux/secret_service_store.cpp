#include "platform/linux/secret_service_store.hpp"

#include <libsecret/secret.h>

#include <memory>
#include <string_view>
#include <utility>

#include "base/utf8.hpp"

namespace kelvaris::platform::secret_service {
namespace {

constexpr std::string_view kNoAccess = "Couldn't access platform secure storage: ";
constexpr std::string_view kFailure = "Platform secure storage failure: ";
constexpr const char* kBytesType = "application/octet-stream";
constexpr const char* kTextType = "text/plain";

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
struct ItemsFree {
    void operator()(GList* items) const { g_list_free_full(items, g_object_unref); }
};

// Marks the errors this file makes itself; all of them mean the keyring cannot be reached as
// it stands.
GQuark refusal_domain() {
    return g_quark_from_static_string("kelvaris-keyring-refusal");
}
constexpr const char* kPromptRefused = "the keyring asked to prompt the user, which is never done";

// The service's prompts (to unlock, to confirm a deletion) are refused, so that no call of
// libsecret can show one, whatever the service answers.
GVariant* refuse_prompt_sync(SecretService*, SecretPrompt*, GCancellable*, const GVariantType*,
                             GError** error) {
    g_set_error_literal(error, refusal_domain(), 0, kPromptRefused);
    return nullptr;
}

void refuse_prompt_async(SecretService* self, SecretPrompt*, const GVariantType*, GCancellable*,
                         GAsyncReadyCallback callback, gpointer user_data) {
    g_task_report_new_error(self, callback, user_data, reinterpret_cast<gpointer>(&refuse_prompt_async),
                            refusal_domain(), 0, "%s", kPromptRefused);
}

GVariant* refused_prompt_finish(SecretService*, GAsyncResult* result, GError** error) {
    return static_cast<GVariant*>(g_task_propagate_pointer(G_TASK(result), error));
}

void init_class(gpointer klass, gpointer) {
    auto* service = static_cast<SecretServiceClass*>(klass);
    service->prompt_sync = refuse_prompt_sync;
    service->prompt_async = refuse_prompt_async;
    service->prompt_finish = refused_prompt_finish;
}

GType never_prompting_service_type() {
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

// The service's absence, a locked collection and a refused prompt mean that the keyring cannot
// be reached; everything else is a failure of the keyring.
bool means_no_access(const GError& error) {
    if (error.domain == refusal_domain()) return true;
    if (error.domain == SECRET_ERROR) return error.code == SECRET_ERROR_IS_LOCKED;
    if (error.domain == G_DBUS_ERROR) {
        switch (error.code) {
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
    return error.domain == G_IO_ERROR && error.code == G_IO_ERROR_CLOSED;
}

std::string describe(GError* raw) {
    ErrorPtr error(raw);
    if (!error) return failure("unknown error");
    const bool access = means_no_access(*error);
    g_dbus_error_strip_remote_error(error.get());
    const std::string_view message = error->message ? error->message : "unknown error";
    return access ? no_access(message) : failure(message);
}

// One call's proxy of the service, on the session bus that the process shares.
class Session {
  public:
    static Expected<Session, std::string> open() {
        GError* error = nullptr;
        // Without a session bus there is no Secret Service to reach.
        GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
        if (!bus) {
            const ErrorPtr owned(error);
            return unexpected(no_access(owned && owned->message ? owned->message : "no session bus"));
        }
        g_object_unref(bus);
        // SECRET_SERVICE_OPEN_SESSION: secrets cross the bus encrypted when the service can.
        SecretService* service = secret_service_open_sync(never_prompting_service_type(), nullptr,
                                                          SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
        if (!service) return unexpected(describe(error));
        return Session(Ref<SecretService>(service));
    }

    SecretService* service() const { return service_.get(); }

  private:
    explicit Session(Ref<SecretService> service) : service_(std::move(service)) {}

    Ref<SecretService> service_;
};

bool usable_attribute(std::string_view text) {
    return text.find('\0') == std::string_view::npos && utf8::is_valid(text);
}

class SecretServiceStore final : public CredentialStore {
  public:
    explicit SecretServiceStore(std::string app_id)
        : app_id_(std::move(app_id)),
          schema_(secret_schema_new(app_id_.c_str(), SECRET_SCHEMA_NONE, "service",
                                    SECRET_SCHEMA_ATTRIBUTE_STRING, "entry", SECRET_SCHEMA_ATTRIBUTE_STRING,
                                    nullptr)) {}

    Expected<std::optional<crypto::SecretString>, std::string> read(std::string_view entry) override {
        auto found = search(entry);
        if (!found) return unexpected(std::move(found).error());
        bool locked = false;
        for (GList* at = found->items.get(); at; at = at->next) {
            auto* item = static_cast<SecretItem*>(at->data);
            if (secret_item_get_locked(item)) {
                locked = true;
                continue;
            }
            GError* error = nullptr;
            if (!secret_item_load_secret_sync(item, nullptr, &error)) return unexpected(describe(error));
            const std::unique_ptr<SecretValue, ValueUnref> value(secret_item_get_secret(item));
            if (!value) return unexpected(no_access("the keyring did not give the secret"));
            gsize length = 0;
            const gchar* bytes = secret_value_get(value.get(), &length);
            if (length > kMaxSecretSize) {
                return unexpected(
                    failure("the secret is larger than " + std::to_string(kMaxSecretSize) + " bytes"));
            }
            const std::string_view secret(bytes ? bytes : "", bytes ? length : 0);
            return std::optional<crypto::SecretString>(crypto::SecretString(secret));
        }
        if (auto settled = settle_absence(*found, locked); !settled)
            return unexpected(std::move(settled).error());
        return std::optional<crypto::SecretString>{};
    }

    Expected<void, std::string> write(std::string_view entry, std::string_view secret) override {
        if (secret.size() > kMaxSecretSize) {
            return unexpected(
                failure("the secret is larger than " + std::to_string(kMaxSecretSize) + " bytes"));
        }
        auto attributes = attributes_of(entry);
        if (!attributes) return unexpected(std::move(attributes).error());
        auto session = Session::open();
        if (!session) return unexpected(std::move(session).error());
        GError* error = nullptr;
        const Ref<SecretCollection> collection(secret_collection_for_alias_sync(
            session->service(), SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error));
        if (error) return unexpected(describe(error));
        if (!collection) return unexpected(no_access("there is no default keyring"));
        if (secret_collection_get_locked(collection.get()))
            return unexpected(no_access("the keyring is locked"));
        const std::unique_ptr<SecretValue, ValueUnref> value(
            secret_value_new(secret.data(), static_cast<gssize>(secret.size()),
                             utf8::is_valid(secret) ? kTextType : kBytesType));
        const std::string label = std::string(entry) + " (" + app_id_ + ")";
        const Ref<SecretItem> item(secret_item_create_sync(collection.get(), schema_.get(), attributes->get(),
                                                           label.c_str(), value.get(),
                                                           SECRET_ITEM_CREATE_REPLACE, nullptr, &error));
        if (!item) return unexpected(describe(error));
        return {};
    }

    Expected<void, std::string> remove(std::string_view entry) override {
        auto found = search(entry);
        if (!found) return unexpected(std::move(found).error());
        bool locked = false;
        for (GList* at = found->items.get(); at; at = at->next) {
            auto* item = static_cast<SecretItem*>(at->data);
            if (secret_item_get_locked(item)) {
                locked = true;
                continue;
            }
            GError* error = nullptr;
            if (!secret_item_delete_sync(item, nullptr, &error)) return unexpected(describe(error));
        }
        return settle_absence(*found, locked);
    }

  private:
    using Attributes = std::unique_ptr<GHashTable, TableUnref>;

    struct Found {
        Session session;  // the items' service; outlives them (members go in reverse order)
        std::unique_ptr<GList, ItemsFree> items;
    };

    Expected<Attributes, std::string> attributes_of(std::string_view entry) const {
        if (!usable_attribute(entry) || !usable_attribute(app_id_)) {
            return unexpected(failure("the entry name is not valid text"));
        }
        const std::string name(entry);
        return Attributes(secret_attributes_build(schema_.get(), "service", app_id_.c_str(), "entry",
                                                  name.c_str(), nullptr));
    }

    // After a search found no unlocked item: a locked item, or a locked default collection
    // (whose items a service need not list), means the answer is not known.
    static Expected<void, std::string> settle_absence(const Found& found, bool locked_item) {
        if (locked_item) return unexpected(no_access("the keyring is locked"));
        GError* error = nullptr;
        const Ref<SecretCollection> collection(secret_collection_for_alias_sync(
            found.session.service(), SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error));
        if (error) return unexpected(describe(error));
        if (collection && secret_collection_get_locked(collection.get())) {
            return unexpected(no_access("the keyring is locked"));
        }
        return {};
    }

    // Every item of the entry, locked ones included; nothing here unlocks or prompts.
    Expected<Found, std::string> search(std::string_view entry) const {
        auto attributes = attributes_of(entry);
        if (!attributes) return unexpected(std::move(attributes).error());
        auto session = Session::open();
        if (!session) return unexpected(std::move(session).error());
        GError* error = nullptr;
        GList* items =
            secret_service_search_sync(session->service(), schema_.get(), attributes->get(),
                                       static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL), nullptr, &error);
        if (error) {
            g_list_free_full(items, g_object_unref);
            return unexpected(describe(error));
        }
        return Found{std::move(*session), std::unique_ptr<GList, ItemsFree>(items)};
    }

    std::string app_id_;
    std::unique_ptr<SecretSchema, SchemaUnref> schema_;
};

}  // namespace

std::shared_ptr<CredentialStore> make_store(std::string app_id) {
    return std::make_shared<SecretServiceStore>(std::move(app_id));
}

}  // namespace kelvaris::platform::secret_service
