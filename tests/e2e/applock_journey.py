"""App lock and the lock screen in the real program on two monitors, driven through its
accessibility tree.

  applock_journey.py PROGRAM WORK

A user sets Kelvaris up with a PIN and protects a program that runs on the second monitor (a copy
of xmessage, outside Kelvaris's folder): the program stops and a lock window covers that monitor
until the PIN is entered there. Then the lock screen: Ctrl+Alt+L covers both monitors (one cover
each, one primary page) and stops the program, and the PIN on the primary cover lets everything
go; the tray's "Lock now" covers them again, and the covers follow the monitors when the first is
turned off, and stay when closed or minimised; sleep ends the session and lets go of the delay of
sleep, and the wake covers the monitors; the desktop session's Lock and the screen saver end the
session; the side bar's Pause ends at Ctrl+Alt+L. "Close" on a program's lock window ends it; a
Kelvaris killed while it holds a program stopped lets it run at its next start (at login, which
covers the monitors at once); the tray's Pause and Quit each ask for the PIN in a lock window of
their own, and quitting leaves no program stopped.

Runs inside what applock_journey.sh makes: a D-Bus session with an unlocked keyring, two monitors
of 1024×768 (the second at x = 1024) with a window manager, the XDG folders and the test camera's
videos; it starts the stand-ins of logind and the screen saver itself (desktop_buses.py). Exit
status 0 when every check passed; on a failure the screen, the monitors, the windows, the page's
state, the accessibility tree, the protected program's process states, the stand-ins' calls and
the program's output are kept in APPLOCK_FAILURES/applock.
"""
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import time
import urllib.parse

import dbus
from gi.repository import GLib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import atspi_window as ui  # noqa: E402
import desktop_buses  # noqa: E402
import desktop_probe  # noqa: E402
import journey  # noqa: E402
from journey import APPEAR, DERIVE, STEP, check  # noqa: E402

PIN = "582604"
# The monitors as x, y, width, height (two_monitors.sh makes them), and their outputs.
FIRST = (0, 0, 1024, 768)
SECOND = (1024, 0, 1024, 768)
FIRST_OUTPUT = "DUMMY0"
SECOND_OUTPUT = "DUMMY1"
# A protected program's stop: the watcher looks a few times a second, but on a loaded machine a
# sanitised build's look at every process can take long.
STOP = 120
# The lock windows' headers: the protected program's, the tray's Pause and Quit.
APP_HEADER = "xmessage is locked"
PAUSE_HEADER = "Verify to pause Kelvaris for 15 minutes"
QUIT_HEADER = "Verify to quit Kelvaris"

STARTED = time.monotonic()


def log(message):
    print(f"applock_journey: [{time.monotonic() - STARTED:5.0f} s] {message}", flush=True)


# ---- the protected program and the processes it runs as ----


def process_state(pid):
    """The state letter of /proc/PID/stat ("T" when stopped), or None when no such process runs."""
    try:
        with open(f"/proc/{pid}/stat", encoding="ascii", errors="replace") as f:
            line = f.read(4096)
    except OSError:
        return None
    return line[line.rindex(")") + 2 :].split()[0]


def context_switches(pid):
    """How often the process was switched off the processor so far: a stopped process adds none,
    and one that was let run and stopped again adds at least one."""
    total = 0
    try:
        with open(f"/proc/{pid}/status", encoding="ascii", errors="replace") as f:
            for line in f.read(16384).splitlines():
                if line.startswith(("voluntary_ctxt_switches:", "nonvoluntary_ctxt_switches:")):
                    total += int(line.split(":")[1])
    except OSError:
        return None
    return total


class Protected:
    """The program the user protects: a copy of xmessage in a folder of the test's own, so that
    neither Kelvaris's folder nor a system folder holds it. Each start shows a small window on the
    second monitor, told apart from the others' by its instance name (xmessage sets no pid on its
    window)."""

    def __init__(self, work):
        folder = os.path.join(work, "apps")
        os.makedirs(folder, exist_ok=True)
        self.path = os.path.join(folder, "xmessage")
        shutil.copy2(shutil.which("xmessage"), self.path)
        self.log_path = os.path.join(work, "xmessage.log")
        self.runs = []

    def start(self):
        instance = f"protected-{len(self.runs) + 1}"
        with open(self.log_path, "a") as out:
            run = subprocess.Popen(
                [self.path, "-name", instance, "-geometry", "+1300+200", "A program Kelvaris protects"],
                stdout=out,
                stderr=subprocess.STDOUT,
                stdin=subprocess.DEVNULL,
            )
        run.instance = instance
        self.runs.append(run)
        log(f"started {self.path} as {instance}, pid {run.pid}")
        return run

    def window(self, run):
        """The visible window of a run as (id, x, y, width, height), or None."""
        found = subprocess.run(
            ["xdotool", "search", "--all", "--onlyvisible", "--classname", f"^{run.instance}$"],
            capture_output=True,
            text=True,
        ).stdout.split()
        return geometry(found[0]) if found else None

    def end_all(self):
        for run in self.runs:
            if run.poll() is None:
                run.kill()
                run.wait()

    def states(self):
        return "\n".join(
            f"{run.instance} pid {run.pid}: state {process_state(run.pid) or '(gone)'}, "
            f"exit {run.poll()}, {context_switches(run.pid)} context switches"
            for run in self.runs
        )


