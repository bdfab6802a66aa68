// The device key in a real keyring. These run only inside tests/contract/session_keyring.sh,
// which starts a keyring unlocked with the password "pw" on a private session bus; their names
// start with "Session".
#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <string>

#include "keys_support.hpp"
#include "platform/linux/secret_service_store.hpp"
#include "safe/keys.hpp"
#include "support/bytes.hpp"
#include "support/keyring_peer.hpp"

namespace kelvaris::safe {
namespace {

std::string unique_keyring_app_id() {
    std::random_device random;
    const std::uint64_t tag = (std::uint64_t{random()} << 32) | random();
    return "org.kelvaris.Test.s" + std::to_string(tag);
}

// The key's hex, "none", or the error's text.
std::string described(const SafeResult<std::optional<DeviceKey>>& result) {
    if (!result) return result.error().text();
    return *result ? kelvaris::testing::hex((*result)->span()) : "none";
}

TEST(SessionSafeDeviceKey, MadeReadBackCheckedAndALockedKeyringIsAKeychainError) {
    // A loaded machine may be slow; only a keyring that does not answer at all reaches this bound.
    const auto store =
        platform::secret_service::make_store(unique_keyring_app_id(), {.timeout = std::chrono::seconds(60)});
    EXPECT_EQ(described(read_device_key(*store)), "none");
    EXPECT_EQ(described(check_device(*store, "AAAAAAAAAAAAAAAAAAAAAA==")), "none")
        << "no entry: another computer";

    const auto made = get_or_create_device_key(*store);
    ASSERT_TRUE(made) << made.error().text();
    const std::string key = kelvaris::testing::hex(made->span());
    EXPECT_EQ(described(read_device_key(*store)), key);
    const std::string check = testing::base64(device_check_value(first_half(*made)));
    EXPECT_EQ(described(check_device(*store, check)), key);
    EXPECT_EQ(described(check_device(
                  *store, testing::base64(device_check_value(first_half(testing::make_device_key(3)))))),
              "none");
    const auto again = get_or_create_device_key(*store);
    ASSERT_TRUE(again);
    EXPECT_EQ(kelvaris::testing::hex(again->span()), key);

    kelvaris::testing::OtherProgram keyring;
    const std::string collection = keyring.default_collection();
    keyring.lock(collection);
    ASSERT_TRUE(keyring.locked(collection));
    const std::string locked = "Keychain: Couldn't access platform secure storage: the keyring is locked";
    EXPECT_EQ(described(check_device(*store, check)), locked) << "a locked keyring is not another computer";
    const auto check_error = check_device(*store, check);
    ASSERT_FALSE(check_error);
    EXPECT_EQ(check_error.error().kind(), SafeError::Kind::Keychain);
    EXPECT_EQ(described(read_device_key(*store)), locked);
    const auto while_locked = get_or_create_device_key(*store);
    ASSERT_FALSE(while_locked);
    EXPECT_EQ(while_locked.error().text(), locked);

    keyring.unlock(collection, "pw");
    ASSERT_FALSE(keyring.locked(collection));
    EXPECT_EQ(described(check_device(*store, check)), key) << "the key outlived the lock";
}

}  // namespace
}  // namespace kelvaris::safe
