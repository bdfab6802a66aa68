"""A user's journeys through the real program, driven through its accessibility tree.

  journey.py first PROGRAM WORK    on the first computer: a new user sets Kelvaris up, changes
                                   settings, the PIN and the recovery key, locks files in the vault
                                   (vault_journey.py), opens them in a test editor, seals the edits
                                   back, unlocks one for good, wipes a copy a kill left and rebuilds
                                   a damaged list (vault_open_journey.py), and restores with the PIN
                                   after a reinstall
  journey.py second PROGRAM WORK   on a new computer with only the kit the first one saved:
                                   restores with it, and finds the locked files copied over from
                                   the first

Runs inside a D-Bus session with an unlocked keyring, a display and a window manager (journey.sh
makes them), with the XDG folders of one computer. WORK is shared by both computers: the first
leaves its kit and its vault key there for the second. Exit status 0 when every check passed; on a
failure, the screen, the page's state, the accessibility tree and the program's output are kept in
JOURNEY_FAILURES/first or JOURNEY_FAILURES/second.
"""
import base64
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import time

from gi.repository import GLib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import atspi_window as ui  # noqa: E402

APP_ID = "org.kelvaris.Kelvaris"
WINDOW = "Kelvaris"
# Deadlines: a page appearing or a step answering on a loaded machine, and one that derives a key
# (each PIN or recovery-key wrap is an Argon2id derivation in a sanitised build).
APPEAR = 180
STEP = 90
DERIVE = 240
# The enrolment moving on to its next stage (the first, the face models' first run, takes longest),
# however many stages it takes.
ENROL_STAGE = 600

FIRST_PIN = "482915"
CHANGED_PIN = "730264"
WRONG_PIN = "590317"
RESTORED_PIN = "615843"
NEW_COMPUTER_PIN = "274096"

MONTHS = "January|February|March|April|May|June|July|August|September|October|November|December"
KEY_SYMBOLS = "0-9A-HJKMNP-TV-Z"


STARTED = time.monotonic()


def log(message):
    print(f"journey: [{time.monotonic() - STARTED:5.0f} s] {message}", flush=True)


class Program:
    """One start of the program, its output appended to one log. A build with the test hooks
    reports what its pages show to `state_path` on SIGUSR2."""

    def __init__(self, executable, log_path, state_path):
        self.executable = executable
        self.log_path = log_path
        self.state_path = state_path
        self.process = None

    def start(self, *arguments):
        if os.path.exists(self.state_path):
            os.remove(self.state_path)
        with open(self.log_path, "a") as out:
            out.write(" ".join(("--- start at", time.strftime("%H:%M:%S"), *arguments)) + "\n")
            self.process = subprocess.Popen(
                [self.executable, *arguments],
                stdout=out,
                stderr=subprocess.STDOUT,
                stdin=subprocess.DEVNULL,
                env={**os.environ, "KELVARIS_TEST_STATE": self.state_path},
            )
        self.app = ui.App(self.process.pid)
        return self

    def page_states(self, seconds=60):
        """What the program's pages show, as it reports them: a record from the program for each
        window and one from its page, and a note when a page did not answer within `seconds`."""
        # A build without the hooks never makes the file, and SIGUSR2 would end it.
        if not self.running() or not os.path.exists(self.state_path):
            return [], "(the program is not running, or this build has no test hooks to report its pages)"
        # Emptied (the program appends to it), so that only this report is read.
        open(self.state_path, "w").close()
        os.kill(self.pid, signal.SIGUSR2)

        def read():
            records = []
            with open(self.state_path, encoding="utf-8", errors="replace") as f:
                for line in f.read(4 << 20).splitlines():
                    try:
                        records.append(json.loads(line))
                    except ValueError:
                        pass  # being written
            return records

        def complete():
            records = read()
            windows = {r.get("window") for r in records if "uri" in r}
            answered = {r.get("window") for r in records if "page" in r or "pageError" in r}
            return records if windows and windows <= answered else None

        try:
            return ui.wait_until("the pages to report what they show", seconds, complete), ""
        except ui.Failure:
            return read(), f"(a page did not answer within {seconds} s)"

    @property
    def pid(self):
        return self.process.pid

    def running(self):
        return self.process is not None and self.process.poll() is None

    def stop(self, sig=signal.SIGTERM, seconds=STEP):
        """Sends `sig` and gives the exit status once it has ended."""
        self.process.send_signal(sig)
        try:
            return self.process.wait(timeout=seconds)
        except subprocess.TimeoutExpired:
            raise ui.Failure(f"the program did not end within {seconds} s of signal {sig}")

    def kill(self):
        if self.running():
            self.process.kill()
            self.process.wait()

    def web_processes(self):
        """The page processes under the program (the web engine starts them through its sandbox)."""
        parents = {}
        names = {}
        for entry in os.listdir("/proc"):
            if not entry.isdigit():
                continue
            try:
                with open(f"/proc/{entry}/stat") as stat:
                    line = stat.read()
            except OSError:
                continue
            pid = int(entry)
            names[pid] = line[line.index("(") + 1 : line.rindex(")")]
            fields = line[line.rindex(")") + 2 :].split()
            if fields[0] != "Z":
                parents.setdefault(int(fields[1]), []).append(pid)
        found, todo = [], [self.pid]
        while todo:
            for child in parents.get(todo.pop(), []):
                todo.append(child)
                if names[child].startswith("WebKitWebProces"):
                    found.append(child)
        return found


