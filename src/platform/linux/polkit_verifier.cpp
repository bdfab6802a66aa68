/*
 * Checks, through the polkit authority on the system bus, whether the user may perform the
 * program's unlock action. Each call to probe or verify fetches the authority anew. The authority,
 * the action list and the result are held in owning pointers that drop their GObject references on
 * return. Any GError becomes text through take_message, which also frees it. The action id is
 * built once, in the constructor, from the app id.
 */
#include "platform/linux/polkit_verifier.hpp"

#include <polkit/polkit.h>
#include <unistd.h>

#include <memory>
#include <utility>

namespace kelvaris::platform::polkit {
namespace {

// Drops one GObject reference, so a Ref owns the reference that a polkit call returned.
struct ObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
template <class T>
using Ref = std::unique_ptr<T, ObjectUnref>;

// Unreferences every action description, then frees the list's nodes.
struct ActionsFree {
    void operator()(GList* actions) const { g_list_free_full(actions, g_object_unref); }
};

// Takes ownership of the error and frees it, after stripping the D-Bus remote-error prefix from
// its message; a null error, or one without a message, gives the fixed text.
std::string take_message(GError* error) {
    if (!error) return "polkit failed without saying why";
    g_dbus_error_strip_remote_error(error);
    std::string message = error->message ? error->message : "polkit failed without saying why";
    g_error_free(error);
    return message;
}

Expected<Ref<PolkitAuthority>, std::string> authority() {
    GError* error = nullptr;
    PolkitAuthority* found = polkit_authority_get_sync(nullptr, &error);
    if (!found) return unexpected(take_message(error));
    return Ref<PolkitAuthority>(found);
}

class PolkitVerifier final : public OsVerifier {
  public:
    explicit PolkitVerifier(std::string app_id) : action_(unlock_action(app_id)) {}

    std::string label() override { return std::string(kLabel); }
    std::string kind() override { return std::string(kKind); }

    bool probe() override {
        auto found = authority();
        if (!found) return false;
        GError* error = nullptr;
        // Listing the actions also starts polkitd when the bus starts it on demand.
        const std::unique_ptr<GList, ActionsFree> actions(
            polkit_authority_enumerate_actions_sync(found->get(), nullptr, &error));
        // A failed listing counts as an absent authority, not as an error text.
        if (error) {
            g_error_free(error);
            return false;
        }
        for (GList* at = actions.get(); at; at = at->next) {
            auto* action = static_cast<PolkitActionDescription*>(at->data);
            if (action_ == polkit_action_description_get_action_id(action)) return true;
        }
        return false;
    }

    // Both arguments are ignored; the answer rests only on polkit's decision for this process.
    Expected<bool, std::string> verify(std::string_view, std::string_view) override {
        auto found = authority();
        if (!found) return unexpected(std::move(found).error());
        // The process's start time, which polkit looks up, tells this process from a later
        // one that reuses its id.
        const Ref<PolkitSubject> subject(
            polkit_unix_process_new_for_owner(::getpid(), 0, static_cast<gint>(::getuid())));
        GError* error = nullptr;
        const Ref<PolkitAuthorizationResult> result(polkit_authority_check_authorization_sync(
            found->get(), subject.get(), action_.c_str(), nullptr,
            POLKIT_CHECK_AUTHORIZATION_FLAGS_ALLOW_USER_INTERACTION, nullptr, &error));
        if (!result) return unexpected(take_message(error));
        if (polkit_authorization_result_get_is_authorized(result.get())) return true;
        // Still a challenge although interaction was allowed: it is reported as an error rather
        // than as a refusal.
        if (polkit_authorization_result_get_is_challenge(result.get())) {
            return unexpected(std::string("no authentication agent answered"));
        }
        return false;
    }

  private:
    std::string action_;
};

}  // namespace

// For app id "a.b" the action is "a.b.unlock".
std::string unlock_action(std::string_view app_id) {
    return std::string(app_id) + ".unlock";
}

std::shared_ptr<OsVerifier> make_verifier(std::string app_id) {
    return std::make_shared<PolkitVerifier>(std::move(app_id));
}

}  // namespace kelvaris::platform::polkit
