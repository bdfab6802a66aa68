"""A user's journeys through the real program, driven through its accessibility tree.

  journey.py first PROGRAM WORK    on the first computer: a new user sets Kelvaris up, changes
                                   settings, the PIN and the recovery key, and restores with the PIN
                                   after a reinstall
  journey.py second PROGRAM WORK   on a new computer with only the kit the first one saved:
                                   restores with it

Runs inside a D-Bus session with an unlocked keyring, a display and a window manager (journey.sh
makes them), with the XDG folders of one computer. WORK is shared by both computers: the first
leaves its kit and its vault key there for the second. Exit status 0 when every check passed.
"""
import base64
import os
import re
import signal
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import atspi_window as ui  # noqa: E402

APP_ID = "org.kelvaris.Kelvaris"
WINDOW = "Kelvaris"
# Deadlines: a page appearing or a step answering on a loaded machine, and one that derives a key
# (each PIN or recovery-key wrap is an Argon2id derivation in a sanitised build).
APPEAR = 180
STEP = 90
DERIVE = 240
ENROL = 600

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
    """One start of the program, its output appended to one log."""

    def __init__(self, executable, log_path):
        self.executable = executable
        self.log_path = log_path
        self.process = None

    def start(self):
        with open(self.log_path, "a") as out:
            out.write(f"--- start at {time.strftime('%H:%M:%S')}\n")
            self.process = subprocess.Popen(
                [self.executable], stdout=out, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL
            )
        self.app = ui.App(self.process.pid)
        return self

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
    """The program's main window as a user sees it: its page's texts and controls."""

    def __init__(self, program):
        self.program = program

    def root(self):
        window = self.program.app.window(WINDOW)
        if window is None:
            raise ui.Failure("the main window is not there")
        return window

    def _root_or_none(self):
        return self.program.app.window(WINDOW)

    def see(self, words, seconds=STEP):
        """Waits until the window shows `words` (a control's name or a text)."""
        return ui.wait_until(f"the window to show {words!r}", seconds, lambda: self._look(words))

    def _look(self, words):
        root = self._root_or_none()
        if root is None:
            return None
        # A command this build does not have never comes: say so at once rather than at the deadline.
        missing = ui.shows_text(root, " not found")
        if missing is not None:
            said = ui.text(missing) or ui.name(missing)
            if re.fullmatch(r"Command \w+ not found", said.strip()):
                raise ui.Failure(f"the page says {said.strip()!r} while waiting for {words!r}")
        return ui.shows_text(root, words)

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
        ui.activate_window(self.program.pid, WINDOW, seconds)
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
    """Answers the file dialog as a user would: types the full path and presses `accept`."""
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
    ui.wait_until(f"the dialog's field to hold {path}", seconds, lambda: ui.text(field) == path)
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


def enrol_face(window, tries=3):
    """Enrols the test camera's face. A machine so busy that the angles' time runs out before a
    frame is measured gets the panel's "Try again", as a user would press it."""
    window.press("Turn on camera")
    for attempt in range(1, tries + 1):
        # The first detection compiles the face models' shaders, slow on a busy machine.
        outcome = ui.wait_until(
            "the face to be added, or the enrolment to fail",
            ENROL,
            lambda: window.sees("Looking good — face added") and "added"
            or window.find_control(ui.BUTTON_ROLES, "Try again") is not None and "failed",
        )
        if outcome == "added":
            # The wizard moves on by itself moments later.
            return
        check(attempt < tries, f"the enrolment failed {tries} times:\n{window.page_text()}")
        log(f"the enrolment failed ({window.page_text().splitlines()[:12]}); trying again")
        window.press("Try again")


def setup_to_recovery(window, pin, camera=False):
    """From the face step: the face enrolled from the test camera (or "Set up later" without
    one), then the PIN; ends on the recovery step."""
    window.see("Add your face", APPEAR)
    if camera:
        enrol_face(window)
    else:
        window.press("Set up later")
    window.see("Choose a PIN")
    window.type("PIN", pin)
    window.type("Type it again", pin)
    window.press("Continue")


def finish_setup(window):
    """From the choose step: "Turn on protection", then "Open Kelvaris", to the home page."""
    window.see("Last step: what should Kelvaris lock?")
    window.press("Turn on protection")
    window.see("You’re protected", DERIVE)
    window.see("Kelvaris is running. Here’s what’s on:")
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
    camera = bool(os.environ.get("KELVARIS_TESTCAM_VIDEO"))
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
    check(os.path.exists(computer.path("face.sealed")) == camera, "face.sealed is not there exactly when a face was enrolled")
    record = json_file(computer, "setup.json")
    check(
        record.get("setupAt") == record.get("recoveryCreatedAt") == record.get("intrudersSeenAt")
        and record.get("recoveryLastUsedAt") is None,
        f"setup.json is {record}",
    )
    settings = json_file(computer, "settings.json")
    check(settings.get("idleMinutes") == 10 and settings.get("lockOnWake") is True, f"settings.json is {settings}")
    check(settings.get("methods", {}).get("face") is camera, "the face method is not on exactly when a face was enrolled")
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
    finish_setup(window)
    with open(os.path.join(work, "vault-key"), "rb") as f:
        check(keyring("vault-key") == f.read(), "the new computer's vault-key is not the first computer's")
    status = program.stop(signal.SIGTERM)
    check(status == 0, f"the program ended with {status} on SIGTERM")


def main(argv):
    if len(argv) != 4 or argv[1] not in ("first", "second"):
        print(__doc__, file=sys.stderr)
        return 2
    which, executable, work = argv[1], argv[2], argv[3]
    program = Program(executable, os.path.join(work, f"{which}.log"))
    window = Window(program)
    computer = Computer(work)
    os.makedirs(os.path.join(work, "kits"), exist_ok=True)
    started = time.monotonic()
    try:
        program.start()
        (first_computer if which == "first" else second_computer)(program, window, computer, work)
    except (ui.Failure, OSError, ValueError, KeyError, subprocess.SubprocessError) as failure:
        print(f"journey: FAIL on the {which} computer: {failure}", flush=True)
        print("--- the accessible tree of the program", flush=True)
        try:
            print(window.describe(), flush=True)
        except Exception as error:  # the tree is a help for reading the failure, never a second one
            print(f"(could not read it: {error})")
        print("--- the program's output", flush=True)
        program.kill()
        with open(program.log_path, errors="replace") as f:
            print(f.read()[-20000:], flush=True)
        return 1
    finally:
        program.kill()
    log(f"the {which} computer's runs passed in {time.monotonic() - started:.0f} s")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
