#!/usr/bin/env bash
# Two monitors side by side on a private X server, for the runs that need a second one (a virtual
# framebuffer shows a single monitor): starts Xorg with the dummy video driver on a free display,
# turns on its second output to the right of the first (each 1024×768, the second at x = 1024),
# checks that the server reports both, starts a window manager (openbox) and runs COMMAND with
# DISPLAY and XAUTHORITY naming that server. The exit status is the command's.
#
#   two_monitors.sh COMMAND [ARGUMENTS...]
#
# The server's configuration, cookie and log lie in a temporary folder that goes with the run; the
# command finds the log at $TWO_MONITORS_XORG_LOG while it runs. The server listens on no network
# port, lets in only the clients that hold the run's cookie, shares the console's virtual terminal
# rather than switching to one of its own, and reads no configuration of the machine.
#
# Exit status 77 (skipped) when not run as root (Xorg needs it without a login manager) or when a
# tool it needs is missing.
set -euo pipefail

if [ $# -lt 1 ]; then
  echo "usage: two_monitors.sh COMMAND [ARGUMENTS...]" >&2
  exit 2
fi
if [ "$(id -u)" -ne 0 ]; then
  echo "two_monitors: Xorg needs root here; skipped"
  exit 77
fi
for tool in Xorg xrandr xauth xdpyinfo openbox wmctrl; do
  if ! command -v "$tool" >/dev/null; then
    echo "two_monitors: $tool is not installed (scripts/setup.sh installs it); skipped"
    exit 77
  fi
done
if [ ! -e /usr/lib/xorg/modules/drivers/dummy_drv.so ]; then
  echo "two_monitors: Xorg's dummy video driver is not installed (scripts/setup.sh installs it); skipped"
  exit 77
fi

# Waits up to $1 seconds for the command that follows to succeed; a loaded machine may take long.
wait_for() {
  local until=$((SECONDS + $1))
  shift
  until "$@" >/dev/null 2>&1; do
    [ $SECONDS -lt $until ] || return 1
    sleep 0.2
  done
}

folder=$(mktemp -d /tmp/kelvaris-monitors-XXXXXX)
server=
wm=
finish() {
  [ -z "$wm" ] || kill "$wm" 2>/dev/null || true
  if [ -n "$server" ]; then
    kill "$server" 2>/dev/null || true
    wait "$server" 2>/dev/null || true
  fi
  rm -rf "$folder"
}
trap finish EXIT
# Ended by a signal: the trap above still ends the server.
trap 'exit 143' TERM
trap 'exit 130' INT
mkdir "$folder/conf.d"
# One screen as wide as both monitors; the driver's second output starts disconnected and xrandr
# turns it on. No input device: the runs type and click through the XTEST extension.
cat >"$folder/xorg.conf" <<'EOF'
Section "ServerFlags"
  Option "AutoAddDevices" "false"
  Option "AutoAddGPU" "false"
  Option "DontVTSwitch" "true"
EndSection
Section "Device"
  Identifier "card"
  Driver "dummy"
  VideoRam 32768
EndSection
Section "Monitor"
  Identifier "monitor"
  HorizSync 5.0 - 1000.0
  VertRefresh 5.0 - 200.0
EndSection
Section "Screen"
  Identifier "screen"
  Device "card"
  Monitor "monitor"
  DefaultDepth 24
  SubSection "Display"
    Depth 24
    Modes "1024x768"
    Virtual 2048 768
  EndSubSection
EndSection
EOF

unset WAYLAND_DISPLAY DISPLAY
export XAUTHORITY="$folder/cookie" TWO_MONITORS_XORG_LOG="$folder/Xorg.log"
: >"$XAUTHORITY"
# The first display no other server holds; two runs that pick the same number at once are told
# apart by the server's own lock, and the later one tries the next number.
started=
for number in $(seq 40 99); do
  if [ -e "/tmp/.X$number-lock" ] || [ -e "/tmp/.X11-unix/X$number" ]; then continue; fi
  xauth -q remove ":$number" 2>/dev/null || true
  xauth -q add ":$number" . "$(od -An -N16 -tx1 /dev/urandom | tr -d ' \n')"
  Xorg ":$number" -noreset -nolisten tcp -auth "$XAUTHORITY" -config "$folder/xorg.conf" -configdir "$folder/conf.d" \
    -logfile "$folder/Xorg.log" -sharevts -novtswitch -dpi 96 >"$folder/Xorg.out" 2>&1 &
  server=$!
  # Up once it answers a client; a server that ended did not get the number (or cannot start).
  until_up=$((SECONDS + 120))
  until DISPLAY=":$number" xdpyinfo >/dev/null 2>&1; do
    kill -0 "$server" 2>/dev/null || break
    if [ $SECONDS -ge $until_up ]; then
      echo "two_monitors: Xorg did not answer on :$number within 120 s:"
      tail -n 40 "$folder/Xorg.log"
      exit 1
    fi
    sleep 0.2
  done
  if kill -0 "$server" 2>/dev/null; then
    started=$number
    break
  fi
  wait "$server" 2>/dev/null || true
  server=
  grep -q 'already active' "$folder/Xorg.out" || {
    echo "two_monitors: Xorg did not start:"
    tail -n 40 "$folder/Xorg.out"
    exit 1
  }
done
if [ -z "$started" ]; then
  echo "two_monitors: no free display between :40 and :99"
  exit 1
fi
export DISPLAY=":$started"

fail() {
  echo "two_monitors: $*"
  xrandr --query 2>&1 || true
  tail -n 40 "$folder/Xorg.log" 2>/dev/null || true
  exit 1
}
xrandr --addmode DUMMY1 1024x768 || fail "could not give the second output the mode 1024x768"
xrandr --output DUMMY1 --mode 1024x768 --right-of DUMMY0 || fail "could not turn on the second output"
# Two monitors of 1024×768, at x = 0 and x = 1024, as in " 1: +DUMMY1 1024/271x768/203+1024+0  DUMMY1".
two_monitors() {
  local listed
  listed=$(xrandr --listmonitors) || return 1
  grep -qx 'Monitors: 2' <<<"$listed" &&
    grep -Eq '^ *0: \S+ 1024/[0-9]+x768/[0-9]+\+0\+0 ' <<<"$listed" &&
    grep -Eq '^ *1: \S+ 1024/[0-9]+x768/[0-9]+\+1024\+0 ' <<<"$listed"
}
wait_for 30 two_monitors || fail "the server does not report the two monitors"

openbox >"$folder/openbox.log" 2>&1 &
wm=$!
wait_for 60 wmctrl -m || fail "the window manager did not start: $(cat "$folder/openbox.log")"

set +e
"$@"
status=$?
set -e
exit $status