class Window:
    """One of the program's windows (by default the main one) as a user sees it: its page's texts
    and controls."""

    def __init__(self, program, title=WINDOW):
        self.program = program
        self.title = title

    def root(self):
        window = self.program.app.window(self.title)
        if window is None:
            raise ui.Failure(f"the window {self.title!r} is not there")
        return window

    def _root_or_none(self):
        return self.program.app.window(self.title)

    def see(self, words, seconds=STEP):
        """Waits until the window shows `words` (a control's name or a text)."""
        return ui.wait_until(f"the window to show {words!r}", seconds, lambda: self._look(words))

    def _look(self, words):
        root = self._root_or_none()
        if root is None:
            return None
        # One walk of the tree a look, since on a busy machine each call waits for the page.
        found = None
        for node in ui.walk(root):
            own, called = ui.text(node), ui.name(node)
            # A command this build does not have never comes: say so at once rather than at the
            # deadline.
            said = (own or called).strip()
            if " not found" in said and re.fullmatch(r"Command \w+ not found", said) and ui.showing(node):
                raise ui.Failure(f"the page says {said!r} while waiting for {words!r}")
            if found is None and (words in called or words in own) and ui.showing(node):
                found = node
        return found

    def sees(self, words):
        return bool(self._look(words))

    def gone(self, words, seconds=STEP):
        ui.wait_until(f"{words!r} to go from the window", seconds, lambda: not self._look(words))

    def find_control(self, roles, label):
        root = self._root_or_none()
        return root and ui.find(root, roles, label)

    def page_text(self):
        root = self._root_or_none()
        return ui.all_text(root) if root is not None else ""

    def control(self, roles, label, seconds=STEP, scope=None, exact=True, usable=True):
        """Waits for a showing control (enabled too, when `usable`) with that name."""

        def probe():
            where = scope() if scope else self._root_or_none()
            if where is None:
                return None
            node = ui.find(where, roles, label, exact=exact)
            return node if node is not None and (not usable or ui.enabled(node)) else None

        kind = "button" if roles is ui.BUTTON_ROLES else "control"
        return ui.wait_until(f"the {kind} {label!r}", seconds, probe)

    def press(self, label, seconds=STEP, scope=None, exact=True):
        ui.press(self.control(ui.BUTTON_ROLES, label, seconds, scope, exact))

    def tick(self, label, seconds=STEP, scope=None):
        """Ticks the check box `label` unless it already is, and waits for the tick."""
        box = self.control(ui.CHECK_ROLES, label, seconds, scope)
        if not ui.checked(box):
            ui.press(box)
        ui.wait_until(f"the box {label!r} to be ticked", seconds, lambda: ui.checked(box))

    def type(self, label, words, seconds=STEP, scope=None):
        field = self.control(ui.FIELD_ROLES, label, seconds, scope)
        ui.activate_window(self.program.pid, re.escape(self.title), seconds)
        ui.type_into(field, words, seconds)
        ui.wait_until(
            f"the field {label!r} to hold {len(words)} characters",
            seconds,
            lambda: len(ui.text(field)) == len(words),
        )

    def dialog(self, title):
        """A function giving the page's dialog titled `title`, for use as a scope."""

        def scope():
            root = self._root_or_none()
            return root and ui.find(root, ("dialog", "alert"), title)

        return scope

    def recovery_key(self, seconds=STEP, scope=None):
        """The recovery key the page shows, as six groups of four joined by dashes."""

        def probe():
            where = scope() if scope else self._root_or_none()
            return where and read_key(where)

        return ui.wait_until("a recovery key on the page", seconds, probe)

    def describe(self):
        root = self.program.app.root()
        if root is None:
            return "(the program has no accessible application)"
        return "\n".join(ui.describe(root))


