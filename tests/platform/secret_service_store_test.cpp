// The Secret Service keyring beyond its contract: values another program of the user stored,
// a collection locked behind the program's back, a bus without the service, and a service that
// never answers, under which the program still starts. These run only inside
// tests/contract/session_keyring.sh, which gives them a private session bus (with an unlocked
// keyring, with none, or with a silent one); their names start with "Session".
#include "platform/linux/secret_service_store.hpp"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "core/core.hpp"
#include "core/credentials.hpp"
#include "core/meta.hpp"
#include "support/fake_core.hpp"
#include "support/keyring_peer.hpp"

namespace kelvaris::platform::secret_service {
namespace {

using testing::OtherProgram;

constexpr const char* kPrompter = "org.gnome.keyring.SystemPrompter";

std::string unique_app_id() {
    std::random_device random;
    const std::uint64_t tag = (std::uint64_t{random()} << 32) | random();
    return "org.kelvaris.Test.s" + std::to_string(tag);
}

std::string read_outcome(CredentialStore& store, std::string_view entry) {
    auto read = store.read(entry);
    if (!read) return "error: " + read.error();
    if (!*read) return "none";
    return "secret: " + std::string((*read)->view());
}

std::string outcome(const Expected<void, std::string>& done) {
    return done ? "done" : "error: " + done.error();
}

TEST(SessionSecretService, StoresReadsReplacesAndDeletesEntries) {
    const std::string app_id = unique_app_id();
    const auto store = make_store(app_id);
    EXPECT_EQ(read_outcome(*store, "vault-key"), "none");
    EXPECT_EQ(outcome(store->remove("vault-key")), "done") << "an entry that never existed";
    ASSERT_EQ(outcome(store->write("vault-key", "q83vASNFZ4mrze8BI0VniavN7wEjRWeJq83vASNFZ4k=")), "done");
    EXPECT_EQ(read_outcome(*store, "vault-key"), "secret: q83vASNFZ4mrze8BI0VniavN7wEjRWeJq83vASNFZ4k=");
    ASSERT_EQ(outcome(store->write("vault-key", "AAAA")), "done");
    EXPECT_EQ(read_outcome(*store, "vault-key"), "secret: AAAA");
    EXPECT_EQ(outcome(store->remove("vault-key")), "done");
    EXPECT_EQ(read_outcome(*store, "vault-key"), "none");
    EXPECT_EQ(outcome(store->remove("vault-key")), "done");
    // Another application id is another program's keyring.
    ASSERT_EQ(outcome(store->write("attempt-guard", "mine")), "done");
    EXPECT_EQ(read_outcome(*make_store(unique_app_id()), "attempt-guard"), "none");
}

TEST(SessionSecretService, WhatAnotherProgramStoredIsCheckedBeforeItIsUsed) {
    const std::string app_id = unique_app_id();
    OtherProgram other;
    struct Case {
        const char* what;
        std::string secret;
        const char* content_type;
        std::string expected;  // of the program's reading of the entry
    };
    const std::string largest(kMaxSecretSize, 'A');
    const std::string huge(kMaxSecretSize + 1, 'A');
    const Case cases[] = {
        {"Base64 text", "c2VjcmV0", "text/plain", "6 bytes"},
        {"text that is not UTF-8", "c2Vj\xff\xfe", "text/plain",
         "error: keychain: Data is not UTF-8 encoded"},
        {"bytes that are not UTF-8", "\xc3\x28", "application/octet-stream",
         "error: keychain: Data is not UTF-8 encoded"},
        {"not Base64", "c2VjcmV0!", "text/plain", "error: keychain entry is damaged: not valid Base64 text"},
        {"the largest secret read", largest, "text/plain", std::to_string(kMaxSecretSize / 4 * 3) + " bytes"},
        {"a secret over the bound", huge, "text/plain",
         "error: keychain: Platform secure storage failure: the secret is larger than 1048576 bytes"},
    };
    const auto store = make_store(app_id);
    for (const auto& [what, secret, content_type, expected] : cases) {
        other.store(app_id, "attempt-guard", secret, content_type);
        auto loaded = core::load_credential(*store, "attempt-guard");
        const std::string got = !loaded    ? "error: " + loaded.error()
                                : !*loaded ? "none"
                                           : std::to_string((*loaded)->size()) + " bytes";
        EXPECT_EQ(got, expected) << what;
    }
    EXPECT_EQ(outcome(store->write("attempt-guard", huge)),
              "error: Platform secure storage failure: the secret is larger than 1048576 bytes");
}

// session_keyring.sh runs this on a session bus where no keyring runs or can be started.
TEST(SessionBareBus, ABusWithoutTheServiceCannotBeAccessed) {
    const auto store = make_store(unique_app_id());
    const std::string no_access = "error: Couldn't access platform secure storage: ";
    EXPECT_EQ(read_outcome(*store, "vault-key").substr(0, no_access.size()), no_access);
    EXPECT_EQ(outcome(store->write("vault-key", "c2VjcmV0")).substr(0, no_access.size()), no_access);
    EXPECT_EQ(outcome(store->remove("vault-key")).substr(0, no_access.size()), no_access);
}

// session_keyring.sh runs this on a bus where a process owns org.freedesktop.secrets and never
// answers. The program's start over the real keyring, with its own bound, ends all the same: no
// vault key, and the service named on the error output and in the page's notice.
TEST(SessionSilentKeyring, TheStartEndsAndNamesTheServiceThatDidNotAnswer) {
    testing::TempDir dir;
    testing::FakeServices fakes;
    core::Services services = fakes.services();
    services.credentials = make_store(unique_app_id());
    const core::CoreConfig config = testing::fake_core_config(dir);
    std::filesystem::create_directories(config.data_dir);
    ASSERT_TRUE(core::save_meta(config.data_dir, core::Meta{1000, 1000, std::nullopt, 0}));

    ::testing::internal::CaptureStderr();
    auto made = core::Core::create(services, config);
    ASSERT_TRUE(made);
    (*made)->join_startup_threads();
    const std::string printed = ::testing::internal::GetCapturedStderr();

    const std::string said = "org.freedesktop.secrets did not answer within 5 s";
    EXPECT_EQ(printed,
              "keyring: " + said + " at start; running as with a locked keyring, without its keys\n");
    const auto notices = (*made)->page.notices.get();
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].kind, "err");
    EXPECT_NE(notices[0].text.find("(" + said + ")"), std::string::npos) << notices[0].text;
    EXPECT_FALSE((*made)->unlock.vault_key.with([](const auto& key) { return key.has_value(); }));
}

