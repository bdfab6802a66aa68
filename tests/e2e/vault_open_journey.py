"""Locked items opened for use in the real window, after vault_journey's runs on the first computer:
a test editor (the default app for text, JPEG pictures and folders in this computer's XDG folders)
edits the opened copy, and the edit goes back into the locked file with "Lock opened" and with
Ctrl+Alt+L; a copy the editor holds open stays open until it lets go; "Unlock for good" leaves the
plain file with the edit; a copy left behind by a killed run is kept, shown and wiped; a damaged
list is rebuilt by Find locked files. Two locked files are copied aside for the second computer,
whose wizard finds them after its restore (find_after_restore).

journey.py installs the editor before the first start (install_editor) and runs run_open while the
session is unlocked.
"""
import hashlib
import os
import re
import shutil
import signal
import subprocess

import atspi_window as ui
from journey import APP_ID, APPEAR, CHANGED_PIN, DERIVE, STEP, answer_file_dialog, check, log

# The screen journey.sh makes: one monitor, covered whole by the lock screen.
MONITOR = (0, 0, 1280, 800)
# Where the first computer leaves locked files for the second to find.
COPIED = "copied locked files"
COPIED_NAMES = ("notes.txt.krv", "photo.jpg.krv")
DESKTOP_ID = "kelvaris-journey-editor.desktop"


class Editor:
    """The test editor's folder: what it was given, the file as it found it, and the line it adds."""

    def __init__(self, work):
        self.folder = os.path.join(work, "editor")

    def path(self, name):
        return os.path.join(self.folder, name)

    def lines(self, name):
        try:
            with open(self.path(name), encoding="utf-8") as f:
                return f.read().splitlines()
        except FileNotFoundError:
            return []

    def next_edit(self, text, hold=False):
        """The line the editor adds the next time it opens a file, and whether it then keeps the
        file open in a process of its own."""
        edit = text.encode() + b"\n"
        with open(self.path("next-edit"), "wb") as f:
            f.write(edit)
        if hold:
            open(self.path("hold"), "w").close()
        elif os.path.exists(self.path("hold")):
            os.remove(self.path("hold"))
        return edit

    def wait_opened(self, count):
        """The path of the editor's `count`th file, once it has added its line there."""
        return ui.wait_until(f"the editor to open file number {count}", APPEAR,
                             lambda: len(self.lines("opened")) >= count and self.lines("opened")[count - 1])

    def before(self):
        with open(self.path("before"), "rb") as f:
            return f.read()

    def holder(self):
        pid = ui.wait_until("the editor's process that holds the file", STEP,
                            lambda: self.lines("holder") and int(self.lines("holder")[0]))
        return pid

    def let_go(self):
        """Ends the process that holds the file, if there is one, and waits until it has."""
        lines = self.lines("holder")
        if not lines:
            return
        pid = int(lines[0])
        os.remove(self.path("holder"))
        try:
            os.kill(pid, signal.SIGTERM)
        except ProcessLookupError:
            return

        def gone():
            try:
                return not os.listdir(f"/proc/{pid}/fd")
            except OSError:
                return True

        ui.wait_until(f"the editor's holding process {pid} to end", STEP, gone)


def install_editor(work):
    """The test editor as the default app for text, JPEG pictures and folders, before the program
    starts. Given a folder it records it; given a file it keeps the file as it found it in
    "before", appends the line in "next-edit", keeps the file open in a process of its own while
    "hold" exists (its id in "holder"), and records the path last."""
    editor = Editor(work)
    os.makedirs(editor.folder, exist_ok=True)
    script = editor.path("editor")
    here = editor.folder
    with open(script, "w", encoding="utf-8") as f:
        f.write(f"""#!/bin/sh
here='{here}'
if [ -d "$1" ]; then printf '%s\\n' "$1" >> "$here/folders"; exit 0; fi
cp "$1" "$here/before" || exit 1
cat "$here/next-edit" >> "$1" || exit 1
if [ -e "$here/hold" ]; then
  sleep 86400 3<"$1" >/dev/null 2>&1 &
  echo $! > "$here/holder"
fi
printf '%s\\n' "$1" >> "$here/opened"
""")
    os.chmod(script, 0o755)
    applications = os.path.join(os.environ["XDG_DATA_HOME"], "applications")
    os.makedirs(applications, exist_ok=True)
    with open(os.path.join(applications, DESKTOP_ID), "w", encoding="utf-8") as f:
        f.write(f'[Desktop Entry]\nType=Application\nName=Journey editor\nExec="{script}" %f\n'
                "MimeType=text/plain;image/jpeg;inode/directory;\n")
    config = os.environ["XDG_CONFIG_HOME"]
    os.makedirs(config, exist_ok=True)
    with open(os.path.join(config, "mimeapps.list"), "w", encoding="utf-8") as f:
        f.write("[Default Applications]\n" + "".join(f"{kind}={DESKTOP_ID}\n" for kind in
                                                     ("text/plain", "image/jpeg", "inode/directory")))