def read_key(scope):
    """A recovery key shown under `scope`, as six groups of four joined by dashes: a text of its 24
    symbols (grouped by spaces or dashes, or not at all, as the page's groups join in the tree), or
    its groups as texts in a row, or "Recovery key" and the key as a name."""
    group = f"[{KEY_SYMBOLS}]{{4}}"
    grouped = re.compile(rf"(?:Recovery key\s+)?((?:{group}[\s\-]*){{6}})")

    def as_key(words):
        found = grouped.fullmatch(words.strip())
        if not found:
            return None
        symbols = re.sub(r"[\s\-]", "", found.group(1))
        return "-".join(symbols[i : i + 4] for i in range(0, 24, 4))

    run = []
    for node in ui.walk(scope):
        if not ui.showing(node):
            continue
        for own in (ui.text(node), ui.name(node)):
            key = as_key(own)
            if key:
                return key
        own = ui.text(node).strip() or ui.name(node).strip()
        if re.fullmatch(group, own):
            run.append(own)
            if len(run) == 6:
                return "-".join(run)
        elif own:
            run = []
    return None


# ---- the system's dialogs ----


def file_dialog(program, seconds=STEP):
    """The file dialog the program shows over its window."""

    def probe():
        for window in program.app.windows():
            if ui.role(window) in ("file chooser", "dialog") and ui.name(window) != WINDOW:
                return window
        return None

    return ui.wait_until("the file dialog", seconds, probe)


def answer_file_dialog(program, path, accept, seconds=STEP):
    """Answers the file or folder dialog as a user would: types the full path and presses
    `accept`."""
    dialog = file_dialog(program, seconds)
    title = ui.name(dialog)
    log(f"the file dialog {title!r} is open")
    ui.activate_window(program.pid, re.escape(title), seconds)
    if accept == "Open":
        # The location field opens on Ctrl+L.
        ui.xdotool("key", "--clearmodifiers", "ctrl+l")
    field = ui.wait_until(
        "the dialog's focused name field",
        seconds,
        lambda: next(
            (n for n in ui.walk(dialog) if ui.role(n) in ui.FIELD_ROLES and ui.has_state(n, ui.Atspi.StateType.FOCUSED)),
            None,
        ),
    )
    ui.type_into(field, path, seconds)
    # The field completes a folder's name with "/", selected, which "Open" would step into.
    typed = ui.wait_until(f"the dialog's field to hold {path}", seconds,
                          lambda: ui.text(field) if ui.text(field) in (path, path + "/") else None)
    if typed != path:
        ui.xdotool("key", "--clearmodifiers", "Delete")
        ui.wait_until(f"the dialog's field to hold {path} alone", seconds, lambda: ui.text(field) == path)
    button = ui.wait_until(
        f"the dialog's button {accept!r}",
        seconds,
        lambda: next((n for n in ui.find_all(dialog, ui.BUTTON_ROLES, accept) if ui.enabled(n)), None),
    )
    ui.press(button)
    ui.wait_until(f"the dialog {title!r} to close", seconds, lambda: all(ui.name(w) != title for w in program.app.windows()))


# ---- what the program leaves on disk and in the keyring ----


class Computer:
    def __init__(self, work):
        self.work = work
        self.data = os.path.join(os.environ["XDG_DATA_HOME"], APP_ID)
        self.autostart = os.path.join(os.environ["XDG_CONFIG_HOME"], "autostart", APP_ID + ".desktop")

    def path(self, *parts):
        return os.path.join(self.data, *parts)

    def read(self, *parts):
        with open(self.path(*parts), "rb") as f:
            return f.read()


def keyring(entry):
    """The keyring's value of the program's entry, or None when there is none."""
    done = subprocess.run(
        ["secret-tool", "lookup", "service", APP_ID, "entry", entry], capture_output=True, timeout=60
    )
    return done.stdout if done.returncode == 0 and done.stdout else None


def check(condition, what):
    if not condition:
        raise ui.Failure(what)