// Stands in for the desktop's password prompter and counts every call the keyring makes to it.
class PrompterWatch {
  public:
    PrompterWatch() {
        const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
        if (!address) {
            ADD_FAILURE() << "no session bus";
            return;
        }
        GError* error = nullptr;
        bus_ = g_dbus_connection_new_for_address_sync(
            address,
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &error);
        if (!bus_) {
            ADD_FAILURE() << error->message;
            g_error_free(error);
            return;
        }
        filter_ = g_dbus_connection_add_filter(bus_, count, &calls_, nullptr);
        GVariant* reply = g_dbus_connection_call_sync(
            bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
            g_variant_new("(su)", kPrompter, 4u /* do not queue */), G_VARIANT_TYPE("(u)"),
            G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
        if (!reply) {
            ADD_FAILURE() << error->message;
            g_error_free(error);
            return;
        }
        guint32 answer = 0;
        g_variant_get(reply, "(u)", &answer);
        g_variant_unref(reply);
        EXPECT_EQ(answer, 1u) << "the prompter's name is taken";
    }
    ~PrompterWatch() {
        if (!bus_) return;
        g_dbus_connection_remove_filter(bus_, filter_);
        g_dbus_connection_close_sync(bus_, nullptr, nullptr);
        g_object_unref(bus_);
    }
    PrompterWatch(const PrompterWatch&) = delete;
    PrompterWatch& operator=(const PrompterWatch&) = delete;

    int calls() const { return calls_.load(); }

  private:
    static GDBusMessage* count(GDBusConnection*, GDBusMessage* message, gboolean incoming, gpointer calls) {
        if (incoming && g_dbus_message_get_message_type(message) == G_DBUS_MESSAGE_TYPE_METHOD_CALL) {
            ++*static_cast<std::atomic<int>*>(calls);
        }
        return message;
    }

    GDBusConnection* bus_ = nullptr;
    guint filter_ = 0;
    std::atomic<int> calls_{0};
};

// Locks the whole keyring for the rest of its session: session_keyring.sh runs this in a session
// of its own.
TEST(SessionLockedKeyring, ALockedCollectionIsAnErrorAndNothingPrompts) {
    const std::string app_id = unique_app_id();
    const auto store = make_store(app_id);
    ASSERT_EQ(outcome(store->write("vault-key", "c2VjcmV0")), "done");
    ASSERT_EQ(outcome(store->write("attempt-guard", "e30=")), "done");
    PrompterWatch prompter;
    OtherProgram other;
    const std::string collection = other.default_collection();
    other.lock(collection);
    ASSERT_TRUE(other.locked(collection));

    const std::string locked = "error: Couldn't access platform secure storage: the keyring is locked";
    EXPECT_EQ(read_outcome(*store, "vault-key"), locked);
    EXPECT_EQ(outcome(store->write("vault-key", "bmV3")), locked);
    EXPECT_EQ(outcome(store->write("pin-wrapped-vault-key", "bmV3")), locked) << "a new entry";
    EXPECT_EQ(outcome(store->remove("attempt-guard")), locked);
    // While locked, an entry that is not found may yet be there.
    EXPECT_EQ(read_outcome(*store, "safe-device"), locked);
    EXPECT_EQ(outcome(store->remove("safe-device")), locked);

    EXPECT_EQ(prompter.calls(), 0) << "the keyring was asked to prompt";
    EXPECT_TRUE(other.locked(collection));
}

}  // namespace
}  // namespace kelvaris::platform::secret_service
