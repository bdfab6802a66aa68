// The vault key's acceptance against a real keyring that cannot be read: a collection locked
// behind the program's back. These run only inside tests/contract/session_keyring.sh, which
// starts a keyring unlocked with the password "pw" on a private session bus; their names start
// with "Session".
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>

#include "app/command_table.hpp"
#include "commands/dispatcher.hpp"
#include "core/challenges.hpp"
#include "core/credentials.hpp"
#include "core/meta.hpp"
#include "krvault/atomic_file.hpp"
#include "platform/linux/secret_service_store.hpp"
#include "support/bytes.hpp"
#include "support/fake_core.hpp"
#include "support/keyring_peer.hpp"
#include "unlock/unlock.hpp"
#include "unlock_fixture.hpp"

namespace kelvaris::unlock {
namespace {

using commands::Json;

std::string unique_app_id() {
    std::random_device random;
    const std::uint64_t tag = (std::uint64_t{random()} << 32) | random();
    return "org.kelvaris.Test.u" + std::to_string(tag);
}

// A set-up computer whose keys are in the real keyring, started while that keyring was locked
// (so no key is in memory), with the main window in front of the user.
class LockedAtStart {
  public:
    LockedAtStart() {
        services_ = fakes_.services();
        services_.credentials = store_;
        EXPECT_TRUE(core::store_credential(*store_, core::kVaultKeyEntry, key_.span()));
        EXPECT_TRUE(core::store_credential(*store_, core::kPinWrapEntry, UnlockTest::wrap(key_, kPin)));
        collection_ = keyring_.default_collection();
        keyring_.lock(collection_);
        EXPECT_TRUE(keyring_.locked(collection_));

        auto made = core::Core::create(services_, testing::fake_core_config(dir_));
        if (!made) std::abort();
        core_ = std::move(*made);
        dispatcher_->manage(core_);
        core_->setup.setup_meta.set(core::Meta{1, 1, std::nullopt, 0});
        shell::WindowSpec main;
        main.label = "main";
        (void)fakes_.shell->create_window(main);
        core_->page.main_shown_wanted.store(true);
        core_->page.main_focused.store(true);
    }

    Json verify(const char* command, const char* field, std::string_view secret) {
        core_->unlock.unlocked = false;
        const std::string id = core_->unlock.challenges.with(
            [](core::ChallengeMap& map) { return core::open_challenge(map, core::ChallengeKind{}); });
        auto answer = testing::invoke(handler_, command, {{"id", id}, {field, secret}}, "main");
        return answer ? *answer : Json("error: " + answer.error());
    }
    bool in_memory(const crypto::Key32& key) {
        const auto held = core_->unlock.vault_key.get();
        return held && crypto::constant_time_equal(held->span(), key.span());
    }
    std::string stored_key() {
        auto stored = core::load_vault_key(*store_);
        if (!stored) return "error: " + stored.error();
        return *stored ? testing::hex((*stored)->span()) : "none";
    }

    const crypto::Key32 key_ = testing::make_key(1);
    const crypto::Key32 intruders_key_ = testing::make_key(77);
    testing::TempDir dir_;
    testing::FakeServices fakes_;
    core::Services services_;
    std::shared_ptr<platform::CredentialStore> store_ = platform::secret_service::make_store(unique_app_id());
    testing::OtherProgram keyring_;
    std::string collection_;
    std::shared_ptr<core::Core> core_;
    std::shared_ptr<commands::Dispatcher> dispatcher_ =
        std::make_shared<commands::Dispatcher>(fakes_.runtime, app::command_table());
    shell::InvokeHandler handler_ = commands::make_invoke_handler(dispatcher_);
};

TEST(SessionUnreadableKeyring, AForeignKeyIsNeverStoredAndThePinWorksOnceTheKeyringOpens) {
    LockedAtStart computer;
    ASSERT_FALSE(computer.core_->unlock.vault_key.get()) << "the keyring was locked at start";
    // Someone at the desk puts a wrap of their own key under their own recovery key in place.
    constexpr std::string_view kTheirs = "ZZZZ9999ZZZZ9999ZZZZ9999";
    ASSERT_TRUE(krvault::write_atomic(core::recovery_wrap_path(computer.core_->data_dir),
                                      UnlockTest::wrap(computer.intruders_key_, kTheirs)));
    EXPECT_EQ(computer.verify("verify_recovery", "key", kTheirs), kGranted);
    EXPECT_TRUE(computer.in_memory(computer.intruders_key_));
    // The owner's PIN copy cannot be read while the keyring is locked.
    EXPECT_EQ(computer.verify("verify_pin", "pin", kPin)
                  .get<std::string>()
                  .rfind("error: keychain: Couldn't access platform secure storage", 0),
              0u);

    computer.keyring_.unlock(computer.collection_, "pw");
    ASSERT_FALSE(computer.keyring_.locked(computer.collection_));
    EXPECT_EQ(computer.stored_key(), testing::hex(computer.key_.span())) << "the real key is still stored";
    EXPECT_EQ(computer.verify("verify_pin", "pin", kPin), kGranted);
    EXPECT_TRUE(computer.in_memory(computer.key_));
    EXPECT_FALSE(computer.core_->unlock.vault_key_unconfirmed);
    EXPECT_EQ(computer.stored_key(), testing::hex(computer.key_.span()));
}

}  // namespace
}  // namespace kelvaris::unlock
