"""App lock in the real program on two monitors, driven through its accessibility tree.

  applock_journey.py PROGRAM WORK

A user sets Kelvaris up with a PIN and protects a program that runs on the second monitor (a copy
of xmessage, outside Kelvaris's folder): the program stops and a lock window covers that monitor
until the PIN is entered there; Ctrl+Alt+L stops it again and locks Kelvaris's own window; "Close"
on its lock window ends it; a Kelvaris killed while it holds a program stopped lets it run at its
next start; the tray's Pause and Quit each ask for the PIN in a lock window of their own, and
quitting leaves no program stopped.

Runs inside what applock_journey.sh makes: a D-Bus session with an unlocked keyring, two monitors
of 1024×768 (the second at x = 1024) with a window manager, and the XDG folders. Exit status 0
when every check passed; on a failure the screen, the monitors, the windows, the page's state,
the accessibility tree, the protected program's process states and the program's output are kept
in APPLOCK_FAILURES/applock.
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

from gi.repository import GLib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import atspi_window as ui  # noqa: E402
import desktop_probe  # noqa: E402
import journey  # noqa: E402
from journey import APPEAR, DERIVE, STEP, check  # noqa: E402

PIN = "582604"
# The monitors as x, y, width, height (two_monitors.sh makes them).
FIRST = (0, 0, 1024, 768)
SECOND = (1024, 0, 1024, 768)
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


def enter_pin(window):
    """The PIN on a lock screen's pad, key by key as a user clicks it, then "Unlock"."""
    window.see("Enter your PIN", APPEAR)
    for digit in PIN:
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


def unlock_main(program, window):
    activate_main(program)
    enter_pin(window)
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


def journey_steps(program, window, computer, protected):
    first = start_on_second_monitor(protected)
    key = protect(window, computer, protected)

    log("step 3: the program stops and a lock window covers its monitor")
    lock = stopped_and_covered(program, first, key)

    log("step 4: the PIN in the lock window lets it run")
    unlock_in(program, lock)
    ui.wait_until(f"{first.instance} to run again", STEP, lambda: running(first))

    log("step 5: Ctrl+Alt+L stops it again and locks the main window; the PIN there shows Home")
    ui.xdotool("key", "--clearmodifiers", "ctrl+alt+l")
    lock = stopped_and_covered(program, first, key)
    main_window_locked(window)
    unlock_main(program, window)
    # Opening Kelvaris lets no protected program run.
    check(stopped(first), f"the PIN in the main window let {first.instance} run: {process_state(first.pid)}")

    log("step 6: “Close xmessage” in its lock window ends it")
    press_closing(lock.window, "Close xmessage")
    ui.wait_until(f"{first.instance} (pid {first.pid}) to end", STEP, lambda: first.poll() is not None)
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
    program.start()
    # Let run at the start. As it is still protected, the new run stops it again, perhaps at once,
    # but it ran in between (and so was switched onto the processor).
    ui.wait_until(
        f"{second.instance} to be let run by the next start",
        APPEAR,
        lambda: running(second) or (context_switches(second.pid) or 0) > switches,
    )
    log(f"{second.instance} ran again after the start ({process_state(second.pid)} now)")
    stopped_and_covered(program, second, key)

    log("step 9: the tray's Quit behind the PIN while a program is stopped; none is left stopped")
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
    try:
        park_pointer()
        program.start()
        set_up(window)
        journey_steps(program, window, journey.Computer(work), protected)
    except (ui.Failure, OSError, ValueError, KeyError, subprocess.SubprocessError, GLib.Error) as failure:
        keep_failure(program, window, protected, work, failure)
        return 1
    finally:
        program.kill()
        protected.end_all()
    log("all checks passed")
    return 0


# ---- what a failed run keeps ----


def keep_failure(program, window, protected, work, failure):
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
    states = protected.states()
    with open(os.path.join(folder, "protected.txt"), "w", encoding="utf-8") as f:
        f.write(states + "\n")
    print(f"--- protected.txt\n{states}", flush=True)
    for name, path in (("xmessage.log", protected.log_path), ("Xorg.log", os.environ.get("TWO_MONITORS_XORG_LOG"))):
        if path and os.path.exists(path):
            shutil.copyfile(path, os.path.join(folder, name))
    journey.keep_artefacts(program, window, folder)


if __name__ == "__main__":
    sys.exit(main(sys.argv))
