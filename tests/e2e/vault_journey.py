"""The file vault in the real window, after the journey's set-up: files locked from the file
manager's entry and from the Vault page's folder picker; a whole-system folder refused;
and a large folder whose locking a killed run cut off, finished after the next start.

journey.py runs it on the first computer while the session is unlocked (run_vault).
"""
import hashlib
import json
import os
import subprocess

import atspi_window as ui
from journey import APPEAR, CHANGED_PIN, DERIVE, STEP, answer_file_dialog, check, log

# The folder whose locking is cut off: enough files that the kill lands in the middle.
MANY_FILES = 10000
# A folder whose locking takes long enough to watch its bar.
BIG_FILES = 48
BIG_FILE_BYTES = 8 << 20
# Locking thousands of files, each flushed and read back, on a loaded machine.
FINISH = 900


def message_box(program, title, seconds=STEP):
    """The program's own message box titled `title` (a window of its own, not the page's). Its
    title is the X window's name; the accessibility tree names a message box by its kind."""

    def probe():
        titled = subprocess.run(["xdotool", "search", "--all", "--pid", str(program.pid), "--name", f"^{title}$"],
                                capture_output=True, text=True).stdout.split()
        if not titled:
            return None
        for window in program.app.windows():
            if ui.role(window) == "alert" and ui.showing(window):
                return window
        return None

    return ui.wait_until(f"the message box {title!r}", seconds, probe)


def close_box(program, box, title):
    ui.press(ui.wait_until("the box's OK", STEP, lambda: ui.find(box, ui.BUTTON_ROLES, "OK")))
    ui.wait_until(f"the box {title!r} to close", STEP,
                  lambda: not subprocess.run(["xdotool", "search", "--all", "--pid", str(program.pid), "--name",
                                              f"^{title}$"], capture_output=True, text=True).stdout.split())


def write_files(folder, names_and_bytes):
    os.makedirs(folder, exist_ok=True)
    for name, content in names_and_bytes:
        with open(os.path.join(folder, name), "wb") as f:
            f.write(content)


def manifest(paths, out):
    with open(out, "w", encoding="utf-8") as f:
        for path in paths:
            with open(path, "rb") as g:
                f.write(f"{hashlib.sha256(g.read()).hexdigest()} {path}\n")


def vault_check(work, manifest_path):
    """Runs the checker beside the program: (plain, locked) counts, or a failure naming the file."""
    done = subprocess.run([os.environ["VAULT_CHECK"], os.path.join(work, "vault-key"), manifest_path],
                          capture_output=True, text=True, timeout=STEP)
    check(done.returncode == 0, f"the files did not keep their content: {done.stderr.strip()}")
    _, plain, _, locked = done.stdout.split()
    return int(plain), int(locked)


def locked_beside(folder, name):
    return os.path.isfile(os.path.join(folder, name + ".krv")) and not os.path.exists(os.path.join(folder, name))