def json_file(computer, name):
    import json

    with open(computer.path(name), encoding="utf-8") as f:
        return json.load(f)


def check_kit(path, key, wrapped):
    """The kit holds the key shown, the date, the warnings and the vault backup, line by line."""
    info = os.stat(path)
    check(info.st_mode & 0o777 == 0o600, f"the kit's mode is {oct(info.st_mode & 0o777)}, not 0600")
    with open(path, "rb") as f:
        raw = f.read()
    check(raw.endswith(b"\r\n") and raw.count(b"\n") == raw.count(b"\r\n"), "the kit's lines do not all end with CR LF")
    lines = raw.decode("ascii").split("\r\n")[:-1]
    check(len(lines) == 11, f"the kit has {len(lines)} lines, not 11")
    fixed = {
        0: "Kelvaris recovery kit",
        1: "=" * 21,
        2: "",
        3: "Recovery key:  " + key,
        5: "",
        6: "Keep this file OFFLINE (a USB stick, or print it). Anyone with this key can open",
        7: "everything you locked with Kelvaris. Kelvaris support can never recover it for you.",
        8: "",
        9: "Vault backup (lets the key open your files on a new laptop - keep it with the key):",
    }
    for index, expected in fixed.items():
        check(lines[index] == expected, f"the kit's line {index + 1} is {lines[index]!r}, not {expected!r}")
    check(
        re.fullmatch(rf"Created:       [1-9]\d? ({MONTHS}) \d{{4}}, ([01]\d|2[0-3]):[0-5]\d UTC", lines[4]),
        f"the kit's date line is {lines[4]!r}",
    )
    check(len(lines[10]) == 144, f"the kit's backup line has {len(lines[10])} characters")
    backup = base64.b64decode(lines[10], validate=True)
    check(backup == wrapped, "the kit's backup is not the vault key wrapped in keys/recovery.wrap")
    check(backup.startswith(b"KRW1") and len(backup) == 106, "the kit's backup is not a 106-byte KRW1 blob")


# ---- the runs ----


def wizard_key(window):
    """The key the wizard's recovery step shows, or None (said in the log) while the web engine
    leaves its groups out of the accessibility tree."""
    try:
        return window.recovery_key(20)
    except ui.Failure:
        log("the wizard's recovery key is not in the accessibility tree; the kit's is checked instead")
        return None


class Camera:
    """The test camera's pose file (testcam/README.md): the camera holds the pose it names, one of
    the seven of an enrolment in the order the page asks for them, and shows it anew each time the
    file is replaced."""

    def __init__(self, path):
        self.path = path
        self.pose = None

    def show(self, pose):
        with open(self.path + ".new", "w", encoding="ascii") as f:
            f.write(f"{pose}\n")
        os.replace(self.path + ".new", self.path)
        self.pose = pose


# The enrolment panel's texts (views/main/enrol-panel.js) that tell its stages apart.
ENROL_READY = "Ready when you are"
ENROL_STARTING = "Good light on your face helps."
ENROL_SAVING = "Saving…"
ENROL_ADDED = "Looking good — face added"
ENROL_ANGLE = re.compile(r"Angle (\d+) of (\d+)")
NEXT_STEP = "Choose a PIN"


class EnrolState:
    """What the enrolment panel's status says: its title, the angle it asks for, its line."""

    def __init__(self, texts, retry=False):
        self.texts = texts
        joined = "\n".join(texts)
        found = ENROL_ANGLE.search(joined)
        self.angle = int(found.group(1)) if found else None
        self.title = texts[0] if texts else ""
        self.starting = self.angle is None and ENROL_STARTING in joined
        self.added = ENROL_ADDED in joined
        # Neither an angle nor a stage of its own: an error, or the page between two texts.
        self.unknown = self.angle is None and not any(
            words in joined for words in (ENROL_READY, ENROL_SAVING, ENROL_ADDED)
        )
        self.failed = self.unknown and retry
        # What counts as moving on; the line under the title changes with each frame's problem.
        self.stage = (self.angle, self.title, self.failed)

    def __str__(self):
        return " / ".join(self.texts) or "(no text)"


