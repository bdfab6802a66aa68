#!/usr/bin/env bash
# The lock screen's times in the real program on two monitors (bench/lock_screen.py says which):
# Ctrl+Alt+L until every monitor is covered and until the primary cover's PIN pad is usable, and
# logind's PrepareForSleep(true) until the program lets go of its delay of sleep, beside the time
# the main window's page takes to draw. It runs as tests/e2e/applock_journey.sh does: a D-Bus
# session of its own with an unlocked keyring and a stand-in screen saver, a private system bus
# with a stand-in logind, a private Xorg server with two monitors (tests/e2e/two_monitors.sh, which
# needs root) and temporary HOME and XDG folders.
#
#   bench/lock_screen.sh BUILD_FOLDER [rounds]
#
# BUILD_FOLDER is a build with the test hooks (the ci or sanitize preset; the sanitize build's
# figures are far slower than a user's). Rounds: 20 by default.
set -euo pipefail

here=$(dirname "$(realpath "$0")")
e2e=$(realpath "$here/../tests/e2e")

if [ "${LOCK_SCREEN_INSIDE:-}" = 1 ]; then
  printf 'pw' | gnome-keyring-daemon --unlock --components=secrets >/dev/null
  exec /usr/bin/python3 -B "$here/lock_screen.py" "$1" "$LOCK_SCREEN_WORK" "$2"
fi

build=$(realpath "${1:?usage: lock_screen.sh BUILD_FOLDER [rounds]}")
rounds=${2:-20}
[[ $rounds =~ ^[1-9][0-9]{0,2}$ ]] || { echo "rounds must be 1 to 999, not $rounds"; exit 2; }
program=$build/src/app/kelvaris
[ -x "$program" ] || { echo "skipped: $program is missing (build with the ci or sanitize preset)"; exit 77; }
for tool in dbus-run-session dbus-daemon gnome-keyring-daemon xdotool wmctrl xprop; do
  command -v "$tool" >/dev/null || { echo "skipped: $tool is not installed (scripts/setup.sh installs it)"; exit 77; }
done
/usr/bin/python3 -c 'import gi, dbus, dbusmock; gi.require_version("Atspi", "2.0")' 2>/dev/null || {
  echo "skipped: python3-gi, python3-dbus, python3-dbusmock or gir1.2-atspi-2.0 is not installed"
  exit 77
}

work=$(mktemp -d /tmp/kelvaris-lockbench-XXXXXX)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work"/{home,data,state,config,cache,runtime}
chmod 700 "$work/runtime" "$work/home"
export HOME="$work/home" XDG_DATA_HOME="$work/data" XDG_STATE_HOME="$work/state"
export XDG_CONFIG_HOME="$work/config" XDG_CACHE_HOME="$work/cache" XDG_RUNTIME_DIR="$work/runtime"
export ASAN_OPTIONS="${ASAN_OPTIONS:-}:detect_leaks=0"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-}:suppressions=$e2e/ubsan.supp"
unset WAYLAND_DISPLAY DISPLAY DBUS_SESSION_BUS_ADDRESS AT_SPI_BUS_ADDRESS NO_AT_BRIDGE GTK_USE_PORTAL
export GDK_BACKEND=x11 LOCK_SCREEN_INSIDE=1 LOCK_SCREEN_WORK="$work"
dbus-run-session -- "$e2e/two_monitors.sh" "$0" "$program" "$rounds"
