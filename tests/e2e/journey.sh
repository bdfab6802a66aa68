#!/usr/bin/env bash
# A user's journeys through the real program, as journey.py drives them through the accessibility
# tree: on a first computer (setup, settings, a restore with the PIN after a reinstall), then on a
# new computer that has only the kit the first one saved. Each computer gets its own D-Bus session
# with an unlocked keyring, its own virtual display with a window manager, and its own temporary
# HOME and XDG folders. Given the test camera's plug-in folder (testcam/README.md), the first
# computer's camera shows one man's face, in the pose each angle of the enrolment asks for, and the
# new user enrols it; without it (or given ""), the face step is set up later.
#
#   journey.sh PROGRAM [TEST_CAMERA_PLUGIN_FOLDER [FAILURE_FOLDER]]
#
# A failed run leaves the screen, the page's own state, the accessibility tree and the program's
# output in FAILURE_FOLDER/first or FAILURE_FOLDER/second (by default ./journey-failures), and
# names the folder in its output; each run empties them first. With JOURNEY_SECONDS set, the run
# ends with a failure once that many seconds have passed, so that it saves these before a harness
# that allows a little more stops it.
#
# Exit status 77 (skipped) when a tool it needs is missing.
set -euo pipefail

here=$(dirname "$(realpath "$0")")

if [ "${JOURNEY_INSIDE:-}" = 1 ]; then
  # Inside one computer's session and display.
  printf 'pw' | gnome-keyring-daemon --unlock --components=secrets >/dev/null
  openbox >"$JOURNEY_WORK/$JOURNEY_COMPUTER-openbox.log" 2>&1 &
  wm=$!
  trap 'kill "$wm" 2>/dev/null || true' EXIT
  until wmctrl -m >/dev/null 2>&1; do
    kill -0 "$wm" 2>/dev/null || {
      echo "journey: the window manager did not start: $(cat "$JOURNEY_WORK/$JOURNEY_COMPUTER-openbox.log")"
      exit 1
    }
    sleep 0.2
  done
  set +e
  # -B: nothing written beside the sources.
  /usr/bin/python3 -B "$here/journey.py" "$JOURNEY_COMPUTER" "$1" "$JOURNEY_WORK"
  exit $?
fi

program=$(realpath "$1")
camera_plugins=${2:+$(realpath "$2")}
failures=$(realpath -m "${3:-journey-failures}")
for tool in xvfb-run Xvfb openbox dbus-run-session gnome-keyring-daemon secret-tool xdotool wmctrl \
  ${camera_plugins:+node ffmpeg}; do
  if ! command -v "$tool" >/dev/null; then
    echo "journey: $tool is not installed (scripts/setup.sh installs it); skipped"
    exit 77
  fi
done
if ! /usr/bin/python3 -c 'import gi; gi.require_version("Atspi", "2.0")' 2>/dev/null ||
  [ ! -x /usr/libexec/at-spi-bus-launcher ]; then
  echo "journey: python3-gi, gir1.2-atspi-2.0 or at-spi2-core is not installed (scripts/setup.sh installs them); skipped"
  exit 77
fi

work=$(mktemp -d /tmp/kelvaris-journey-XXXXXX)
trap 'rm -rf "$work"' EXIT
# A sanitised build's leak report is about the toolkit's caches, not about this program; the web
# engine calls the program's checked copy of the shared-pointer code without type information.
export ASAN_OPTIONS="${ASAN_OPTIONS:-}:detect_leaks=0"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-}:suppressions=$here/ubsan.supp"
# Only the virtual display and the session made here: never a desktop the test happens to run in.
unset WAYLAND_DISPLAY DISPLAY DBUS_SESSION_BUS_ADDRESS AT_SPI_BUS_ADDRESS NO_AT_BRIDGE GTK_USE_PORTAL
export GDK_BACKEND=x11 JOURNEY_INSIDE=1 JOURNEY_WORK="$work" JOURNEY_FAILURES="$failures"
if [ -n "${JOURNEY_SECONDS:-}" ]; then
  export JOURNEY_END=$(($(date +%s) + JOURNEY_SECONDS))
fi
# Only this script's own folders in it, so only those are emptied.
rm -rf -- "$failures/first" "$failures/second"

computer() {
  local name=$1 root="$work/$1"
  shift
  mkdir -p "$root"/{home,data,state,config,cache,runtime}
  chmod 700 "$root/runtime" "$root/home"
  (
    export HOME="$root/home" XDG_DATA_HOME="$root/data" XDG_STATE_HOME="$root/state"
    export XDG_CONFIG_HOME="$root/config" XDG_CACHE_HOME="$root/cache" XDG_RUNTIME_DIR="$root/runtime"
    export JOURNEY_COMPUTER="$name" "$@"
    dbus-run-session -- xvfb-run -a -s "-screen 0 1280x800x24" "$0" "$program"
  )
}

camera=()
if [ -n "$camera_plugins" ]; then
  # The web engine's sandbox lets the page's process see the folders on GST_PLUGIN_PATH only; the
  # pose file lies beside the video, and journey.py replaces it with the pose the page asks for.
  mkdir -p "$work/camera"
  node "$here/testcam/face_video.mjs" poses "$work/camera/poses.y4m"
  camera=(GST_PLUGIN_PATH="$camera_plugins:$work/camera" KELVARIS_TESTCAM_VIDEO="$work/camera/poses.y4m"
    KELVARIS_TESTCAM_POSE="$work/camera/pose")
fi
computer first "${camera[@]}"
computer second
echo "journey: all runs passed"