class EnrolPanel:
    """The enrolment panel's status region, read alone: on a busy machine each call into the page
    waits for it, and the status is a handful of nodes where the page is hundreds."""

    def __init__(self, window, finished=None):
        self.window = window
        self.region = None
        # Whether the enrolment is over once its panel is gone: by default the wizard went on.
        self.finished = finished or (lambda: window.sees(NEXT_STEP))

    def _find_region(self):
        root = self.window._root_or_none()
        if root is None:
            return None
        for node in ui.walk(root):
            if ui.role(node) in ("status bar", "status") and ui.showing(node):
                said = ui.all_text(node)
                if ENROL_READY in said or ENROL_ANGLE.search(said):
                    return node
        return None

    def read(self):
        """The panel's state; ENROL_ADDED once the wizard has gone on to its next step; None when
        the panel is not there. NoAnswer while the page is too busy to answer."""
        if self.region is None:
            self.region = self._find_region()
        if self.region is not None:
            asked = time.monotonic()
            try:
                texts = [line for line in ui.all_text(self.region).splitlines() if line.strip()]
            except ui.NoAnswer:
                # A busy page answers late; a node that is gone answers at once.
                if time.monotonic() - asked >= ui.CALL_SECONDS:
                    raise
                texts = []
            if texts:
                state = EnrolState(texts)
                # A failed attempt offers "Try again" (outside the status).
                if state.unknown and self.window.find_control(ui.BUTTON_ROLES, "Try again") is not None:
                    state = EnrolState(texts, retry=True)
                return state
            self.region = None
        # The wizard moves on by itself moments after the face is added.
        return EnrolState([ENROL_ADDED]) if self.finished() else None


def enrol_face(window, camera, tries=3, finished=None):
    """Enrols the test camera's face as a user would: takes the pose of each angle the page asks
    for (the camera holds it until the page asks for the next), and presses "Try again" when an
    attempt fails. Waits as long as the page moves on, whatever its speed. `finished` tells
    whether the enrolment is over once its panel has gone (by default: the wizard went on)."""
    panel = EnrolPanel(window, finished)
    camera.show(1)
    window.press("Turn on camera")
    attempt = 1
    state = None

    def moved_on():
        now = panel.read()
        if now is None:
            return None
        if now.starting:
            # Until the page's video has a picture: a frame a look (the camera sends only these).
            camera.show(1)
        elif now.angle is not None and now.angle != camera.pose:
            camera.show(now.angle)
        return now if state is None or now.stage != state.stage else None

    while True:
        state = ui.wait_until(
            f"the enrolment to move on from {state or 'the start'}", ENROL_STAGE, moved_on
        )
        log(f"the enrolment: {state}")
        if state.added:
            return
        if state.failed:
            check(attempt < tries, f"the enrolment failed {tries} times: {state}")
            log("the enrolment failed; trying again")
            window.press("Try again")
            attempt += 1


def setup_to_recovery(window, pin, camera=None):
    """From the face step: the face enrolled from the test camera (or "Set up later" without
    one), then the PIN; ends on the recovery step."""
    window.see("Add your face", APPEAR)
    if camera:
        enrol_face(window, camera)
    else:
        window.press("Set up later")
    window.see("Choose a PIN")
    window.type("PIN", pin)
    window.type("Type it again", pin)
    window.press("Continue")


def finish_setup(window, on_done_step=None):
    """From the choose step: "Turn on protection", then (after `on_done_step(window)`, when given)
    "Open Kelvaris", to the home page."""
    window.see("Last step: what should Kelvaris lock?")
    window.press("Turn on protection")
    window.see("You’re protected", DERIVE)
    window.see("Kelvaris is running. Here’s what’s on:")
    if on_done_step:
        on_done_step(window)
    window.press("Open Kelvaris")
    # Home: the shell's navigation and the home page's line.
    window.see("Kelvaris asks for", APPEAR)
    # The navigation's buttons carry their shortcut in their names ("Settings Ctrl+6").
    window.control(ui.BUTTON_ROLES, "Settings", exact=False)