def suspended_pids():
    """The pids in the program's record of the processes it holds suspended ("suspended.json" in
    its local data folder); [] when there is none."""
    path = os.path.join(os.environ["XDG_STATE_HOME"], journey.APP_ID, "suspended.json")
    try:
        with open(path, encoding="utf-8") as f:
            return [record["pid"] for record in json.loads(f.read(1 << 20))]
    except FileNotFoundError:
        return []


def stopped(run):
    return process_state(run.pid) == "T"


def running(run):
    """Runs and is not stopped (a process that ended is a zombie until it is reaped)."""
    return run.poll() is None and process_state(run.pid) not in (None, "T", "Z")


# ---- the program's windows ----


def x_windows(pid):
    """The visible X windows of process `pid`, each as (id, x, y, width, height) on the screen."""
    found = subprocess.run(
        ["xdotool", "search", "--all", "--onlyvisible", "--pid", str(pid), "--name", ""],
        capture_output=True,
        text=True,
    ).stdout.split()
    return [place for place in map(geometry, found) if place]


def geometry(window):
    """(id, x, y, width, height) of an X window, its position on the screen; None once it is gone."""
    shell = subprocess.run(
        ["xdotool", "getwindowgeometry", "--shell", window], capture_output=True, text=True
    ).stdout
    values = dict(line.split("=", 1) for line in shell.splitlines() if "=" in line)
    try:
        return (window, int(values["X"]), int(values["Y"]), int(values["WIDTH"]), int(values["HEIGHT"]))
    except (KeyError, ValueError):
        return None


def on_monitor(rect, monitor):
    x, y, width, height = rect
    mx, my, mw, mh = monitor
    return mx <= x and x + width <= mx + mw and my <= y and y + height <= my + mh


class PageWindow(journey.Window):
    """A window of the program told apart by the page it shows, since every one is titled
    "Kelvaris": the main window's page has no view; a lock window's page is the app-lock view (the
    primary window of its challenge), and its header says `header`."""

    def __init__(self, program, header=None):
        super().__init__(program)
        self.header = header

    def _root_or_none(self):
        for frame in self.program.app.windows():
            if ui.role(frame) in ("invalid", "defunct"):
                continue
            uri = ui.document_uri(frame)
            if uri is None:
                continue
            query = urllib.parse.parse_qs(urllib.parse.urlsplit(uri).query)
            if self.header is None:
                if "view" not in query:
                    return frame
            elif query.get("view") == ["applock"] and query.get("primary") != ["0"]:
                if ui.shows_text(frame, self.header):
                    return frame
        return None

    def root(self):
        frame = self._root_or_none()
        if frame is None:
            raise ui.Failure(f"the window {self.header or 'main'} is not there")
        return frame


class LockWindow:
    """A lock window found on the screen: the window, the address of its page and where it lies."""

    def __init__(self, window, uri, place):
        self.window = window
        self.uri = uri
        self.place = place


def wait_lock_window(program, header, label, monitor, seconds=APPEAR):
    """The lock window whose header says `header`, once it covers `monitor` exactly (it may show
    elsewhere first), both as the accessibility tree and as the X server see it; and the program
    calls it `label` (the test build's report of its windows)."""
    window = PageWindow(program, header)
    seen = []

    def probe():
        frame = window._root_or_none()
        place = frame and ui.extents(frame)
        seen[:] = [place]
        if place != monitor or not any(tuple(w[1:]) == monitor for w in x_windows(program.pid)):
            return None
        return LockWindow(window, ui.document_uri(frame), place)

    try:
        lock = ui.wait_until(f"a lock window saying {header!r} covering {monitor}", seconds, probe)
    except ui.Failure as failure:
        raise ui.Failure(f"{failure}; the lock window was at {seen or 'none'}, the program's windows at "
                         f"{x_windows(program.pid)}") from None
    labels = window_labels(program, lock.uri)
    check(labels == [label], f"the window showing {lock.uri} is called {labels}, not {label}")
    return lock


