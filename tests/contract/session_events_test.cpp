// The sleep and session events' contract, on the fake and on the D-Bus listener. The listener's
// cases need the login manager on a system bus and the screen savers on a session bus, which
// tests/contract/session_buses.sh mocks on private buses; they run only there (named Bus*).
#include <gio/gio.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "contract/bus_mocks.hpp"
#include "contract/session_events_contract.hpp"
#include "platform/linux/bus_session_events.hpp"
#include "platform/session_states.hpp"
#include "support/fake_session_events.hpp"
#include "support/temp_dir.hpp"

namespace kelvaris::contract {
namespace {

// Sleep has no lock input of its own, so it alone gives none. An active session maps to the
// "inactive" input, whose truth is the opposite of the report's value; tell inverts it.
std::optional<platform::LockInput> lock_input_of(Report report) {
    switch (report) {
        case Report::session_lock:
            return platform::LockInput::lock_signal;
        case Report::locked_hint:
            return platform::LockInput::locked_hint;
        case Report::active:
            return platform::LockInput::inactive;
        case Report::freedesktop_saver:
            return platform::LockInput::freedesktop_saver;
        case Report::gnome_saver:
            return platform::LockInput::gnome_saver;
        case Report::sleep:
            break;
    }
    return std::nullopt;
}

}  // namespace

// The fake hears what a test pushes. Playing the system, this environment pushes what a listener
// makes of each report, with the platform's own rule for the locked state; forgeries never reach
// the fake.
class FakeSessionEventsEnvironment {
  public:
    // Each listener gets its own LockState, started from the flags as the last tell left them. A
    // listener made after a session went inactive starts from there and hears no event until a
    // later change.
    std::shared_ptr<platform::SessionEvents> events() {
        Listener made{std::make_shared<testing::FakeSessionEvents>(), {}};
        made.state.begin(platform::LockInput::locked_hint, locked_hint_);
        made.state.begin(platform::LockInput::inactive, !active_);
        made_.push_back(made);
        return made.fake;
    }
    // A fake whose start fails with this text.
    std::shared_ptr<platform::SessionEvents> events_without_bus() {
        auto fake = std::make_shared<testing::FakeSessionEvents>();
        fake->fail_start("the system bus cannot be reached");
        return fake;
    }
    // A fake told never to report.
    std::shared_ptr<platform::SessionEvents> events_unanswered() {
        auto fake = std::make_shared<testing::FakeSessionEvents>();
        fake->never_report();
        return fake;
    }
    // The flags are stored before the listeners are told, so that events() seeds later listeners
    // with them. Sleep true pushes Suspend and false pushes Resume, whatever the lock state.
    void tell(Report report, bool value) {
        if (report == Report::locked_hint) locked_hint_ = value;
        if (report == Report::active) active_ = value;
        for (Listener& made : made_) {
            if (report == Report::sleep) {
                made.fake->push(value ? platform::WakeEvent::Suspend : platform::WakeEvent::Resume);
                continue;
            }
            // For example, tell(active, false) makes holds true for the inactive input, and
            // tell(active, true) makes it false.
            const bool holds = report == Report::active ? !value : value;
            // Sleep has already continued above, and every other report maps to an input, so the
            // optional is always filled here. An event is pushed only when the listener's state
            // gives one back for the change.
            if (const auto event = made.state.change(*lock_input_of(report), holds)) made.fake->push(*event);
        }
    }
    void forge(Forgery) {}
    // The sum over every listener this environment has made, including those of earlier calls.
    int inhibitors() const {
        int held = 0;
        for (const Listener& made : made_) held += made.fake->inhibitors();
        return held;
    }

