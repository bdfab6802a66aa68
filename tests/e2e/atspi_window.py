"""The program's windows as an assistive technology sees them, for the end-to-end runs.

Finds controls by role and accessible name in the accessibility tree of a process (the web
page's controls hang under the window's web view), presses them through their action
interface, and types into the focused field with xdotool, as a user's keyboard would.
Every wait is for a condition, with a deadline; nothing waits for a fixed time.
"""
import os
import subprocess
import time

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, GLib  # noqa: E402

# How often a condition is looked at again while waiting for it: often at first, then less, since
# each look is a round of calls into a page process that may be busy (a face being measured).
POLL_SECONDS = 0.25
POLL_MAX_SECONDS = 2.0
# How long one call into a process may take. The page's process answers between its own tasks,
# which on a busy machine take seconds (a face model's first run most of all); the library's own
# 0.8 s would make a busy page look empty. A call that times out ends the look (NoAnswer) rather
# than leaving a part of the tree out of it.
CALL_SECONDS = 15
Atspi.set_timeout(CALL_SECONDS * 1000, CALL_SECONDS * 1000)
# The monotonic time at which every wait ends, whatever its own deadline: the run's own limit.
time_up = None
# What a control may be called, by the role names of the accessibility library.
BUTTON_ROLES = ("push button", "toggle button", "link", "menu item")
FIELD_ROLES = ("entry", "password text", "text", "spin button")
SWITCH_ROLES = ("toggle button", "switch", "check box")
CHECK_ROLES = ("check box",)


class Failure(Exception):
    """A run went wrong; the message says what was awaited."""


class NoAnswer(Failure):
    """A process did not answer a call in CALL_SECONDS, or the node is gone: what was being read
    is not known."""


def wait_until(what, seconds, probe):
    """The first true value of probe(), looked at until `seconds` have passed (or the run's time is
    up); Failure naming `what` after that.

    A probe that fails with an accessibility error or gets no answer (a page being replaced or
    busy, a process gone) counts as not yet."""
    started = time.monotonic()
    deadline = started + seconds
    if time_up is not None:
        deadline = min(deadline, time_up)
    while True:
        try:
            value = probe()
        except (GLib.Error, NoAnswer):
            value = None
        if value:
            return value
        now = time.monotonic()
        if now >= deadline:
            if deadline < started + seconds:
                raise Failure(f"waited {now - started:.0f} s for {what}, when the run's time was up")
            raise Failure(f"waited {seconds} s for {what}")
        time.sleep(min(POLL_MAX_SECONDS, POLL_SECONDS + (now - started) / 20, max(0.0, deadline - now)))


def _safe(call, default=None):
    try:
        return call()
    except GLib.Error as error:
        # The library says so for some calls only; the others give their empty value.
        if "timeout" in (error.message or ""):
            raise NoAnswer(f"no answer in {CALL_SECONDS} s") from error
        return default


def children(node):
    count = _safe(node.get_child_count, -1)
    if count is None or count < 0:
        # What the library gives when the process does not answer, or the node is gone.
        raise NoAnswer(f"no answer in {CALL_SECONDS} s, or the node is gone")
    for index in range(count):
        child = _safe(lambda: node.get_child_at_index(index))
        if child is not None:
            yield child


def walk(node, limit=20000):
    """Every node under `node` (itself first), breadth first, at most `limit` of them, as they are
    now: the library's cache of the tree is dropped first, since a page changes its nodes in place."""
    _safe(node.clear_cache)
    queue = [node]
    seen = 0
    while queue and seen < limit:
        current = queue.pop(0)
        seen += 1
        yield current
        queue.extend(children(current))


def role(node):
    return _safe(node.get_role_name, "") or ""


def name(node):
    return _safe(node.get_name, "") or ""


def text(node):
    """The node's own text (a paragraph's words, a field's content), or ""."""
    iface = _safe(node.get_text_iface)
    if iface is None:
        return ""
    count = _safe(iface.get_character_count, 0) or 0
    # An embedded child stands as U+FFFC in its parent's text.
    return (_safe(lambda: iface.get_text(0, count), "") or "").replace("\ufffc", "")


def document_uri(window):
    """The address of the page a window shows (its web view's document), or None."""
    for node in walk(window, limit=12):
        if role(node) == "document web":
            return (_safe(node.get_document_attributes) or {}).get("URI")
    return None


def extents(node):
    """Where the node lies on the screen, as (x, y, width, height); None when it does not say."""
    box = _safe(lambda: node.get_extents(Atspi.CoordType.SCREEN))
    return (box.x, box.y, box.width, box.height) if box is not None else None


def has_state(node, state):
    states = _safe(node.get_state_set)
    return bool(states and states.contains(state))


def enabled(node):
    return has_state(node, Atspi.StateType.ENABLED) and has_state(node, Atspi.StateType.SENSITIVE)