def window_labels(program, uri):
    """The labels of the program's windows that show the page at `uri`, as the test build reports
    its windows on SIGUSR2. Only the program's own records are read, which it writes at once (the
    pages' records come when they answer)."""
    path = program.state_path
    check(os.path.exists(path), "this build has no test hooks to report its windows")
    # Emptied (the program appends to it), so that only this report is read.
    open(path, "w").close()
    os.kill(program.pid, signal.SIGUSR2)

    def read():
        labels = []
        with open(path, encoding="utf-8", errors="replace") as f:
            for line in f.read(4 << 20).splitlines():
                try:
                    record = json.loads(line)
                except ValueError:
                    continue  # being written
                if record.get("uri") == uri:
                    labels.append(record.get("window"))
        return labels

    return ui.wait_until(f"the program to report the window showing {uri}", STEP, read)


def wait_lock_window_gone(program, lock, seconds=STEP):
    ui.wait_until(
        f"the lock window saying {lock.window.header!r} to go",
        seconds,
        lambda: lock.window._root_or_none() is None
        and not any(tuple(w[1:]) == lock.place for w in x_windows(program.pid)),
    )


# ---- the journey ----


def park_pointer():
    """The pointer on the first monitor: a lock window that went under the pointer rather than to
    its program's monitor would show on the wrong one."""
    ui.xdotool("mousemove", str(FIRST[0] + FIRST[2] // 2), str(FIRST[1] + FIRST[3] // 2))


def set_up(window):
    log("set-up: a PIN, the face later, the recovery key taken as saved")
    window.see("Unlock your laptop", APPEAR)
    window.press("Get started")
    journey.setup_to_recovery(window, PIN)
    window.see("Save your recovery key", DERIVE)
    window.tick("I’ve saved my recovery key")
    window.press("Continue")
    journey.finish_setup(window)


def start_on_second_monitor(protected):
    run = protected.start()
    place = ui.wait_until(f"the window of {run.instance} on the screen", APPEAR, lambda: protected.window(run))
    check(on_monitor(place[1:], SECOND), f"{run.instance}'s window is at {place[1:]}, not on the second monitor")
    log(f"{run.instance}'s window is at {place[1:]}, on the second monitor")
    return run


def protect(window, computer, protected):
    log("step 2: Apps, “Add an app”, the copy of xmessage under “Running now”")
    real = os.path.realpath(protected.path)
    # The navigation's buttons carry their shortcut in their names.
    window.press("Apps Ctrl+4")
    window.see("No apps are locked yet", APPEAR)
    window.press("Add an app")
    picker = window.dialog("Add an app")
    # The group's heading, in capitals on the screen (and in the tree, as the web engine gives it).
    ui.wait_until(
        "the picker's group “Running now”",
        STEP,
        lambda: any(
            ui.role(n) == "heading" and ui.name(n).casefold() == "running now" for n in ui.walk(picker())
        ),
    )
    # Its entry holds the program's name and path.
    window.press(real, scope=picker, exact=False)

    def rule():
        apps = journey.json_file(computer, "settings.json").get("apps") or []
        return next((r for r in apps if r.get("path") == real and r.get("enabled") is not False), None)

    found = ui.wait_until(f"settings.json to hold an enabled rule for {real}", STEP, rule)
    check(re.fullmatch(r"app-[0-9a-f]{16}", found.get("id", "")), f"the rule's id is {found.get('id')!r}")
    log(f"the rule {found['id']} protects {real}")
    return found["id"]


def stopped_and_covered(program, run, key):
    ui.wait_until(f"{run.instance} (pid {run.pid}) to be stopped", STOP, lambda: stopped(run))
    log(f"{run.instance} is stopped")
    lock = wait_lock_window(program, APP_HEADER, f"applock-{key}", SECOND)
    log(f"its lock window applock-{key} covers the second monitor")
    return lock


def enter_pin(window, pin=PIN):
    """The PIN on a lock screen's pad, key by key as a user clicks it, then "Unlock". A lock
    screen that offers the face first (the camera shows none) goes to the pad by "Use PIN"."""

    def pad():
        if window.sees("Enter your PIN"):
            return True
        other_way = window.find_control(ui.BUTTON_ROLES, "Use PIN")
        if other_way is not None and ui.enabled(other_way):
            ui.press(other_way)
        return False

    ui.wait_until("the PIN pad", APPEAR, pad)
    for digit in pin:
        window.press(digit)
    window.press("Unlock")


def press_closing(window, label):
    """Presses a button that closes its own window: the window's page may go before it answers
    the press, which is no failure."""
    button = window.control(ui.BUTTON_ROLES, label)
    try:
        ui.press(button)
    except GLib.Error as error:
        if "disconnected" not in (error.message or ""):
            raise


def unlock_in(program, lock):
    """The PIN entered in a lock window, and the window gone."""
    enter_pin(lock.window)
    wait_lock_window_gone(program, lock, DERIVE)


def main_window_locked(window):
    window.see("Kelvaris is locked", APPEAR)


def main_x_window(pid):
    """The X window of the program's main window: the one of its windows that the taskbar lists
    (the lock windows keep out of it)."""
    found = subprocess.run(
        ["xdotool", "search", "--all", "--onlyvisible", "--pid", str(pid), "--name", "^Kelvaris$"],
        capture_output=True,
        text=True,
    ).stdout.split()
    for window in found:
        state = subprocess.run(["xprop", "-id", window, "_NET_WM_STATE"], capture_output=True, text=True).stdout
        if "_NET_WM_STATE_SKIP_TASKBAR" not in state:
            return window
    return None


def activate_main(program):
    """Gives the main window the input focus, as a click on it would: the main window takes a PIN
    only while it is in front of the user."""

    def activated():
        window = main_x_window(program.pid)
        if window is None:
            return None
        subprocess.run(["xdotool", "windowactivate", window], capture_output=True)
        active = subprocess.run(["xdotool", "getactivewindow"], capture_output=True, text=True).stdout.strip()
        return window if active == window else None

    ui.wait_until("the main window to have the input focus", STEP, activated)


def unlock_main(program, window, pin=PIN):
    activate_main(program)
    enter_pin(window, pin)
    window.see("Kelvaris asks for", DERIVE)


def tray_choose(program, label):
    ui.wait_until(f"the tray's item {label!r} to be chosen", STEP, lambda: desktop_probe.choose(program.pid, label) == 0)


def tray_status(program):
    found = desktop_probe.find_item(program.pid)
    if not found:
        return None
    bus, name, properties = found
    _, items = desktop_probe.read_menu(bus, name, properties["Menu"])
    return items[0]["label"] if items else None


# ---- the lock screen's covers ----

COVER_LABEL = re.compile(r"cover-(\d+)-(\d+)")
# The login manager's and the screen saver's signals reach the program through its own thread and
# then its main loop; a loaded machine may take long.
SIGNAL = STEP


def reported_windows(program):
    """The program's own record of each of its windows, by label: the page's address, whether the
    window is mapped and whether its page drew, as the test build reports them on SIGUSR2 (it
    writes them at once, in the order of their labels)."""
    path = program.state_path
    # Made early in each start, by a build with the test hooks only.
    ui.wait_until("the program's report of its windows (a build with the test hooks)", APPEAR,
                  lambda: os.path.exists(path))
    open(path, "w").close()
    os.kill(program.pid, signal.SIGUSR2)

    def read():
        records = {}
        with open(path, encoding="utf-8", errors="replace") as f:
            for line in f.read(4 << 20).splitlines():
                try:
                    record = json.loads(line)
                except ValueError:
                    continue  # being written
                if "uri" in record:
                    records[record.get("window")] = record
        # "main" comes after every "applock-" and "cover-": once it is there, they are.
        return records if "main" in records else None

    return ui.wait_until("the program to report its windows", STEP, read)


def page_query(uri):
    return {key: values[0] for key, values in urllib.parse.parse_qs(urllib.parse.urlsplit(uri).query).items()}


class CoverWindow(journey.Window):
    """The cover whose page is at `uri`, as a user sees it."""

    def __init__(self, program, label, uri):
        super().__init__(program)
        self.label = label
        self.uri = uri

    def _root_or_none(self):
        for frame in self.program.app.windows():
            if ui.role(frame) not in ("invalid", "defunct") and ui.document_uri(frame) == self.uri:
                return frame
        return None

    def root(self):
        frame = self._root_or_none()
        if frame is None:
            raise ui.Failure(f"the cover {self.label} is not there")
        return frame


class Covers:
    """One generation of covers: the labels by monitor index, where each lies, and the primary
    one's window."""

    def __init__(self, generation, labels, places, primary):
        self.generation = generation
        self.labels = labels
        self.places = places
        self.primary = primary

    def __str__(self):
        return ", ".join(self.labels)


def wait_covers(program, monitors, primary=FIRST, seconds=APPEAR):
    """Waits until one generation of covers lies over `monitors`, one each: the program reports
    them mapped, the X server has a viewable window of the program over each monitor, and each
    cover's page lies on a monitor of its own; exactly one page is the primary one (primary=1), the
    one over `primary`. The covers' indexes follow the shell's order of the monitors, which after a
    change of monitors need not be the X server's: the place of each is in `Covers.places`."""
    seen = {}

    def probe():
        records = reported_windows(program)
        found = {label: record for label, record in records.items() if COVER_LABEL.fullmatch(label or "")}
        seen["reported"] = {label: (record.get("mapped"), page_query(record["uri"]).get("primary"))
                            for label, record in found.items()}
        places = [tuple(w[1:]) for w in x_windows(program.pid)]
        seen["viewable"] = places
        generations = {COVER_LABEL.fullmatch(label).group(1) for label in found}
        indexes = sorted(int(COVER_LABEL.fullmatch(label).group(2)) for label in found)
        if len(generations) != 1 or indexes != list(range(len(monitors))):
            return None
        if not all(record.get("mapped") for record in found.values()):
            return None
        if not all(monitor in places for monitor in monitors):
            return None
        on = {}
        for label, record in found.items():
            frame = CoverWindow(program, label, record["uri"])._root_or_none()
            on[label] = frame and ui.extents(frame)
        seen["pages"] = on
        if sorted(on.values(), key=str) != sorted(monitors, key=str):
            return None
        primaries = [label for label, record in found.items() if page_query(record["uri"]).get("primary") == "1"]
        check(len(primaries) == 1, f"the covers' pages with primary=1 are {primaries}, not exactly one: {seen}")
        check(on[primaries[0]] == primary, f"the primary cover {primaries[0]} is not over {primary}: {seen}")
        labels = sorted(found, key=lambda label: int(COVER_LABEL.fullmatch(label).group(2)))
        return Covers(generations.pop(), labels, on, CoverWindow(program, primaries[0], found[primaries[0]]["uri"]))

    try:
        return ui.wait_until(f"covers over {len(monitors)} monitors {monitors}", seconds, probe)
    except ui.Failure as failure:
        raise ui.Failure(f"{failure}; seen: {seen}") from None


def no_covers(program):
    return not any(COVER_LABEL.fullmatch(label or "") for label in reported_windows(program))


def unlock_covers(program, covers, window):
    """The PIN on the primary cover: every cover goes. The covers unlock the computer, not the
    program: the main window asks for its own check, and its PIN brings Home back."""
    enter_pin(covers.primary)
    ui.wait_until(f"the covers {covers} to go", DERIVE, lambda: no_covers(program))
    session_locked_in_main(window)
    unlock_main(program, window)
    log(f"the PIN on {covers.primary.label}: the covers {covers} went; the main window's PIN shows Home")


def x_window_over(pid, monitor):
    found = [w for w in x_windows(pid) if tuple(w[1:]) == monitor]
    return found[0][0] if found else None


def monitors_listed():
    return subprocess.run(["xrandr", "--listmonitors"], capture_output=True, text=True).stdout


def xrandr(*arguments):
    done = subprocess.run(["xrandr", *arguments], capture_output=True, text=True)
    check(done.returncode == 0, f"xrandr {' '.join(arguments)} failed: {done.stderr.strip()}")


def wait_monitors(count):
    """The monitors as the X server reports them, once it reports `count`: (x, y, width, height)
    in its order."""

    def listed():
        said = monitors_listed()
        found = [
            tuple(int(n) for n in (m[2], m[3], m[0], m[1]))
            for m in re.findall(r"^ *\d+: \S+ (\d+)/\d+x(\d+)/\d+\+(\d+)\+(\d+) ", said, re.MULTILINE)
        ]
        return found if re.search(rf"^Monitors: {count}$", said, re.MULTILINE) and len(found) == count else None

    return ui.wait_until(f"the X server to report {count} monitors", STEP, listed)


def net_state(window):
    return subprocess.run(["xprop", "-id", window, "_NET_WM_STATE"], capture_output=True, text=True).stdout


def window_manager_caught_up(marker):
    """Waits until the window manager has handled every request made so far: it handles them in
    order, and a state asked for on `marker` (a window without the focus, where it is shown) last
    shows once it has."""
    subprocess.run(["wmctrl", "-i", "-r", marker, "-b", "add,demands_attention"], capture_output=True)
    ui.wait_until("the window manager to handle the requests", STEP, lambda: "DEMANDS_ATTENTION" in net_state(marker))
    subprocess.run(["wmctrl", "-i", "-r", marker, "-b", "remove,demands_attention"], capture_output=True)


def session_locked_in_main(window):
    """The main window says the session ended."""
    main_window_locked(window)


def lock_screen_steps(program, window, buses, protected, first):
    log("lock 1: Ctrl+Alt+L covers both monitors and stops the protected program")
    ui.xdotool("key", "--clearmodifiers", "ctrl+alt+l")
    covers = wait_covers(program, [FIRST, SECOND])
    check(
        covers.places == {"cover-1-0": FIRST, "cover-1-1": SECOND},
        f"the first lock's covers are not cover-1-0 over the first monitor and cover-1-1 over the second: {covers.places}",
    )
    log(f"the covers {covers} lie over both monitors; {covers.primary.label} is the primary one")
    ui.wait_until(f"{first.instance} (pid {first.pid}) to be stopped", STOP, lambda: stopped(first))
    log(f"{first.instance} is stopped")

    log("lock 2: the PIN on the primary cover; the program runs and the main window shows Home")
    unlock_covers(program, covers, window)
    ui.wait_until(f"{first.instance} to run again", STEP, lambda: running(first))

    log("lock 3: the tray's “Lock now”, then the second monitor made primary and the first turned off")
    tray_choose(program, "Lock now")
    covers = wait_covers(program, [FIRST, SECOND])
    log(f"the covers {covers} lie over both monitors")
    # The protected program's window, which never has the focus while the covers are up.
    marker = hex(int(ui.wait_until(f"the window of {first.instance}", STEP, lambda: protected.window(first))[0]))
    xrandr("--output", SECOND_OUTPUT, "--primary")
    xrandr("--output", FIRST_OUTPUT, "--off")
    # The X server moves the output left to the screen's corner.
    left = wait_monitors(1)[0]
    covers = wait_covers(program, [left], left)
    log(f"one cover, {covers}, lies over the monitor left, at {left}")
    cover = hex(int(x_window_over(program.pid, left)))
    subprocess.run(["wmctrl", "-i", "-c", cover], capture_output=True)
    ui.xdotool("windowminimize", cover)
    window_manager_caught_up(marker)
    ui.wait_until(
        f"the cover {covers} to be shown again after the close request and the minimising",
        STEP,
        lambda: hex(int(x_window_over(program.pid, left) or 0)) == cover
        and "_NET_WM_STATE_HIDDEN" not in net_state(cover),
    )
    check(reported_windows(program).get(covers.labels[0]), f"the cover {covers} went on a close request")
    log(f"closing and minimising {covers} were undone")
    xrandr("--output", FIRST_OUTPUT, "--mode", "1024x768", "--pos", "0x0", "--primary")
    xrandr("--output", SECOND_OUTPUT, "--mode", "1024x768", "--right-of", FIRST_OUTPUT)
    check(wait_monitors(2) == [FIRST, SECOND], f"the monitors are not as before: {monitors_listed()}")
    covers = wait_covers(program, [FIRST, SECOND])
    log(f"both monitors again: the covers {covers}")
    unlock_covers(program, covers, window)

    log("lock 4: the system prepares for sleep: the session ends and the sleep delay is let go")
    delays = ui.wait_until("the program's delay of sleep", SIGNAL, lambda: buses.sleep_delays())
    check(len(delays) == 1, f"logind holds {len(delays)} delays of sleep, not one: {delays}")
    buses.prepare_for_sleep(True)
    session_locked_in_main(window)
    ui.wait_until("the delay of sleep to be let go", SIGNAL, lambda: not buses.sleep_delays())
    log("the session ended and the delay was let go")
    buses.prepare_for_sleep(False)
    covers = wait_covers(program, [FIRST, SECOND])
    log(f"after the sleep the covers {covers} lie over both monitors")
    delays = ui.wait_until("a new delay of sleep", SIGNAL, lambda: buses.sleep_delays())
    check(len(delays) == 1, f"logind holds {len(delays)} delays of sleep after the wake, not one: {delays}")
    unlock_covers(program, covers, window)

    log("lock 5: the desktop session's Lock ends the session, and so does the screen saver")
    buses.session_signal("Lock")
    session_locked_in_main(window)
    buses.session_signal("Unlock")
    covers = wait_covers(program, [FIRST, SECOND])
    log(f"the session's Lock ended it; its Unlock brought the covers {covers}")
    unlock_covers(program, covers, window)
    buses.screensaver_active(True)
    session_locked_in_main(window)
    buses.screensaver_active(False)
    covers = wait_covers(program, [FIRST, SECOND])
    log(f"the screen saver's ActiveChanged(true) ended the session; (false) brought the covers {covers}")
    unlock_covers(program, covers, window)


def pause_then_lock(program, window):
    log("lock 7: the side bar's Pause, then Ctrl+Alt+L ends the pause and locks")
    window.press("Pause")
    toast = []

    def toasted():
        # The page's own report of its text: the toast that names the pause's end stays for
        # seconds only, which a walk of the accessibility tree on a loaded machine may outlast.
        toast.extend(re.findall(r"Protection paused until \d{1,2}:\d\d(?: [AP]M)?", main_page_text(program)))
        return toast

    ui.wait_until("the toast “Protection paused until …”", STEP, toasted)
    log(f"the main window said {toast[0]!r}")
    window.see("Protection is paused")
    ui.xdotool("key", "--clearmodifiers", "ctrl+alt+l")
    covers = wait_covers(program, [FIRST, SECOND])
    ui.wait_until("the tray to say it protects again", STEP, lambda: (tray_status(program) or "").startswith("Protected"))
    log(f"the pause ended and the covers {covers} lie over both monitors")
    unlock_covers(program, covers, window)


def main_page_text(program):
    """The text of the main window's page as the page reports it."""
    records, _ = program.page_states()
    for record in records:
        if record.get("window") == "main" and isinstance(record.get("page"), dict):
            return record["page"].get("text") or ""
    return ""


def journey_steps(program, window, computer, protected, buses):
    first = start_on_second_monitor(protected)
    key = protect(window, computer, protected)

    log("step 3: the program stops and a lock window covers its monitor")
    lock = stopped_and_covered(program, first, key)

    log("step 4: the PIN in the lock window lets it run")
    unlock_in(program, lock)
    ui.wait_until(f"{first.instance} to run again", STEP, lambda: running(first))

    log("step 5: the lock screen covers every monitor")
    lock_screen_steps(program, window, buses, protected, first)
    # Ended by its user: at the next unlock it is not running, so it is not let run for the session.
    first.kill()
    first.wait()
    pause_then_lock(program, window)

    log("step 6: a new start of it stops and shows its lock window; “Close xmessage” there ends it")
    # The pointer on its monitor, should its lock window come before its own window.
    ui.xdotool("mousemove", str(SECOND[0] + SECOND[2] // 2), str(SECOND[1] + SECOND[3] // 2))
    closing = protected.start()
    lock = stopped_and_covered(program, closing, key)
    park_pointer()
    press_closing(lock.window, "Close xmessage")
    ui.wait_until(f"{closing.instance} (pid {closing.pid}) to end", STEP, lambda: closing.poll() is not None)
    wait_lock_window_gone(program, lock)

    log("step 7: the tray's Pause behind the PIN, then “Resume protection”")
    tray_choose(program, "Pause for 15 minutes")
    lock = wait_lock_window(program, PAUSE_HEADER, "applock-pause", FIRST)
    log("the lock window applock-pause covers the first monitor, where the pointer is")
    unlock_in(program, lock)
    said = ui.wait_until(
        "the tray to say it is paused", STEP, lambda: re.fullmatch(r"Paused · \d+ min left", tray_status(program) or "")
    )
    log(f"the tray says {said.group(0)!r}")
    window.see("Protection is paused", APPEAR)
    status_button = window.control(ui.BUTTON_ROLES, "Paused Back on at ", exact=False)
    log(f"the side bar says {ui.name(status_button)!r}")
    # While paused, a protected program runs (its window shows, so that its lock window later
    # finds its monitor); resuming stops it.
    second = start_on_second_monitor(protected)
    check(running(second), f"{second.instance} does not run during the pause: {process_state(second.pid)}")
    tray_choose(program, "Resume protection")
    ui.wait_until("the tray to say it protects again", STEP, lambda: tray_status(program) == "Protected · 1 app locked")
    log("protection resumed")
    stopped_and_covered(program, second, key)

    log("step 8: Kelvaris killed while it holds a program stopped; its next start lets it run")
    switches = context_switches(second.pid)
    check(second.pid in suspended_pids(), f"suspended.json does not list {second.pid}: {suspended_pids()}")
    log(f"{second.instance} is stopped and recorded in suspended.json")
    status = program.stop(signal.SIGKILL)
    check(status == -signal.SIGKILL, f"the program ended with {status} on SIGKILL")
    check(stopped(second), f"{second.instance} is not stopped after the kill: {process_state(second.pid)}")
    # Started as at login; "Lock when Kelvaris starts" is on from setup.
    program.start("--autostart")
    covers = wait_covers(program, [FIRST, SECOND])
    log(f"lock 8: the start at login covers both monitors at once: {covers}")
    # Let run at the start. As it is still protected, the new run stops it again, perhaps at once,
    # but it ran in between (and so was switched onto the processor).
    ui.wait_until(
        f"{second.instance} to be let run by the next start",
        APPEAR,
        lambda: running(second) or (context_switches(second.pid) or 0) > switches,
    )
    log(f"{second.instance} ran again after the start ({process_state(second.pid)} now)")
    # Under the covers, which let everything go at once: no lock window of its own.
    ui.wait_until(f"{second.instance} (pid {second.pid}) to be stopped", STOP, lambda: stopped(second))
    log(f"{second.instance} is stopped under the covers")

    log("step 9: the tray's Quit behind the PIN while a program is stopped and the covers wait; none is left "
        "stopped")
    tray_choose(program, "Quit Kelvaris…")
    lock = wait_lock_window(program, QUIT_HEADER, "applock-quit", FIRST)
    log("the lock window applock-quit covers the first monitor, where the pointer is")
    unlock_in(program, lock)
    try:
        status = program.process.wait(timeout=STEP)
    except subprocess.TimeoutExpired:
        raise ui.Failure(f"the program did not end within {STEP} s of the PIN in applock-quit") from None
    check(status == 0, f"the program ended with {status} on Quit")
    left = [run.instance for run in protected.runs if stopped(run)]
    check(not left, f"quitting left {', '.join(left)} stopped")
    check(running(second), f"{second.instance} does not run after the quit: {process_state(second.pid)}")
    check(suspended_pids() == [], f"quitting left suspended.json listing {suspended_pids()}")


def main(argv):
    if len(argv) != 3:
        print(__doc__, file=sys.stderr)
        return 2
    executable, work = argv[1], argv[2]
    if os.environ.get("APPLOCK_END"):
        ui.time_up = time.monotonic() + float(os.environ["APPLOCK_END"]) - time.time()
    program = journey.Program(executable, os.path.join(work, "program.log"), os.path.join(work, "state.jsonl"))
    window = PageWindow(program)
    protected = Protected(work)
    buses = desktop_buses.Buses(work)
    # Stopped from outside: the stand-ins and their bus end with the run all the same.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))
    # The test camera (applock_journey.sh puts its videos on GST_PLUGIN_PATH) shows the user's
    # face in the pose the pose file names, until the face is enrolled.
    camera = os.path.join(work, "camera")
    os.environ["KELVARIS_TESTCAM_VIDEO"] = os.path.join(camera, "poses.y4m")
    os.environ["KELVARIS_TESTCAM_POSE"] = os.path.join(camera, "pose")
    try:
        buses.start()
        park_pointer()
        program.start()
        set_up(window)
        journey_steps(program, window, journey.Computer(work), protected, buses)
    except (
        ui.Failure,
        desktop_buses.Failure,
        dbus.exceptions.DBusException,
        OSError,
        ValueError,
        KeyError,
        subprocess.SubprocessError,
        GLib.Error,
    ) as failure:
        keep_failure(program, window, protected, buses, work, failure)
        return 1
    finally:
        program.kill()
        protected.end_all()
        buses.stop()
    log("all checks passed")
    return 0


# ---- what a failed run keeps ----


def keep_failure(program, window, protected, buses, work, failure):
    """Keeps what the failed run shows and names the folder: the monitors, the windows and the
    protected program's processes first (the program still runs), then what the journey keeps."""
    ui.time_up = None  # the report has its own time, past the run's
    folder = os.path.join(os.environ.get("APPLOCK_FAILURES") or os.path.join(work, "failures"), "applock")
    os.makedirs(folder, exist_ok=True)
    print(f"applock_journey: FAIL: {failure}", flush=True)
    print(f"applock_journey: the screen, the monitors, the windows, the pages' state, the accessibility tree, "
          f"the protected program's processes and the program's output are in {folder}", flush=True)

    def keep(name, command, show=True):
        try:
            done = subprocess.run(command, capture_output=True, text=True, timeout=60)
            said = done.stdout + done.stderr
        except (OSError, subprocess.SubprocessError) as error:
            said = f"({' '.join(command)}: {error})"
        with open(os.path.join(folder, name), "w", encoding="utf-8") as f:
            f.write(said)
        if show:
            print(f"--- {name}\n{said}", flush=True)

    keep("monitors.txt", ["xrandr", "--listmonitors"])
    keep("windows.txt", ["wmctrl", "-lpG"])
    keep("window-tree.txt", ["xwininfo", "-root", "-tree"], show=False)
    said = buses.describe()
    with open(os.path.join(folder, "buses.txt"), "w", encoding="utf-8") as f:
        f.write(said + "\n")
    print(f"--- buses.txt\n{said}", flush=True)
    states = protected.states()
    with open(os.path.join(folder, "protected.txt"), "w", encoding="utf-8") as f:
        f.write(states + "\n")
    print(f"--- protected.txt\n{states}", flush=True)
    for name, path in (
        ("xmessage.log", protected.log_path),
        ("Xorg.log", os.environ.get("TWO_MONITORS_XORG_LOG")),
        ("mock-logind.log", os.path.join(work, "mock-logind.log")),
        ("mock-gnome_screensaver.log", os.path.join(work, "mock-gnome_screensaver.log")),
    ):
        if path and os.path.exists(path):
            shutil.copyfile(path, os.path.join(folder, name))
    journey.keep_artefacts(program, window, folder)


if __name__ == "__main__":
    sys.exit(main(sys.argv))
