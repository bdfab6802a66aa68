#!/usr/bin/env bash
# Runs the cases that talk to the login manager and the screen savers (those the filter names)
# against mocks of them on private buses, with a private HOME and XDG_RUNTIME_DIR, so that
# nothing of the machine's own buses, sessions or screen locker is touched:
# - a session bus (dbus-run-session) with both screen savers: org.gnome.ScreenSaver (dbusmock's
#   template) and org.freedesktop.ScreenSaver (a plain mock that takes Lock);
# - a second bus as the system bus (DBUS_SYSTEM_BUS_ADDRESS) with the login manager (dbusmock's
#   template), its session "c1" of this user as XDG_SESSION_ID, and GetSessionByPID.
#
#   session_buses.sh PROGRAM GTEST_FILTER
#
# Exit status 77 (skipped) when a tool it needs is missing.
set -euo pipefail

program=$(realpath "$1")
filter=$2
skip() {
  echo "session_buses: $*; skipped"
  exit 77
}
for tool in dbus-run-session dbus-daemon dbus-send; do
  command -v "$tool" >/dev/null || skip "$tool is not installed (scripts/setup.sh installs it)"
done
/usr/bin/python3 -c 'import dbusmock' 2>/dev/null ||
  skip "python3-dbusmock is not installed (scripts/setup.sh installs it)"

if [ "${SESSION_BUSES_INSIDE:-}" != 1 ]; then
  work=$(mktemp -d /tmp/kelvaris-buses-XXXXXX)
  trap 'rm -rf "$work"' EXIT
  mkdir -p "$work"/{home,runtime}
  chmod 700 "$work/home" "$work/runtime"
  export HOME="$work/home" XDG_RUNTIME_DIR="$work/runtime" XDG_DATA_HOME="$work/home/.local/share"
  export XDG_CONFIG_HOME="$work/home/.config" XDG_CACHE_HOME="$work/home/.cache"
  export SESSION_BUSES_INSIDE=1 SESSION_BUSES_WORK="$work"
  # Only these buses, never a desktop's, and no display to poll.
  unset DISPLAY WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS DBUS_SYSTEM_BUS_ADDRESS XDG_SESSION_ID
  set +e
  dbus-run-session -- "$0" "$program" "$filter"
  exit $?
fi

work=$SESSION_BUSES_WORK
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
}
trap cleanup EXIT

# The system bus: a bus of its own, which the daemon forks off once it listens.
started=$(dbus-daemon --session --fork --print-address=1 --print-pid=1 2>"$work/system-bus.log")
address=$(sed -n 1p <<<"$started")
pids+=("$(sed -n 2p <<<"$started")")
export DBUS_SYSTEM_BUS_ADDRESS=$address

/usr/bin/python3 -m dbusmock --system --template logind >"$work/logind.log" 2>&1 &
pids+=($!)
/usr/bin/python3 -m dbusmock --session --template gnome_screensaver >"$work/gnome.log" 2>&1 &
pids+=($!)
/usr/bin/python3 -m dbusmock --session org.freedesktop.ScreenSaver /org/freedesktop/ScreenSaver \
  org.freedesktop.ScreenSaver >"$work/freedesktop.log" 2>&1 &
pids+=($!)

# Waits (with a generous deadline that only a failure reaches) for each mock to take its name.
owned() {
  dbus-send "--$1" --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.NameHasOwner "string:$2" 2>/dev/null | grep -q 'boolean true'
}
deadline=$((SECONDS + 120))
for wanted in system:org.freedesktop.login1 session:org.gnome.ScreenSaver session:org.freedesktop.ScreenSaver; do
  until owned "${wanted%%:*}" "${wanted#*:}"; do
    if [ $SECONDS -ge $deadline ]; then
      echo "session_buses: ${wanted#*:} did not start"
      cat "$work"/*.log
      exit 1
    fi
    sleep 0.2
  done
done

mock() {
  dbus-send "--$1" --print-reply=literal --dest="$2" "$3" org.freedesktop.DBus.Mock."$4" "${@:5}" >/dev/null
}
mock system org.freedesktop.login1 /org/freedesktop/login1 AddSession \
  string:c1 string:seat0 "uint32:$(id -u)" "string:$(id -un)" boolean:true
mock system org.freedesktop.login1 /org/freedesktop/login1 AddMethod \
  string:org.freedesktop.login1.Manager string:GetSessionByPID string:u string:o \
  'string:ret = "/org/freedesktop/login1/session/c1"'
mock session org.freedesktop.ScreenSaver /org/freedesktop/ScreenSaver AddMethod \
  string:org.freedesktop.ScreenSaver string:Lock string: string: string:
export XDG_SESSION_ID=c1

set +e
"$program" --gtest_filter="$filter"
exit $?