# ---- what the vault leaves on disk ----


def local_folder(*parts):
    return os.path.join(os.environ["XDG_STATE_HOME"], APP_ID, *parts)


def files_below(folder):
    found = []
    for top, _, names in os.walk(folder):
        found.extend(os.path.join(top, name) for name in names)
    return found


def checked_content(work, path, content):
    """(plain, locked): whether `path` is there plain with `content`, or locked beside it
    decrypting to it, as the checker beside the program finds it; a failure when neither."""
    listed = os.path.join(work, "expected.manifest")
    with open(listed, "w", encoding="utf-8") as f:
        f.write(f"{hashlib.sha256(content).hexdigest()} {path}\n")
    done = subprocess.run([os.environ["VAULT_CHECK"], os.path.join(work, "vault-key"), listed],
                          capture_output=True, text=True, timeout=STEP)
    if done.returncode != 0:
        return None
    _, plain, _, locked = done.stdout.split()
    return int(plain), int(locked)


def wait_locked_to(work, path, content, what, seconds=STEP):
    ui.wait_until(f"{os.path.basename(path)} to be locked {what}", seconds,
                  lambda: checked_content(work, path, content) == (0, 1))


# ---- what the page says ----


def page_said(program, window):
    """The main window's text: the page's own report of it (a toast shows for seconds only, which
    a walk of the accessibility tree on a loaded machine may outlast), else the tree's."""
    records, _ = program.page_states()
    for record in records:
        if record.get("window") == "main" and isinstance(record.get("page"), dict):
            return record["page"].get("text") or ""
    return window.page_text()


def wait_said(program, window, pattern, seconds=STEP):
    """Waits until the main window shows text matching `pattern`; gives the match."""
    found = ui.wait_until(f"the main window to say {pattern!r}", seconds,
                          lambda: re.search(pattern, page_said(program, window)))
    log(f"the page said {found.group(0)!r}")
    return found


def confirm(window, title, button):
    dialog = window.dialog(title)
    window.press(button, scope=dialog)
    ui.wait_until(f"the dialog {title!r} to close", STEP, lambda: dialog() is None)


def unlock_after_restart(program, window):
    import applock_journey  # noqa: E402 (it imports this run's own journey module)

    applock_journey.unlock_main(program, window, CHANGED_PIN)
    window.press("Vault", exact=False)


# ---- the runs ----


def opened_and_locked(program, window, work, editor, notes):
    log("vault: notes.txt opened, edited in the test editor, and locked again with “Lock opened”")
    edit = editor.next_edit("an edit made in the opened copy")
    window.press("Open notes.txt")
    given = editor.wait_opened(1)
    check(given.startswith(local_folder("session") + os.sep), f"the editor was given {given}, not a private copy")
    expected = editor.before() + edit
    window.press("Lock opened (1)")
    wait_said(program, window, r"Opened items are locked again: 1 edit saved back into the vault")
    wait_locked_to(work, notes, expected, "with the edit")
    check(not os.path.exists(given), f"the opened copy {given} is still there")
    window.gone("Lock opened (1)")


def held_open(program, window, work, editor, notes):
    log("vault: a copy the editor holds open stays open until it lets go")
    edit = editor.next_edit("an edit while the copy is held open", hold=True)
    window.press("Open notes.txt")
    given = editor.wait_opened(2)
    expected = editor.before() + edit
    editor.holder()
    window.press("Lock opened (1)")
    wait_said(program, window, r"1 opened copy is still open in another app")
    check(os.path.exists(given), f"the copy {given} was removed while the editor held it")
    window.control(ui.BUTTON_ROLES, "Lock opened (1)")
    editor.let_go()
    window.press("Lock opened (1)")
    wait_said(program, window, r"Opened items are locked again")
    wait_locked_to(work, notes, expected, "with the held copy's edit")
    check(not os.path.exists(given), f"the opened copy {given} is still there")
    window.gone("Lock opened (1)")


def locked_by_hotkey(program, window, work, editor, notes):
    import applock_journey  # noqa: E402

    log("vault: Ctrl+Alt+L with notes.txt open seals the edit back")
    edit = editor.next_edit("an edit before Ctrl+Alt+L")
    window.press("Open notes.txt")
    given = editor.wait_opened(3)
    expected = editor.before() + edit
    window.control(ui.BUTTON_ROLES, "Lock opened (1)")
    ui.xdotool("key", "--clearmodifiers", "ctrl+alt+l")
    covers = applock_journey.wait_covers(program, [MONITOR], MONITOR)
    wait_locked_to(work, notes, expected, "with the edit made before the lock", APPEAR)
    ui.wait_until("the opened copy to be wiped", STEP, lambda: not os.path.exists(given))
    log(f"the covers {covers} are up and the edit is sealed back; the PIN unlocks")
    applock_journey.enter_pin(covers.primary, CHANGED_PIN)
    ui.wait_until(f"the covers {covers} to go", DERIVE, lambda: applock_journey.no_covers(program))
    applock_journey.main_window_locked(window)
    applock_journey.unlock_main(program, window, CHANGED_PIN)
    window.press("Vault", exact=False)
    window.gone("Lock opened (1)")
    return expected


