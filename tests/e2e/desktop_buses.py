"""The login manager and the screen locker, as stand-ins the end-to-end runs drive.

The program learns of sleep, resume and the desktop session's lock from logind on the system bus
and from the screen saver on the session bus, and asks the screen saver to lock. A run must never
reach the machine's own: it gets a system bus of its own (a second dbus-daemon, named to the
program by DBUS_SYSTEM_BUS_ADDRESS) with python3-dbusmock's logind on it, holding one active
session "c1" of the user the run is (XDG_SESSION_ID=c1), and dbusmock's screen saver on the
run's session bus. The run sends their signals, reads the sleep inhibitors the program holds and
the calls it made, as the real services would see them.
"""
import os
import pwd
import signal
import subprocess
import time

import dbus

MOCK = "org.freedesktop.DBus.Mock"
LOGIN_NAME = "org.freedesktop.login1"
LOGIN_PATH = "/org/freedesktop/login1"
MANAGER = "org.freedesktop.login1.Manager"
SESSION_ID = "c1"
SESSION_PATH = f"{LOGIN_PATH}/session/{SESSION_ID}"
SESSION = "org.freedesktop.login1.Session"
SAVER_NAME = "org.gnome.ScreenSaver"
SAVER_PATH = "/org/gnome/ScreenSaver"
SAVER = "org.gnome.ScreenSaver"
# A stand-in that takes its name; a loaded machine starts Python slowly.
START_SECONDS = 120

# The interpreter with the system's packages (dbusmock among them), whatever python3 is first
# on the path.
PYTHON = "/usr/bin/python3"


class Failure(Exception):
    pass


def available():
    """Whether dbus-daemon and dbusmock are installed."""
    try:
        subprocess.run([PYTHON, "-c", "import dbusmock"], check=True, capture_output=True, timeout=60)
        subprocess.run(["dbus-daemon", "--version"], check=True, capture_output=True, timeout=60)
    except (OSError, subprocess.SubprocessError):
        return False
    return True


class Buses:
    """The private system bus with logind, and the screen saver on the session bus. start() sets
    DBUS_SYSTEM_BUS_ADDRESS and XDG_SESSION_ID in this process's environment, for the program it
    starts after; stop() ends what start() began."""

    def __init__(self, work):
        self.work = work
        self.daemon_pid = None
        self.mocks = []
        self.system = None
        self.session = None

    # ---- start and end

    def start(self):
        said = subprocess.run(
            ["dbus-daemon", "--session", "--fork", "--print-address=1", "--print-pid=1"],
            capture_output=True,
            text=True,
            timeout=START_SECONDS,
            check=True,
        ).stdout.split("\n")
        address, self.daemon_pid = said[0].strip(), int(said[1])
        os.environ["DBUS_SYSTEM_BUS_ADDRESS"] = address
        os.environ["XDG_SESSION_ID"] = SESSION_ID
        self.system = dbus.bus.BusConnection(address)
        self.session = dbus.SessionBus()

        self._mock("logind", "--system", LOGIN_NAME, self.system)
        user = pwd.getpwuid(os.getuid()).pw_name
        login = self.system.get_object(LOGIN_NAME, LOGIN_PATH)
        login.AddSession(SESSION_ID, "seat0", dbus.UInt32(os.getuid()), user, True, dbus_interface=MOCK)
        # The template has GetSession only; the program asks by its pid when it has no session id.
        login.AddMethod(MANAGER, "GetSessionByPID", "u", "o", f'ret = "{SESSION_PATH}"', dbus_interface=MOCK)
        self._mock("gnome_screensaver", "--session", SAVER_NAME, self.session)

    def _mock(self, template, bus_option, name, bus):
        log = open(os.path.join(self.work, f"mock-{template}.log"), "a")
        process = subprocess.Popen(
            [PYTHON, "-m", "dbusmock", bus_option, "--template", template],
            stdout=log,
            stderr=subprocess.STDOUT,
            stdin=subprocess.DEVNULL,
        )
        log.close()
        self.mocks.append(process)
        deadline = time.monotonic() + START_SECONDS
        while not bus.name_has_owner(name):
            if process.poll() is not None:
                raise Failure(f"dbusmock's {template} ended with {process.returncode}; see mock-{template}.log")
            if time.monotonic() >= deadline:
                raise Failure(f"dbusmock's {template} did not take {name} within {START_SECONDS} s")
            time.sleep(0.1)

    def stop(self):
        for process in self.mocks:
            if process.poll() is None:
                process.terminate()
                try:
                    process.wait(timeout=30)
                except subprocess.TimeoutExpired:
                    process.kill()
                    process.wait()
        self.mocks = []
        if self.daemon_pid:
            try:
                os.kill(self.daemon_pid, signal.SIGTERM)
            except ProcessLookupError:
                pass
            self.daemon_pid = None

    # ---- logind

    def _login(self, path=LOGIN_PATH):
        return self.system.get_object(LOGIN_NAME, path, introspect=False)

    def prepare_for_sleep(self, going):
        """logind's PrepareForSleep: True as the system goes to sleep, False as it wakes."""
        self._login().EmitSignal(MANAGER, "PrepareForSleep", "b", [dbus.Boolean(going)], dbus_interface=MOCK)

    def session_signal(self, name):
        """The session's own "Lock" or "Unlock" signal, as loginctl lock-session makes it."""
        self._login(SESSION_PATH).EmitSignal(SESSION, name, "", dbus.Array([], signature="v"), dbus_interface=MOCK)

    def inhibitors(self):
        """The inhibitors logind holds, each as (what, who, why, mode)."""
        listed = self._login().ListInhibitors(dbus_interface=MANAGER)
        return [tuple(str(field) for field in entry[:4]) for entry in listed]

    def sleep_delays(self):
        """The inhibitors that delay sleep."""
        return [entry for entry in self.inhibitors() if entry[0] == "sleep" and entry[3] == "delay"]

    # ---- the screen saver

    def _saver(self):
        return self.session.get_object(SAVER_NAME, SAVER_PATH, introspect=False)

    def screensaver_active(self, active):
        """The screen saver comes on (True) or goes off: it says so in ActiveChanged."""
        self._saver().SetActive(dbus.Boolean(active), dbus_interface=SAVER)

    def screensaver_calls(self, method):
        """How often the program called the screen saver's `method` since the last clear."""
        return sum(1 for _, called, _ in self._saver().GetCalls(dbus_interface=MOCK) if str(called) == method)

    def clear_screensaver_calls(self):
        self._saver().ClearCalls(dbus_interface=MOCK)

    def describe(self):
        """What the stand-ins hold now, for a failed run's report."""
        lines = []
        try:
            lines.append(f"logind's inhibitors: {self.inhibitors()}")
            calls = self._login().GetCalls(dbus_interface=MOCK)
            lines.append("logind's calls: " + ", ".join(f"{called}{tuple(args)}" for _, called, args in calls))
            calls = self._saver().GetCalls(dbus_interface=MOCK)
            lines.append("the screen saver's calls: " + ", ".join(str(called) for _, called, _ in calls))
        except dbus.exceptions.DBusException as error:
            lines.append(f"(could not ask: {error})")
        return "\n".join(lines)
