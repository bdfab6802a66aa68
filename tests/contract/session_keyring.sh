#!/usr/bin/env bash
# Runs the Secret Service keyring's tests on a private D-Bus session bus, with a temporary HOME
# and XDG_RUNTIME_DIR, so that nothing of the user's own session or keyring is touched:
#
#   session_keyring.sh PROGRAM GTEST_FILTER          an unlocked keyring on the bus: GNOME
#                                                     Keyring's secrets component, unlocked with a
#                                                     password (an empty one makes it prompt)
#   session_keyring.sh PROGRAM GTEST_FILTER --bare   a bus on which no keyring runs or can start
#   session_keyring.sh PROGRAM GTEST_FILTER --silent a bus on which the keyring's name is owned by
#                                                     a process that never answers a call
#
# Exit status 77 (skipped) when a tool it needs is missing.
set -euo pipefail

program=$(realpath "$1")
filter=$2
mode=${3:-keyring}
for tool in dbus-run-session dbus-daemon gnome-keyring-daemon; do
  if ! command -v "$tool" >/dev/null; then
    echo "session_keyring: $tool is not installed (scripts/setup.sh installs it); skipped"
    exit 77
  fi
done
here=$(dirname "$(realpath "$0")")
if [ "$mode" = --silent ] && ! /usr/bin/python3 -c 'from gi.repository import Gio' 2>/dev/null; then
  echo "session_keyring: python3-gi is not installed (scripts/setup.sh installs it); skipped"
  exit 77
fi

if [ "${SESSION_KEYRING_INSIDE:-}" = 1 ]; then
  # Inside the session: unlock the keyring, then run the tests.
  printf 'pw' | gnome-keyring-daemon --unlock --components=secrets >/dev/null
  exec "$program" --gtest_filter="$filter"
fi

work=$(mktemp -d /tmp/kelvaris-keyring-XXXXXX)
bus_pid=
silent_pid=
cleanup() {
  [ -z "$silent_pid" ] || kill "$silent_pid" 2>/dev/null || true
  [ -z "$bus_pid" ] || kill "$bus_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$work"/{home,runtime,bus}
chmod 700 "$work/home" "$work/runtime"
export HOME="$work/home" XDG_RUNTIME_DIR="$work/runtime" XDG_DATA_HOME="$work/home/.local/share"
export XDG_CONFIG_HOME="$work/home/.config" XDG_CACHE_HOME="$work/home/.cache"
# Only this bus, never a desktop's.
unset DISPLAY WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS

if [ "$mode" = --bare ] || [ "$mode" = --silent ]; then
  # A session bus that knows no services to start.
  cat >"$work/bus.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=$work/bus</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
CONF
  exec 3< <(exec dbus-daemon --config-file="$work/bus.conf" --nofork --print-address=1 --print-pid=1)
  read -r address <&3
  read -r bus_pid <&3
  export DBUS_SESSION_BUS_ADDRESS=$address
  if [ "$mode" = --silent ]; then
    exec 4< <(exec /usr/bin/python3 "$here/silent_keyring.py")
    silent_pid=$!
    if ! read -r -t 60 owned <&4 || [ "$owned" != owned ]; then
      echo "session_keyring: the silent keyring did not take its name: ${owned:-no answer}"
      exit 1
    fi
  fi
  set +e
  "$program" --gtest_filter="$filter"
  exit $?
fi

export SESSION_KEYRING_INSIDE=1
set +e
dbus-run-session -- "$0" "$program" "$filter"
exit $?
