// The session locker's contract, on the fake and on the D-Bus locker. The D-Bus locker's cases
// need screen savers on a session bus, which tests/contract/session_buses.sh mocks on a private
// one; they run only there (named Bus*), with the backend's own order of screen savers.
#include <gio/gio.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>

#include "contract/bus_mocks.hpp"
#include "contract/session_locker_contract.hpp"
#include "platform/linux/bus_session_locker.hpp"
#include "support/fake_services.hpp"

namespace kelvaris::contract {

// Room for a loaded machine; only a failure waits it out.
inline platform::dbus::LockerOptions generous() {
    platform::dbus::LockerOptions options;
    options.call_timeout = std::chrono::seconds(60);
    return options;
}

class FakeSessionLockerEnvironment {
  public:
    std::shared_ptr<platform::SessionLocker> locker() const { return locker_; }
    std::shared_ptr<platform::SessionLocker> locker_without_screen_locker() const {
        auto failing = std::make_shared<testing::FakeSessionLocker>();
        failing->fail("no screen locker took the request");
        return failing;
    }
    int locks() const { return locker_->locks(); }

  private:
    std::shared_ptr<testing::FakeSessionLocker> locker_ = std::make_shared<testing::FakeSessionLocker>();
};

using Backends = ::testing::Types<FakeSessionLockerEnvironment>;
INSTANTIATE_TYPED_TEST_SUITE_P(ScreenLocker, SessionLockerContract, Backends);

// The mocks are shared by every case: each starts with their records cleared.
class BusSessionLockerEnvironment {
  public:
    BusSessionLockerEnvironment() {
        bus_mocks::clear_calls(bus_mocks::kFreedesktopSaver);
        bus_mocks::clear_calls(bus_mocks::kGnomeSaver);
    }
    std::shared_ptr<platform::SessionLocker> locker() const {
        return platform::dbus::make_session_locker(generous());
    }
    // The private system bus has no screen saver on it.
    std::shared_ptr<platform::SessionLocker> locker_without_screen_locker() const {
        auto options = generous();
        options.session_bus = bus_mocks::address_of(bus_mocks::Bus::system);
        return platform::dbus::make_session_locker(options);
    }
    int locks() const {
        return bus_mocks::calls_of(bus_mocks::kFreedesktopSaver, "Lock") +
               bus_mocks::calls_of(bus_mocks::kGnomeSaver, "Lock");
    }
};

using BusBackends = ::testing::Types<BusSessionLockerEnvironment>;
INSTANTIATE_TYPED_TEST_SUITE_P(BusScreenLocker, SessionLockerContract, BusBackends);

namespace {

// Which screen saver takes the request: the freedesktop name first, the GNOME one when the
// first refuses or is not there.
TEST(BusScreenLockerOrder, TheFreedesktopNameFirstThenTheGnomeOne) {
    using namespace bus_mocks;
    const auto locker = platform::dbus::make_session_locker(generous());
    clear_calls(kFreedesktopSaver);
    clear_calls(kGnomeSaver);
    ASSERT_TRUE(locker->lock());
    EXPECT_EQ(calls_of(kFreedesktopSaver, "Lock"), 1);
    EXPECT_EQ(calls_of(kGnomeSaver, "Lock"), 0);

    // The freedesktop one refuses: the GNOME one is asked.
    const auto lock_does = [](const char* code) {
        call(Bus::session, kFreedesktopSaver.name, kFreedesktopSaver.path, kMock, "AddMethod",
             g_variant_new("(sssss)", kFreedesktopSaver.name, "Lock", "", "", code));
    };
    lock_does(
        "raise dbus.exceptions.DBusException('not now', name='org.freedesktop.DBus.Error.NotSupported')");
    const auto locked = locker->lock();
    lock_does("");
    ASSERT_TRUE(locked) << locked.error();
    EXPECT_EQ(calls_of(kGnomeSaver, "Lock"), 1);
}

TEST(BusScreenLockerOrder, WithNeitherTheTextNamesBothAndWhy) {
    auto options = generous();
    options.session_bus = bus_mocks::address_of(bus_mocks::Bus::system);
    const auto locked = platform::dbus::make_session_locker(options)->lock();
    ASSERT_FALSE(locked);
    EXPECT_EQ(locked.error().rfind("no screen locker took the request (org.freedesktop.ScreenSaver: ", 0), 0u)
        << locked.error();
    EXPECT_NE(locked.error().find("; org.gnome.ScreenSaver: "), std::string::npos) << locked.error();
}

TEST(BusScreenLockerOrder, ABusThatIsNotThereIsAText) {
    auto options = generous();
    options.session_bus = "unix:path=/nonexistent/kelvaris-bus";
    const auto locked = platform::dbus::make_session_locker(options)->lock();
    ASSERT_FALSE(locked);
    EXPECT_EQ(locked.error().rfind("no screen locker: the session bus cannot be reached: ", 0), 0u)
        << locked.error();
}

}  // namespace
}  // namespace kelvaris::contract