def run_new_user(program, window, computer, work):
    log("run 1: a new user sets Kelvaris up")
    window.see("Unlock your laptop", APPEAR)
    window.see("with your face.")
    window.press("Get started")
    poses = os.environ.get("KELVARIS_TESTCAM_POSE")
    camera = Camera(poses) if poses and os.environ.get("KELVARIS_TESTCAM_VIDEO") else None
    log("the face from the test camera" if camera else "no test camera: the face is set up later")
    setup_to_recovery(window, FIRST_PIN, camera)

    log("the PIN is set")
    window.see("Save your recovery key", DERIVE)
    window.see("This key gets you back in")
    key = wizard_key(window)
    kit = os.path.join(work, "kits", "first kit.txt")
    window.press("Save recovery file…")
    answer_file_dialog(program, kit, "Save")
    window.see("Saved")
    if key is None:
        with open(kit, "rb") as f:
            key = f.read().split(b"\r\n")[3].decode("ascii")[len("Recovery key:  ") :]
    # Saving ticks the box; Continue waits for the tick.
    box = window.control(ui.CHECK_ROLES, "I’ve saved my recovery key")
    check(ui.checked(box), "saving the kit did not tick “I’ve saved my recovery key”")
    window.press("Continue")
    finish_setup(window)

    log("run 1: the files and the keyring")
    for name in ("setup.json", "settings.json", os.path.join("keys", "recovery.wrap")):
        check(os.path.isfile(computer.path(name)), f"{name} was not written")
    check(os.path.exists(computer.path("face.sealed")) == bool(camera), "face.sealed is not there exactly when a face was enrolled")
    record = json_file(computer, "setup.json")
    check(
        record.get("setupAt") == record.get("recoveryCreatedAt") == record.get("intrudersSeenAt")
        and record.get("recoveryLastUsedAt") is None,
        f"setup.json is {record}",
    )
    settings = json_file(computer, "settings.json")
    check(settings.get("idleMinutes") == 10 and settings.get("lockOnWake") is True, f"settings.json is {settings}")
    check(settings.get("methods", {}).get("face") is bool(camera), "the face method is not on exactly when a face was enrolled")
    check_kit(kit, key, computer.read("keys", "recovery.wrap"))
    check(os.path.isfile(computer.autostart), "the autostart entry was not written")
    with open(computer.autostart, encoding="utf-8") as f:
        entry = f.read()
    check("--autostart" in entry and "[Desktop Entry]" in entry, f"the autostart entry is {entry!r}")
    vault_key = keyring("vault-key")
    check(vault_key is not None and len(base64.b64decode(vault_key)) == 32, "the keyring holds no 32-byte vault-key")
    check(keyring("pin-wrapped-vault-key") is not None, "the keyring holds no pin-wrapped-vault-key")
    mirror = keyring("recovery-wrapped-vault-key")
    check(mirror is not None and base64.b64decode(mirror) == computer.read("keys", "recovery.wrap"),
          "the keyring's recovery-wrapped-vault-key is not keys/recovery.wrap")
    return kit, key, vault_key


def run_settings(program, window, computer, old_key):
    log("run 2: settings")
    window.press("Settings", exact=False)
    window.see("Changes save as you go.", APPEAR)
    before = json_file(computer, "settings.json")
    switch = window.control(ui.SWITCH_ROLES, "Lock on wake")
    ui.press(switch)
    ui.wait_until(
        "settings.json to save “Lock on wake” off",
        STEP,
        lambda: json_file(computer, "settings.json").get("lockOnWake") is False,
    )
    after = json_file(computer, "settings.json")
    check({k: v for k, v in after.items() if k != "lockOnWake"} == {k: v for k, v in before.items() if k != "lockOnWake"},
          "switching “Lock on wake” changed other settings")

    log("run 2: change the PIN")
    pin_copy = keyring("pin-wrapped-vault-key")
    window.press("Change PIN")
    dialog = window.dialog("Change PIN")
    window.type("New PIN", CHANGED_PIN, scope=dialog)
    window.type("Confirm", CHANGED_PIN, scope=dialog)
    window.press("Change PIN", scope=dialog)
    ui.wait_until("the PIN dialog to close", DERIVE, lambda: dialog() is None)
    check(keyring("pin-wrapped-vault-key") not in (None, pin_copy), "changing the PIN left the keyring's PIN copy")

    log("run 2: a new recovery key, and the page's process killed while it shows")
    wrap = computer.read("keys", "recovery.wrap")
    window.press("Make a new recovery key")
    confirm = window.dialog("Make a new recovery key?")
    window.press("Make new key", scope=confirm)
    shown = window.dialog("Your new recovery key")
    new_key = window.recovery_key(DERIVE, scope=shown)
    check(new_key != old_key, "the new recovery key is the old one")
    check(computer.read("keys", "recovery.wrap") != wrap, "keys/recovery.wrap did not change with the new key")
    pages = program.web_processes()
    check(len(pages) == 1, f"the program runs {len(pages)} page processes, not one: {pages}")
    os.kill(pages[0], signal.SIGKILL)
    log(f"killed the page's process {pages[0]}")
    ui.wait_until("a new page process", APPEAR, lambda: [p for p in program.web_processes() if p != pages[0]])
    again = "Kelvaris locked or reloaded before you closed this, so here it is. The old key no longer works."
    window.see(again, APPEAR)
    check(window.recovery_key(scope=shown) == new_key, "the reloaded page shows another key")
    window.tick("I’ve saved my new recovery key", scope=shown)
    window.press("Done", scope=shown)
    ui.wait_until("the key's dialog to close", STEP, lambda: shown() is None)
    return new_key


