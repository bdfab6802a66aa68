#!/usr/bin/env bash
# App lock and the lock screen in the real program on two monitors, as applock_journey.py drives
# them through the accessibility tree: a user sets Kelvaris up, protects a program that runs on
# the second monitor, unlocks it there, locks everything with the keys, the tray, sleep, the
# desktop's locks, walking away and a start at login, closes the program, pauses and quits
# Kelvaris, and a killed Kelvaris leaves no program stopped. It runs in its own D-Bus session with
# an unlocked keyring and a stand-in screen saver, a private system bus with a stand-in logind
# (desktop_buses.py), on a private Xorg server with two monitors and a window manager
# (two_monitors.sh), with a temporary HOME and XDG folders. The test camera (testcam/README.md)
# shows the user's face while the face is enrolled, and no face after.
#
#   applock_journey.sh PROGRAM TEST_CAMERA_PLUGIN_FOLDER [FAILURE_FOLDER]
#
# A failed run leaves the screen, the monitors, the windows, the page's state, the accessibility
# tree, the protected program's process states and the program's output in FAILURE_FOLDER/applock (by
# default ./applock-failures), and names it in its output; each run empties it first. With
# APPLOCK_SECONDS set, the run ends with a failure once that many seconds have passed, so that it
# saves these before a harness that allows a little more stops it.
#
# Exit status 77 (skipped) when not run as root (Xorg needs it) or a tool it needs is missing.
set -euo pipefail

here=$(dirname "$(realpath "$0")")

if [ "${APPLOCK_INSIDE:-}" = 1 ]; then
  # Inside the session and the display.
  printf 'pw' | gnome-keyring-daemon --unlock --components=secrets >/dev/null
  # -B: nothing written beside the sources.
  exec /usr/bin/python3 -B "$here/applock_journey.py" "$1" "$APPLOCK_WORK"
fi

program=$(realpath "$1")
camera_plugins=$(realpath "$2")
failures=$(realpath -m "${3:-applock-failures}")
for tool in dbus-run-session dbus-daemon gnome-keyring-daemon secret-tool xdotool wmctrl xprop xwininfo xmessage import \
  node ffmpeg; do
  if ! command -v "$tool" >/dev/null; then
    echo "applock_journey: $tool is not installed (scripts/setup.sh installs it); skipped"
    exit 77
  fi
done
if ! /usr/bin/python3 -c 'import gi, dbus, dbusmock; gi.require_version("Atspi", "2.0")' 2>/dev/null ||
  [ ! -x /usr/libexec/at-spi-bus-launcher ]; then
  echo "applock_journey: python3-gi, python3-dbus, python3-dbusmock, gir1.2-atspi-2.0 or at-spi2-core is not" \
    "installed (scripts/setup.sh installs them); skipped"
  exit 77
fi

work=$(mktemp -d /tmp/kelvaris-applock-XXXXXX)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work"/{home,data,state,config,cache,runtime}
chmod 700 "$work/runtime" "$work/home"
export HOME="$work/home" XDG_DATA_HOME="$work/data" XDG_STATE_HOME="$work/state"
export XDG_CONFIG_HOME="$work/config" XDG_CACHE_HOME="$work/cache" XDG_RUNTIME_DIR="$work/runtime"
# The web engine's sandbox lets the page's process see the folders on GST_PLUGIN_PATH only: the
# videos lie there, and applock_journey.py names the one each start of the program shows.
mkdir "$work/camera"
node "$here/testcam/face_video.mjs" poses "$work/camera/poses.y4m"
export GST_PLUGIN_PATH="$camera_plugins:$work/camera"
# A sanitised build's leak report is about the toolkit's caches, not about this program; the web
# engine calls the program's checked copy of the shared-pointer code without type information.
export ASAN_OPTIONS="${ASAN_OPTIONS:-}:detect_leaks=0"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-}:suppressions=$here/ubsan.supp"
# Only the display and the session made here: never a desktop the test happens to run in.
unset WAYLAND_DISPLAY DISPLAY DBUS_SESSION_BUS_ADDRESS AT_SPI_BUS_ADDRESS NO_AT_BRIDGE GTK_USE_PORTAL
export GDK_BACKEND=x11 APPLOCK_INSIDE=1 APPLOCK_WORK="$work" APPLOCK_FAILURES="$failures"
if [ -n "${APPLOCK_SECONDS:-}" ]; then
  export APPLOCK_END=$(($(date +%s) + APPLOCK_SECONDS))
fi
# Only its own folder in it, so only that is emptied.
rm -rf -- "$failures/applock"

dbus-run-session -- "$here/two_monitors.sh" "$0" "$program"