  private:
    // A listener's fake paired with the lock state that decides what the fake is pushed.
    struct Listener {
        std::shared_ptr<testing::FakeSessionEvents> fake;
        platform::LockState state;
    };
    std::vector<Listener> made_;
    // The defaults, unlocked and active, match what the bus environment's constructor resets the
    // mocked session to.
    bool locked_hint_ = false;
    bool active_ = true;
};

using Backends = ::testing::Types<FakeSessionEventsEnvironment>;
INSTANTIATE_TYPED_TEST_SUITE_P(WakeEvents, SessionEventsContract, Backends);

// The D-Bus listener against the mocks of session_buses.sh, which every case shares: each case
// starts when the last one's inhibitors are gone, and puts the session's state back first.
class BusSessionEventsEnvironment {
  public:
    // The mocks outlive each case, so a LockedHint or Active left behind by the last case would
    // otherwise be the state a new listener starts from. EXPECT rather than ASSERT lets the case
    // go on after a timeout.
    BusSessionEventsEnvironment() {
        bus_mocks::set_session_flag("LockedHint", false);
        bus_mocks::set_session_flag("Active", true);
        EXPECT_TRUE(testing::eventually([this] { return inhibitors() == 0; }))
            << "the last case's inhibitors";
    }
    // The socket is open only after events_unanswered.
    ~BusSessionEventsEnvironment() {
        if (listening_socket_ >= 0) ::close(listening_socket_);
    }

