"""The lock screen's times in the real program on two monitors, as bench/lock_screen.sh runs it.

  lock_screen.py PROGRAM WORK ROUNDS

Sets a user up with a PIN (as tests/e2e/applock_journey.py does), then ROUNDS times: Ctrl+Alt+L,
played from this process through XTEST, until the X server shows a viewable window of the program
over each monitor (goal: 95th percentile at most 200 ms), and until the primary cover's PIN pad
takes a digit (goal: at most 1.5 s); the PIN lets the covers go before the next round. Then ROUNDS
times: logind's PrepareForSleep(true) until the program let go of its delay of sleep (goal: at most
500 ms); the wake's covers go by the PIN. Beside them, the time from the program's start until its
main window's page drew, as a measure of how fast this machine draws a page.

Prints the figures; exit status 0 when it could measure, 1 with the reason when not. Nothing here
passes or fails on a figure.
"""
import ctypes
import ctypes.util
import json
import math
import os
import signal
import statistics
import subprocess
import sys
import time

import dbus

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
import applock_journey as lockrun  # noqa: E402
import atspi_window as ui  # noqa: E402
import desktop_buses  # noqa: E402
import journey  # noqa: E402

MONITORS = [lockrun.FIRST, lockrun.SECOND]
# A look at the X server or the bus again after this long, while waiting for a figure's end.
LOOK = 0.002


def log(message):
    print(f"lock_screen: {message}", flush=True)


class XDisplay:
    """A connection of this process to the X server: the program's viewable windows and their places
    (what a user sees), read without starting a process per look, and keys played through XTEST."""

    class Attributes(ctypes.Structure):
        _fields_ = [
            ("x", ctypes.c_int), ("y", ctypes.c_int), ("width", ctypes.c_int), ("height", ctypes.c_int),
            ("border_width", ctypes.c_int), ("depth", ctypes.c_int), ("visual", ctypes.c_void_p),
            ("root", ctypes.c_ulong), ("class_", ctypes.c_int), ("bit_gravity", ctypes.c_int),
            ("win_gravity", ctypes.c_int), ("backing_store", ctypes.c_int), ("backing_planes", ctypes.c_ulong),
            ("backing_pixel", ctypes.c_ulong), ("save_under", ctypes.c_int), ("colormap", ctypes.c_ulong),
            ("map_installed", ctypes.c_int), ("map_state", ctypes.c_int), ("all_event_masks", ctypes.c_long),
            ("your_event_mask", ctypes.c_long), ("do_not_propagate_mask", ctypes.c_long),
            ("override_redirect", ctypes.c_int), ("screen", ctypes.c_void_p),
        ]

    IS_VIEWABLE = 2
    XA_CARDINAL = 6
    XA_WINDOW = 33

    def __init__(self):
        x = ctypes.CDLL(ctypes.util.find_library("X11"))
        self.xtst = ctypes.CDLL(ctypes.util.find_library("Xtst"))
        x.XOpenDisplay.restype = ctypes.c_void_p
        x.XOpenDisplay.argtypes = [ctypes.c_char_p]
        x.XDefaultRootWindow.restype = ctypes.c_ulong
        x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        x.XInternAtom.restype = ctypes.c_ulong
        x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
        x.XGetWindowProperty.argtypes = [
            ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_long, ctypes.c_long, ctypes.c_int,
            ctypes.c_ulong, ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.c_int),
            ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.c_void_p),
        ]
        x.XGetWindowAttributes.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(self.Attributes)]
        x.XTranslateCoordinates.argtypes = [
            ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_int, ctypes.c_int,
            ctypes.POINTER(ctypes.c_int), ctypes.POINTER(ctypes.c_int), ctypes.POINTER(ctypes.c_ulong),
        ]
        x.XFree.argtypes = [ctypes.c_void_p]
        x.XKeysymToKeycode.restype = ctypes.c_ubyte
        x.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
        x.XStringToKeysym.restype = ctypes.c_ulong
        x.XStringToKeysym.argtypes = [ctypes.c_char_p]
        x.XFlush.argtypes = [ctypes.c_void_p]
        self.xtst.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
        # A window that goes between the listing and a look at it is no reason to end the process.
        self._ignore = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)(lambda d, e: 0)
        x.XSetErrorHandler(self._ignore)
        self.x = x
        self.display = x.XOpenDisplay(None)
        if not self.display:
            raise RuntimeError("cannot open the X display")
        self.root = x.XDefaultRootWindow(self.display)
        self.client_list = x.XInternAtom(self.display, b"_NET_CLIENT_LIST", 0)
        self.wm_pid = x.XInternAtom(self.display, b"_NET_WM_PID", 0)

    def _property(self, window, atom, kind, longs):
        actual_type, actual_format = ctypes.c_ulong(), ctypes.c_int()
        count, after, data = ctypes.c_ulong(), ctypes.c_ulong(), ctypes.c_void_p()
        status = self.x.XGetWindowProperty(
            self.display, window, atom, 0, longs, 0, kind, ctypes.byref(actual_type), ctypes.byref(actual_format),
            ctypes.byref(count), ctypes.byref(after), ctypes.byref(data),
        )
        if status != 0 or not data.value:
            return []
        try:
            if actual_format.value != 32:
                return []
            return list(ctypes.cast(data, ctypes.POINTER(ctypes.c_ulong))[: count.value])
        finally:
            self.x.XFree(data)

    def viewable_places(self, pid):
        """(x, y, width, height) of each viewable window of process `pid` the window manager lists."""
        places = []
        for window in self._property(self.root, self.client_list, self.XA_WINDOW, 4096):
            if self._property(window, self.wm_pid, self.XA_CARDINAL, 1) != [pid]:
                continue
            attributes = self.Attributes()
            if not self.x.XGetWindowAttributes(self.display, window, ctypes.byref(attributes)):
                continue
            if attributes.map_state != self.IS_VIEWABLE:
                continue
            x, y, child = ctypes.c_int(), ctypes.c_int(), ctypes.c_ulong()
            if not self.x.XTranslateCoordinates(
                self.display, window, self.root, 0, 0, ctypes.byref(x), ctypes.byref(y), ctypes.byref(child)
            ):
                continue
            places.append((x.value, y.value, attributes.width, attributes.height))
        return places

    def press_keys(self, *names):
        """Presses the keys in turn and lets them go in the reverse order, as one chord."""
        codes = [self.x.XKeysymToKeycode(self.display, self.x.XStringToKeysym(n.encode())) for n in names]
        for code in codes:
            self.xtst.XTestFakeKeyEvent(self.display, code, 1, 0)
        for code in reversed(codes):
            self.xtst.XTestFakeKeyEvent(self.display, code, 0, 0)
        self.x.XFlush(self.display)


