#!/usr/bin/env bash
# Runs the polkit OS check's tests against a real polkitd on a private system bus (its own
# dbus-daemon and configuration, reached through DBUS_SYSTEM_BUS_ADDRESS), so the machine's own
# bus and polkitd are never touched. The program's action must be installed (scripts/setup.sh).
# In each test program, the SystemPolkit cases run as root; the SystemPolkitNoAgent cases as the
# user "nobody", for whom no authentication agent runs.
#
#   system_polkit.sh PROGRAM...
#
# Exit status 77 (skipped) when it does not run as root, or a tool or the action is missing.
set -euo pipefail

programs=()
for program in "$@"; do programs+=("$(realpath "$program")"); done
[ ${#programs[@]} -gt 0 ] || { echo "usage: system_polkit.sh PROGRAM..."; exit 2; }
polkitd=/usr/lib/polkit-1/polkitd
action=/usr/share/polkit-1/actions/org.kelvaris.Kelvaris.policy
skip() {
  echo "system_polkit: $*; skipped"
  exit 77
}
[ "$(id -u)" -eq 0 ] || skip "it starts polkitd, which needs root"
for tool in dbus-daemon dbus-send setpriv "$polkitd"; do
  command -v "$tool" >/dev/null || skip "$tool is not installed (scripts/setup.sh installs it)"
done
[ -f "$action" ] || skip "the polkit action is not installed (scripts/setup.sh installs it)"

work=$(mktemp -d /tmp/kelvaris-polkit-XXXXXX)
chmod 755 "$work"
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

cat >"$work/system.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path=$work/system_bus_socket</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow send_destination="*"/>
    <allow receive_sender="*"/>
    <allow own="*"/>
  </policy>
</busconfig>
CONF
exec 3< <(exec dbus-daemon --config-file="$work/system.conf" --nofork --print-address=1 --print-pid=1)
read -r address <&3
read -r bus_pid <&3
pids+=("$bus_pid")
export DBUS_SYSTEM_BUS_ADDRESS=$address
"$polkitd" --no-debug >"$work/polkitd.log" 2>&1 &
pids+=($!)

# Waits (with a generous deadline that only a failure reaches) for polkitd to take its name.
deadline=$((SECONDS + 60))
until dbus-send --system --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
  org.freedesktop.DBus.NameHasOwner string:org.freedesktop.PolicyKit1 2>/dev/null | grep -q 'boolean true'; do
  if [ $SECONDS -ge $deadline ]; then
    echo "system_polkit: polkitd did not start"
    cat "$work/polkitd.log"
    exit 1
  fi
  sleep 0.2
done

status=0
for program in "${programs[@]}"; do
  "$program" --gtest_filter='SystemPolkit.*' || status=1
  # No core dump or leak report of its own is wanted from the user without a home.
  HOME=$work setpriv --reuid=65534 --regid=65534 --clear-groups -- \
    "$program" --gtest_filter='SystemPolkitNoAgent.*' || status=1
done
exit $status