def from_file_manager(program, window, home):
    log("vault: two files locked from the file manager's entry")
    window.press("Settings", exact=False)
    switch = window.control(ui.SWITCH_ROLES, "“Lock with Kelvaris” in the file manager")
    if not ui.checked(switch):
        ui.press(switch)
    script = os.path.join(os.environ["XDG_DATA_HOME"], "nautilus", "scripts", "Lock with Kelvaris")
    ui.wait_until("the file manager's script", STEP, lambda: os.access(script, os.X_OK))
    docs = os.path.join(home, "Documents")
    write_files(docs, [("notes.txt", b"meeting at nine\n" * 100), ("photo.jpg", os.urandom(70000))])
    # As the file manager runs it: in the folder, the selected names as its arguments.
    subprocess.run([script, "notes.txt", "photo.jpg"], cwd=docs, check=True, timeout=STEP,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    box = message_box(program, "Locked with Kelvaris", APPEAR)
    said = ui.all_text(box).replace("\n", " ")
    check("2 items are locked" in said and "notes.txt" in said and "photo.jpg" in said,
          f"the box says {said!r}")
    close_box(program, box, "Locked with Kelvaris")
    for name in ("notes.txt", "photo.jpg"):
        check(locked_beside(docs, name), f"{name} is not locked in place")
    window.press("Vault", exact=False)
    window.see("notes.txt", APPEAR)
    window.see("photo.jpg")


def from_picker(program, window, home):
    log("vault: a folder from the page's picker")
    big = os.path.join(home, "Projects")
    write_files(big, [(f"part {i}.bin", os.urandom(BIG_FILE_BYTES)) for i in range(BIG_FILES)])
    window.press("Choose a folder…")
    answer_file_dialog(program, big, "Open")
    # The bar shows while the folder is locked; a fast machine may finish before a look finds it.
    bar = "Encrypting, then checking the copy before the original is removed."
    seen = []

    def locked_and_settled():
        if window.sees(bar):
            seen.append(True)
            return None
        return all(locked_beside(big, f"part {i}.bin") for i in range(BIG_FILES)) or None

    ui.wait_until("every file of Projects to be locked and the bar gone", DERIVE, locked_and_settled)
    log("the bar showed while it locked" if seen else "the folder was locked before the bar was looked for")
    window.see("Projects")


def refused_whole_system_folder(program):
    log("vault: --lock /usr is refused in a box")
    subprocess.run([program.executable, "--lock", "/usr"], timeout=STEP, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)
    box = message_box(program, "Not locked", APPEAR)
    said = ui.all_text(box).replace("\n", " ")
    check("usr was NOT locked" in said and "(/usr)" in said, f"the box says {said!r}")
    close_box(program, box, "Not locked")


def cut_off_and_finished(program, window, computer, work, home):
    log(f"vault: a folder of {MANY_FILES} files, the program killed while it locks it")
    many = os.path.join(home, "Archive")
    write_files(many, [(f"letter {i:05}.txt", f"letter number {i}\n".encode() * 20) for i in range(MANY_FILES)])
    paths = [os.path.join(many, f"letter {i:05}.txt") for i in range(MANY_FILES)]
    listed = os.path.join(work, "archive.manifest")
    manifest(paths, listed)
    subprocess.run([program.executable, "--lock", many], timeout=STEP, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)

    def midway():
        locked = sum(1 for name in os.listdir(many) if name.endswith(".krv"))
        return locked >= 50 or None

    ui.wait_until("the folder's locking to be under way", APPEAR, midway)
    program.kill()
    plain, locked = vault_check(work, listed)
    check(plain > 0 and locked > 0, f"the kill did not land midway: plain {plain}, locked {locked}")
    log(f"killed with {locked} files locked and {plain} plain")

    # The next start without the lock screen, so that the main window asks for the PIN.
    settings_path = computer.path("settings.json")
    with open(settings_path, encoding="utf-8") as f:
        settings = json.load(f)
    settings["lockAtLogin"] = False
    with open(settings_path, "w", encoding="utf-8") as f:
        json.dump(settings, f)
    program.start()
    import applock_journey  # noqa: E402 (it imports this run's own journey module)

    applock_journey.unlock_main(program, window, CHANGED_PIN)
    window.press("Vault", exact=False)
    window.see("Archive", APPEAR)
    window.see("Locking interrupted")
    window.press("Finish locking")

    def all_locked():
        plain_now, _ = vault_check(work, listed)
        return plain_now == 0 or None

    ui.wait_until("every file of Archive to be locked", FINISH, all_locked)
    window.gone("Locking interrupted", STEP)
    _, locked = vault_check(work, listed)
    check(locked == MANY_FILES, f"{locked} of {MANY_FILES} files are locked")


def run_vault(program, window, computer, work):
    home = os.environ["HOME"]
    from_file_manager(program, window, home)
    from_picker(program, window, home)
    refused_whole_system_folder(program)
    cut_off_and_finished(program, window, computer, work, home)
    window.press("Settings", exact=False)