def until(what, seconds, probe):
    """The monotonic time at which probe() first held, looked at every LOOK seconds."""
    deadline = time.monotonic() + seconds
    while True:
        if probe():
            return time.monotonic()
        if time.monotonic() >= deadline:
            raise ui.Failure(f"waited {seconds} s for {what}")
        time.sleep(LOOK)


def main_page_drawn(program, started):
    """Milliseconds from the program's start until its report says the main window's page drew."""
    path = program.state_path

    def drawn():
        if not os.path.exists(path):
            return False
        open(path, "w").close()
        os.kill(program.pid, signal.SIGUSR2)
        # The program writes its own records at once, between two turns of its loop.
        end = time.monotonic() + 5
        while time.monotonic() < end:
            with open(path, encoding="utf-8", errors="replace") as f:
                for line in f.read(1 << 20).splitlines():
                    try:
                        record = json.loads(line)
                    except ValueError:
                        continue
                    if record.get("window") == "main" and "uri" in record:
                        return record.get("pageDrawn") is True
            time.sleep(LOOK)
        return False

    return (until("the main window's page to draw", journey.APPEAR, drawn) - started) * 1000


def pad_usable(cover):
    """The primary cover's PIN pad takes a digit: its title shows and its keys are enabled."""
    root = cover._root_or_none()
    if root is None or not ui.shows_text(root, "Enter your PIN"):
        return False
    key = ui.find(root, ui.BUTTON_ROLES, "1")
    return key is not None and ui.enabled(key) and ui.showing(key)


