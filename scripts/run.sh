#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine, builds Kelvaris and starts it. Without a display it runs
# on a virtual one (Xvfb), where its windows exist but nobody sees them.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
scripts/setup.sh
cmake --preset default >/dev/null
cmake --build --preset default --target kelvaris
program=build/default/src/app/kelvaris

launch=()
if [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ]; then
  echo "run: no D-Bus session; starting Kelvaris in a session of its own"
  launch+=(dbus-run-session --)
fi
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "run: no display (neither DISPLAY nor WAYLAND_DISPLAY is set); starting Kelvaris on a virtual display (xvfb-run)"
  launch+=(xvfb-run -a -s "-screen 0 1280x800x24")
fi
exec "${launch[@]}" "$program" "$@"