def showing(node):
    """Drawn, though perhaps scrolled out of the view (the web engine calls only what is in the
    view "showing")."""
    return has_state(node, Atspi.StateType.VISIBLE)


def checked(node):
    return has_state(node, Atspi.StateType.CHECKED) or has_state(node, Atspi.StateType.PRESSED)


class App:
    """The accessible application of one process."""

    def __init__(self, pid):
        self.pid = pid

    def root(self):
        desktop = Atspi.get_desktop(0)
        for app in children(desktop):
            if _safe(app.get_process_id) == self.pid:
                return app
        return None

    def windows(self):
        root = self.root()
        return list(children(root)) if root is not None else []

    def window(self, title):
        for window in self.windows():
            if name(window) == title and role(window) not in ("invalid", "defunct"):
                return window
        return None

    def wait_window(self, title, seconds):
        return wait_until(f"a window titled {title!r}", seconds, lambda: self.window(title))


def find(scope, roles, label, exact=True):
    """The first showing node under `scope` with one of `roles` and the accessible name `label`."""
    for node in walk(scope):
        if role(node) not in roles:
            continue
        found = name(node)
        if (found == label if exact else label in found) and showing(node):
            return node
    return None


def find_all(scope, roles, label):
    return [n for n in walk(scope) if role(n) in roles and name(n) == label and showing(n)]


def shows_text(scope, words):
    """The showing node under `scope` whose name or text holds `words`, or None."""
    for node in walk(scope):
        if (words in name(node) or words in text(node)) and showing(node):
            return node
    return None


def all_text(scope):
    """The names and texts of the showing nodes under `scope`, one a line."""
    lines = []
    for node in walk(scope):
        if not showing(node):
            continue
        for part in (name(node), text(node)):
            if part and part not in lines:
                lines.append(part)
    return "\n".join(lines)


def press(node):
    """Presses the control through its first action (a button's "press", a box's "click")."""
    count = _safe(node.get_n_actions, 0) or 0
    if count < 1:
        raise Failure(f"the {role(node)} {name(node)!r} offers no action")
    if not node.do_action(0):
        raise Failure(f"the {role(node)} {name(node)!r} refused its action")


def focus(node, seconds):
    """Gives the control the keyboard focus and waits until it has it."""

    def focused():
        if has_state(node, Atspi.StateType.FOCUSED):
            return True
        _safe(node.grab_focus)
        return False

    wait_until(f"the focus in the {role(node)} {name(node)!r}", seconds, focused)


def xdotool(*args):
    subprocess.run(["xdotool", *args], check=True, stdout=subprocess.DEVNULL)


def activate_window(pid, title, seconds):
    """Raises the visible window of process `pid` titled `title` and gives it the X input focus."""

    def raised():
        found = subprocess.run(
            ["xdotool", "search", "--all", "--onlyvisible", "--pid", str(pid), "--name", f"^{title}$"],
            capture_output=True,
            text=True,
        ).stdout.split()
        if not found:
            return None
        window = found[0]
        subprocess.run(["xdotool", "windowactivate", window], capture_output=True)
        active = subprocess.run(["xdotool", "getactivewindow"], capture_output=True, text=True).stdout.strip()
        return window if active == window else None

    return wait_until(f"the window {title!r} of process {pid} to have the input focus", seconds, raised)


def type_into(node, words, seconds, select_all=True):
    """Types `words` into the field as a keyboard would, replacing what it held."""
    focus(node, seconds)
    if select_all:
        xdotool("key", "--clearmodifiers", "ctrl+a")
        xdotool("key", "--clearmodifiers", "BackSpace")
    if words:
        xdotool("type", "--clearmodifiers", "--delay", "40", words)


def describe(node, depth=0, out=None, limit=4000):
    """The tree under `node` as indented lines: role, name, text and the states that matter."""
    if out is None:
        out = []
    if len(out) >= limit:
        return out
    marks = []
    for state, mark in (
        (Atspi.StateType.FOCUSED, "focused"),
        (Atspi.StateType.CHECKED, "checked"),
        (Atspi.StateType.PRESSED, "pressed"),
    ):
        if has_state(node, state):
            marks.append(mark)
    if role(node) in BUTTON_ROLES + FIELD_ROLES + CHECK_ROLES and not enabled(node):
        marks.append("disabled")
    if not showing(node) and depth > 0:
        marks.append("hidden")
    own = text(node)
    line = "  " * depth + f"[{role(node)}] {name(node)!r}"
    if own and own != name(node):
        line += f" text={own[:160]!r}"
    if marks:
        line += " (" + ", ".join(marks) + ")"
    out.append(line)
    try:
        for child in children(node):
            describe(child, depth + 1, out, limit)
    except NoAnswer as error:
        out.append("  " * (depth + 1) + f"({error})")
    return out


def process_of(node):
    """The process that draws `node` (for the page: the web process)."""
    return _safe(node.get_process_id)


def alive(pid):
    try:
        os.kill(pid, 0)
        return True
    except ProcessLookupError:
        return False