def unlocked_for_good(program, window, work, notes, content):
    log("vault: notes.txt unlocked for good")
    window.press("Unlock for good: notes.txt")
    confirm(window, "Unlock “notes.txt”?", "Unlock")
    wait_said(program, window, r"“notes.txt” is unlocked")
    ui.wait_until("notes.txt to be plain with its edits", STEP,
                  lambda: checked_content(work, notes, content) == (1, 0))
    check(not os.path.exists(notes + ".krv"), "notes.txt.krv is still there")
    window.gone("Open notes.txt")


def kept_after_kill(program, window, work, editor, photo):
    log("vault: the program killed while photo.jpg is open and edited; the copy is kept")
    edit = editor.next_edit("an edit the kill cut off")
    window.press("Open photo.jpg")
    given = editor.wait_opened(4)
    before = editor.before()
    program.kill()
    check(os.path.exists(given), f"the opened copy {given} is gone after the kill")
    program.start()
    unlock_after_restart(program, window)
    window.see("1 file is kept unencrypted on this laptop", APPEAR)
    kept = local_folder("kept")
    held = files_below(kept)
    check(len(held) == 1, f"“kept” holds {held}, not the one copy")
    with open(held[0], "rb") as f:
        check(f.read() == before + edit, f"the kept copy {held[0]} is not the edited one")
    check(checked_content(work, photo, before) == (0, 1), "photo.jpg is not locked as it was before the edit")
    check(not files_below(local_folder("session")), "the session folder still holds copies")

    window.press("Show")
    ui.wait_until("the editor to be shown “kept”", STEP,
                  lambda: any(os.path.realpath(line) == os.path.realpath(kept) for line in editor.lines("folders")))
    window.press("Wipe…")
    confirm(window, "Wipe the kept files?", "Wipe")
    wait_said(program, window, r"Kept files wiped")
    window.gone("kept unencrypted on this laptop")
    check(not files_below(kept), f"“kept” still holds {files_below(kept)}")


def found_after_damage(program, window, computer, home):
    log("vault: the list and its backup damaged; Find locked files lists the items again")
    status = program.stop(signal.SIGTERM)
    check(status == 0, f"the program ended with {status} on SIGTERM")
    for name in ("vault.sealed", "vault.sealed.bak"):
        path = computer.path(name)
        if os.path.exists(path):
            size = os.path.getsize(path)
            with open(path, "r+b") as f:
                damaged = bytes(b ^ 0x5A for b in f.read())
                f.seek(0)
                f.write(damaged)
            check(os.path.getsize(path) == size, f"{name} changed size")
    program.start()
    unlock_after_restart(program, window)
    window.see("Kelvaris can’t read its list of locked items", APPEAR)
    window.press("Find locked files")
    answer_file_dialog(program, home, "Open")
    found = wait_said(program, window, r"Found (\d+) locked items?", APPEAR)
    for name in ("photo.jpg", "Projects", "Archive"):
        window.see(name, APPEAR)
    window.gone("Kelvaris can’t read its list of locked items")
    check(int(found.group(1)) >= 3, f"the page said {found.group(0)!r}")


def run_open(program, window, computer, work):
    home = os.environ["HOME"]
    docs = os.path.join(home, "Documents")
    notes, photo = os.path.join(docs, "notes.txt"), os.path.join(docs, "photo.jpg")
    editor = Editor(work)
    window.press("Vault", exact=False)
    window.see("notes.txt", APPEAR)
    try:
        opened_and_locked(program, window, work, editor, notes)
        held_open(program, window, work, editor, notes)
        content = locked_by_hotkey(program, window, work, editor, notes)
    finally:
        editor.let_go()
    # For the second computer: copied over from this one, as a user would.
    copied = os.path.join(work, COPIED)
    os.makedirs(copied, exist_ok=True)
    for name in COPIED_NAMES:
        shutil.copy2(os.path.join(docs, name), copied)
    unlocked_for_good(program, window, work, notes, content)
    kept_after_kill(program, window, work, editor, photo)
    found_after_damage(program, window, computer, home)
    window.press("Settings", exact=False)


def find_after_restore(program, window, work):
    """On the wizard's last step after a restore: "Find my locked files…" in the folder the first
    computer's locked files were copied into."""
    log("the wizard's “Find my locked files…” in the folder copied from the first computer")
    window.press("Find my locked files…")
    answer_file_dialog(program, os.path.join(work, COPIED), "Open")
    window.see(f"Found {len(COPIED_NAMES)} locked items — they’re in the Vault.", APPEAR)


def listed_after_restore(window):
    window.press("Vault", exact=False)
    for name in COPIED_NAMES:
        window.see(name.removesuffix(".krv"), APPEAR)