def run_reinstall(program, window, computer, vault_key, earlier_key):
    log("run 3: SIGTERM, setup.json removed, and a restore with the PIN")
    status = program.stop(signal.SIGTERM)
    check(status == 0, f"the program ended with {status} on SIGTERM")
    os.remove(computer.path("setup.json"))
    program.start()
    window.see("Welcome back", APPEAR)
    window.see("Use your PIN or your recovery key to get your locked files back")
    label = "Your Kelvaris PIN — the one you unlocked it with"
    window.type(label, WRONG_PIN)
    window.press("Continue with my PIN")
    window.see("That PIN isn't right.", DERIVE)
    window.type(label, CHANGED_PIN)
    window.press("Continue with my PIN")
    setup_to_recovery(window, RESTORED_PIN)
    window.see("Save your new recovery key", DERIVE)
    window.see("A new key for your restored vault")
    check(wizard_key(window) != earlier_key, "restoring with the PIN showed the earlier recovery key")
    window.tick("I’ve saved my recovery key")
    window.press("Continue")
    finish_setup(window)
    check(keyring("vault-key") == vault_key, "the restore changed the keyring's vault-key")
    check(os.path.isfile(computer.path("setup.json")), "setup.json was not written again")


def first_computer(program, window, computer, work):
    kit, key, vault_key = run_new_user(program, window, computer, work)
    with open(os.path.join(work, "vault-key"), "wb") as f:
        f.write(vault_key)
    new_key = run_settings(program, window, computer, key)
    import vault_journey  # noqa: E402 (it reads this module's helpers)

    vault_journey.run_vault(program, window, computer, work)
    import vault_open_journey  # noqa: E402

    vault_open_journey.run_open(program, window, computer, work)
    run_reinstall(program, window, computer, vault_key, new_key)
    status = program.stop(signal.SIGTERM)
    check(status == 0, f"the program ended with {status} on SIGTERM")


def second_computer(program, window, computer, work):
    log("run 4: a new computer with only the kit")
    kit = os.path.join(work, "kits", "first kit.txt")
    check(keyring("vault-key") is None, "the new computer's keyring is not empty")
    window.see("Unlock your laptop", APPEAR)
    window.press("Restore your locked files", exact=False)
    window.see("Moving from another laptop, or reinstalling?")
    window.press("Choose recovery file…")
    answer_file_dialog(program, kit, "Open")
    window.press("Restore")
    setup_to_recovery(window, NEW_COMPUTER_PIN)
    window.see("Save your recovery key", DERIVE)
    window.see("Your locked files were restored with this key.")
    with open(kit, "rb") as f:
        kit_key = f.read().decode("ascii").split("\r\n")[3][len("Recovery key:  ") :]
    check(wizard_key(window) in (None, kit_key), "the restored key on the page is not the kit's")
    window.tick("I’ve saved my recovery key")
    window.press("Continue")
    import vault_open_journey  # noqa: E402

    finish_setup(window, lambda done: vault_open_journey.find_after_restore(program, done, work))
    with open(os.path.join(work, "vault-key"), "rb") as f:
        check(keyring("vault-key") == f.read(), "the new computer's vault-key is not the first computer's")
    vault_open_journey.listed_after_restore(window)
    status = program.stop(signal.SIGTERM)
    check(status == 0, f"the program ended with {status} on SIGTERM")


# ---- what a failed run keeps ----