def primary_cover(program):
    records = lockrun.reported_windows(program)
    for label, record in records.items():
        if lockrun.COVER_LABEL.fullmatch(label or "") and lockrun.page_query(record["uri"]).get("primary") == "1":
            return lockrun.CoverWindow(program, label, record["uri"])
    return None


def unlock(program):
    """The PIN on the primary cover, and every cover gone: the round is over."""
    covers = lockrun.wait_covers(program, MONITORS)
    lockrun.enter_pin(covers.primary)
    ui.wait_until("the covers to go", journey.DERIVE, lambda: lockrun.no_covers(program))


def summary(name, figures, goal):
    ordered = sorted(figures)
    p95 = ordered[max(0, math.ceil(0.95 * len(ordered)) - 1)]
    return (
        f"{name}, {len(figures)} rounds: median {statistics.median(ordered):.0f} ms, 95th percentile "
        f"{p95:.0f} ms, max {ordered[-1]:.0f} ms (goal: {goal})"
    )


def lock_rounds(program, display, rounds):
    covered, pads = [], []
    for round_ in range(rounds):
        lockrun.check(lockrun.no_covers(program), "covers are left from the round before")
        started = time.monotonic()
        display.press_keys("Control_L", "Alt_L", "l")
        shown = until(
            "a viewable window of the program over each monitor",
            journey.APPEAR,
            lambda: all(m in display.viewable_places(program.pid) for m in MONITORS),
        )
        covered.append((shown - started) * 1000)
        log(f"round {round_ + 1}: covers viewable after {covered[-1]:.0f} ms")
        cover = None

        def usable():
            nonlocal cover
            cover = cover or primary_cover(program)
            try:
                return cover is not None and pad_usable(cover)
            except ui.NoAnswer:
                return False

        pads.append((until("the primary cover's PIN pad", journey.APPEAR, usable) - started) * 1000)
        log(f"round {round_ + 1}: PIN pad usable after {pads[-1]:.0f} ms")
        unlock(program)
    return covered, pads


def sleep_rounds(program, buses, rounds):
    figures = []
    for round_ in range(rounds):
        ui.wait_until("the program's delay of sleep", journey.STEP, buses.sleep_delays)
        started = time.monotonic()
        buses.prepare_for_sleep(True)
        let_go = until("the delay of sleep to be let go", journey.STEP, lambda: not buses.sleep_delays())
        figures.append((let_go - started) * 1000)
        log(f"round {round_ + 1}: delay let go after {figures[-1]:.0f} ms")
        buses.prepare_for_sleep(False)
        unlock(program)
    return figures


def main(argv):
    if len(argv) != 4:
        print(__doc__, file=sys.stderr)
        return 2
    executable, work, rounds = argv[1], argv[2], int(argv[3])
    program = journey.Program(executable, os.path.join(work, "program.log"), os.path.join(work, "state.jsonl"))
    window = lockrun.PageWindow(program)
    buses = desktop_buses.Buses(work)
    # Stopped from outside: the stand-ins and their bus end with the run all the same.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))
    display = XDisplay()
    lines = []
    try:
        buses.start()
        lockrun.park_pointer()
        started = time.monotonic()
        program.start()
        lines.append(f"start → main window's page drawn: {main_page_drawn(program, started):.0f} ms")
        log(lines[-1])
        lockrun.set_up(window)
        covered, pads = lock_rounds(program, display, rounds)
        lines.append(summary("Ctrl+Alt+L → a cover viewable over each of 2 monitors", covered, "95th percentile ≤ 200 ms"))
        lines.append(summary("Ctrl+Alt+L → the primary cover's PIN pad usable", pads, "≤ 1500 ms"))
        if buses.sleep_delays():
            lines.append(summary("PrepareForSleep(true) → delay of sleep let go", sleep_rounds(program, buses, rounds),
                                 "≤ 500 ms"))
        else:
            lines.append("PrepareForSleep(true): the program holds no delay of sleep; not measured")
    except (ui.Failure, desktop_buses.Failure, dbus.exceptions.DBusException, OSError, subprocess.SubprocessError) as failure:
        log(f"could not measure: {failure}")
        with open(program.log_path, errors="replace") as f:
            print(f.read()[-8000:], flush=True)
        return 1
    finally:
        program.kill()
        buses.stop()
    print("\n".join(f"lock_screen: {line}" for line in lines), flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