    std::shared_ptr<platform::SessionEvents> events() const {
        return platform::dbus::make_session_events(options());
    }
    std::shared_ptr<platform::SessionEvents> events_without_bus() {
        auto options = this->options();
        // Nothing listens at this path in the temporary folder, so the connection to the system
        // bus fails.
        options.system_bus = "unix:path=" + (folder_.path() / "no-bus").string();
        return platform::dbus::make_session_events(options);
    }
    // A socket that takes the connection but never answers, as a bus that hangs.
    std::shared_ptr<platform::SessionEvents> events_unanswered() {
        const std::string path = (folder_.path() / "silent-bus").string();
        // The socket is kept in a member until the destructor, so it stays listening for as long
        // as the listener may be waiting on it.
        listening_socket_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // The address is zeroed and at most size − 1 bytes are copied, so sun_path keeps a
        // terminating null.
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        EXPECT_EQ(::bind(listening_socket_, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
        // With a backlog of 4, the kernel completes a connect while nothing ever accepts or
        // writes, so the listener's first call waits until its timeout.
        EXPECT_EQ(::listen(listening_socket_, 4), 0);
        auto options = this->options();
        options.system_bus = "unix:path=" + path;
        return platform::dbus::make_session_events(options);
    }

    // Each report is what the mocked service itself emits or sets on its bus. PrepareForSleep
    // carries one boolean; Lock and Unlock carry nothing; the two flags change as properties of
    // the session; each screen saver sends ActiveChanged.
    void tell(Report report, bool value) {
        using namespace bus_mocks;
        switch (report) {
            case Report::sleep:
                mock_emits(Bus::system, kLogin, kLoginPath, kManager, "PrepareForSleep", "b",
                           {g_variant_new_boolean(value)});
                return;
            case Report::session_lock:
                mock_emits(Bus::system, kLogin, kSessionPath, kSession, value ? "Lock" : "Unlock", "", {});
                return;
            case Report::locked_hint:
                set_session_flag("LockedHint", value);
                return;
            case Report::active:
                set_session_flag("Active", value);
                return;
            case Report::freedesktop_saver:
                saver_says(kFreedesktopSaver, value);
                return;
            case Report::gnome_saver:
                saver_says(kGnomeSaver, value);
                return;
        }
    }

    // Each forgery differs from the genuine signal tell sends in one respect only. forger_emits
    // sends it without the mock's name as sender; the others are sent by the mock, but with a
    // wrong signature: text, two values, none, or an extra value.
    void forge(Forgery forgery) {
        using namespace bus_mocks;
        switch (forgery) {
            case Forgery::sleep_from_another_sender:
                forger_emits(Bus::system, kLoginPath, kManager, "PrepareForSleep",
                             g_variant_new("(b)", TRUE));
                break;
            case Forgery::sleep_as_text:
                mock_emits(Bus::system, kLogin, kLoginPath, kManager, "PrepareForSleep", "s",
                           {g_variant_new_string("true")});
                break;
            case Forgery::sleep_with_two_values:
                mock_emits(Bus::system, kLogin, kLoginPath, kManager, "PrepareForSleep", "bb",
                           {g_variant_new_boolean(TRUE), g_variant_new_boolean(TRUE)});
                break;
            case Forgery::sleep_without_value:
                mock_emits(Bus::system, kLogin, kLoginPath, kManager, "PrepareForSleep", "", {});
                break;
            case Forgery::session_lock_from_another_sender:
                forger_emits(Bus::system, kSessionPath, kSession, "Lock", nullptr);
                break;
            case Forgery::session_lock_with_a_value:
                mock_emits(Bus::system, kLogin, kSessionPath, kSession, "Lock", "b",
                           {g_variant_new_boolean(TRUE)});
                break;
            case Forgery::locked_hint_from_another_sender: {
                // A one-entry a{sv} with LockedHint, the shape of a property change. Passing
                // &changed to g_variant_new's a{sv} ends the builder.
                GVariantBuilder changed;
                g_variant_builder_init(&changed, G_VARIANT_TYPE("a{sv}"));
                g_variant_builder_add(&changed, "{sv}", "LockedHint", g_variant_new_boolean(TRUE));
                forger_emits(
                    Bus::system, kSessionPath, kProperties, "PropertiesChanged",
                    g_variant_new("(sa{sv}@as)", kSession, &changed, g_variant_new_strv(nullptr, 0)));
                break;
            }
            case Forgery::locked_hint_as_text: {
                GVariantBuilder changed;
                g_variant_builder_init(&changed, G_VARIANT_TYPE("a{sv}"));
                g_variant_builder_add(&changed, "{sv}", "LockedHint", g_variant_new_string("true"));
                // Here the builder is ended explicitly, because mock_emits takes the arguments as
                // a list of values with "sa{sv}as" as their signature.
                mock_emits(Bus::system, kLogin, kSessionPath, kProperties, "PropertiesChanged", "sa{sv}as",
                           {g_variant_new_string(kSession), g_variant_builder_end(&changed),
                            g_variant_new_strv(nullptr, 0)});
                break;
            }
            case Forgery::gnome_saver_from_another_sender:
                forger_emits(Bus::session, kGnomeSaver.path, kGnomeSaver.name, "ActiveChanged",
                             g_variant_new("(b)", TRUE));
                break;
            case Forgery::gnome_saver_as_text:
                mock_emits(Bus::session, kGnomeSaver.name, kGnomeSaver.path, kGnomeSaver.name,
                           "ActiveChanged", "s", {g_variant_new_string("true")});
                break;
            case Forgery::freedesktop_saver_from_another_sender:
                forger_emits(Bus::session, kFreedesktopSaver.path, kFreedesktopSaver.name, "ActiveChanged",
                             g_variant_new("(b)", TRUE));
                break;
        }
    }

    // The inhibitors held under the listener's own "who" text, whatever other programs on the
    // mocked bus hold. The string copy provides a null-terminated pointer.
    int inhibitors() const {
        return bus_mocks::inhibitors_of(std::string(platform::dbus::kInhibitorWho).c_str());
    }

  private:
    static platform::dbus::EventsOptions options() {
        // The buses of the process (session_buses.sh's), no display, and room for a loaded machine.
        platform::dbus::EventsOptions options;
        options.poll_display = false;
        options.call_timeout = std::chrono::seconds(60);
        return options;
    }
    // The saver's name serves as both the sender and the interface of ActiveChanged.
    static void saver_says(const bus_mocks::Saver& saver, bool active) {
        bus_mocks::mock_emits(bus_mocks::Bus::session, saver.name, saver.path, saver.name, "ActiveChanged",
                              "b", {g_variant_new_boolean(active)});
    }

    testing::TempDir folder_;
    // Stays -1 unless events_unanswered opened a socket; the destructor checks this.
    int listening_socket_ = -1;
};

using BusBackends = ::testing::Types<BusSessionEventsEnvironment>;
INSTANTIATE_TYPED_TEST_SUITE_P(BusWakeEvents, SessionEventsContract, BusBackends);

}  // namespace kelvaris::contract