def page_processes(program):
    """The page processes' time on the processor and their threads, each with its state and what
    it waits in: a page that is stuck shows here, when it no longer answers anything else."""
    lines = []
    for pid in program.web_processes():
        try:
            with open(f"/proc/{pid}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
            ticks = os.sysconf("SC_CLK_TCK")
            lines.append(f"page process {pid}: {(int(fields[11]) + int(fields[12])) / ticks:.1f} s on the processor")
            for tid in sorted(os.listdir(f"/proc/{pid}/task"), key=int):
                task = f"/proc/{pid}/task/{tid}"
                with open(f"{task}/comm") as f:
                    comm = f.read().strip()
                with open(f"{task}/stat") as f:
                    state = f.read().rsplit(")", 1)[1].split()[0]
                with open(f"{task}/wchan") as f:
                    wchan = f.read().strip()
                lines.append(f"  {tid:>7} {comm:<16} {state} {wchan}")
        except OSError as error:
            lines.append(f"page process {pid}: {error}")
    return "\n".join(lines) or "(no page process)"


def keep_failure(program, window, which, work, failure):
    """Keeps what the failed run shows for its log to name, and prints it: the screen, what the
    pages report of themselves, the accessibility tree, the page processes' threads and the
    program's output."""
    ui.time_up = None  # the report has its own time, past the run's
    folder = os.path.join(os.environ.get("JOURNEY_FAILURES") or os.path.join(work, "failures"), which)
    print(f"journey: FAIL on the {which} computer: {failure}", flush=True)
    print(f"journey: the screen, the pages' state, the accessibility tree and the program's output are in {folder}",
          flush=True)
    keep_artefacts(program, window, folder)


def keep_artefacts(program, window, folder):
    """Keeps in `folder` and prints what a failed run shows: the screen, what the pages report of
    themselves, the accessibility tree, the page processes' threads and the program's output (the
    program is ended first)."""
    os.makedirs(folder, exist_ok=True)

    def keep(name, text):
        with open(os.path.join(folder, name), "w", encoding="utf-8") as f:
            f.write(text + "\n")

    try:
        shot = subprocess.run(["import", "-window", "root", os.path.join(folder, "screen.png")],
                              capture_output=True, timeout=60)
        if shot.returncode != 0:
            print(f"--- no screenshot: {shot.stderr.decode(errors='replace').strip()}", flush=True)
    except (OSError, subprocess.SubprocessError) as error:
        print(f"--- no screenshot: {error}", flush=True)

    records, note = program.page_states()
    keep("page-state.json", json.dumps(records, indent=1, ensure_ascii=False))
    print(f"--- what the pages report of themselves (page-state.json, with each page's text) {note}", flush=True)
    for record in records:
        page = record.get("page")
        brief = {**record, "page": {k: v for k, v in page.items() if k != "text"}} if isinstance(page, dict) else record
        print(json.dumps(brief, ensure_ascii=False), flush=True)

    print("--- the accessible tree of the program (tree.txt)", flush=True)
    try:
        tree = window.describe()
    except Exception as error:  # the tree is a help for reading the failure, never a second one
        tree = f"(could not read it: {error})"
    keep("tree.txt", tree)
    print(tree, flush=True)

    processes = page_processes(program)
    keep("page-processes.txt", processes)
    print("--- the page processes' threads (page-processes.txt)", flush=True)
    print(processes, flush=True)

    program.kill()
    shutil.copyfile(program.log_path, os.path.join(folder, "program.log"))
    print("--- the program's output (program.log)", flush=True)
    with open(program.log_path, errors="replace") as f:
        print(f.read()[-20000:], flush=True)


def main(argv):
    if len(argv) != 4 or argv[1] not in ("first", "second"):
        print(__doc__, file=sys.stderr)
        return 2
    which, executable, work = argv[1], argv[2], argv[3]
    if os.environ.get("JOURNEY_END"):
        ui.time_up = time.monotonic() + float(os.environ["JOURNEY_END"]) - time.time()
    program = Program(executable, os.path.join(work, f"{which}.log"), os.path.join(work, f"{which}-state.jsonl"))
    window = Window(program)
    computer = Computer(work)
    os.makedirs(os.path.join(work, "kits"), exist_ok=True)
    started = time.monotonic()
    try:
        if which == "first":
            import vault_open_journey  # noqa: E402

            # Before the program starts, so that the system's list of apps has it from the first.
            vault_open_journey.install_editor(work)
        program.start()
        (first_computer if which == "first" else second_computer)(program, window, computer, work)
    except (ui.Failure, OSError, ValueError, KeyError, subprocess.SubprocessError, GLib.Error) as failure:
        keep_failure(program, window, which, work, failure)
        return 1
    finally:
        program.kill()
    log(f"the {which} computer's runs passed in {time.monotonic() - started:.0f} s")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
