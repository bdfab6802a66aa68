"""The face run's hands in bench/memory.sh: the running program's setup wizard, driven through its
accessibility tree as tests/e2e/journey.py drives it.

  memory_face.py PID ready   waits for the wizard's first page (its tree is then built once, as
                             it is for every later figure)
  memory_face.py PID enrol   "Get started", then "Turn on camera", and waits until the test
                             camera's face is added ("Try again" up to three times on a machine
                             too busy for the angles' time)

Exit status 0 when done, 1 with the reason on a failure.
"""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
import atspi_window as ui  # noqa: E402

WINDOW = "Kelvaris"
APPEAR = 180
ENROL = 600
TRIES = 3


class Window:
    def __init__(self, pid):
        self.app = ui.App(pid)

    def root(self):
        return self.app.window(WINDOW)

    def sees(self, words):
        root = self.root()
        return root is not None and ui.shows_text(root, words) is not None

    def see(self, words, seconds):
        ui.wait_until(f"the window to show {words!r}", seconds, lambda: self.sees(words))

    def button(self, label):
        root = self.root()
        node = root and ui.find(root, ui.BUTTON_ROLES, label)
        return node if node is not None and ui.enabled(node) else None

    def press(self, label, seconds):
        ui.press(ui.wait_until(f"the button {label!r}", seconds, lambda: self.button(label)))


def enrol(window):
    window.press("Get started", APPEAR)
    window.press("Turn on camera", APPEAR)
    for attempt in range(1, TRIES + 1):
        # The first detection compiles the face models' shaders: slow on a busy machine.
        outcome = ui.wait_until(
            "the face to be added, or the enrolment to fail",
            ENROL,
            lambda: window.sees("Looking good — face added") and "added" or window.button("Try again") and "failed",
        )
        if outcome == "added":
            return
        if attempt == TRIES:
            raise ui.Failure(f"the enrolment failed {TRIES} times")
        print(f"memory: the enrolment failed (attempt {attempt}); trying again", flush=True)
        window.press("Try again", APPEAR)


def main(argv):
    if len(argv) != 3 or argv[2] not in ("ready", "enrol"):
        print(__doc__, file=sys.stderr)
        return 2
    window = Window(int(argv[1]))
    try:
        if argv[2] == "ready":
            window.see("Get started", APPEAR)
        else:
            enrol(window)
    except ui.Failure as failure:
        print(f"memory: {failure}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
