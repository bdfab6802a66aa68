#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine, builds Kelvaris and starts it. Without a display it runs
# on a virtual one (Xvfb), where its windows exist but nobody sees them. When Kelvaris runs
# already, the new start only hands its command line over to it.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
scripts/setup.sh
cmake --preset default >/dev/null
cmake --build --preset default --target kelvaris
program=build/default/src/app/kelvaris

# Asking for help or the version needs neither a session nor a display.
for arg in "$@"; do
  case $arg in
    --lock) break ;;  # what follows is a path
    -h | --help | --version) exec "$program" "$@" ;;
  esac
done

# The running instance holds the lock in its folder (as the program finds it); a later start
# hands over at once and needs neither a session nor a display of its own.
if [ -n "${XDG_RUNTIME_DIR:-}" ] && [ "${XDG_RUNTIME_DIR:0:1}" = / ]; then
  lock="$XDG_RUNTIME_DIR/org.kelvaris.Kelvaris/instance.lock"
else
  lock="${TMPDIR:-/tmp}/org.kelvaris.Kelvaris-$(id -u)/instance.lock"
fi
if [ -e "$lock" ] && ! flock -n "$lock" true 2>/dev/null; then
  echo "run: Kelvaris is running; handing the command line over to it"
  exec "$program" "$@"
fi

launch=()
if [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ]; then
  echo "run: no D-Bus session; starting Kelvaris in a session of its own"
  launch+=(dbus-run-session --)
fi
if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
  exec "${launch[@]}" "$program" "$@"
fi

echo "run: no display (neither DISPLAY nor WAYLAND_DISPLAY is set); starting Kelvaris on a virtual display (xvfb-run)"
# The display's authority file lives in a folder of this script's, removed however the run
# ends (xvfb-run's own folder would stay behind after Ctrl+C).
display_dir=$(mktemp -d "${TMPDIR:-/tmp}/kelvaris-display-XXXXXX")
trap 'rm -rf "$display_dir"' EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
touch "$display_dir/Xauthority"
launch+=(xvfb-run -a -f "$display_dir/Xauthority" -s "-screen 0 1280x800x24")
set +e
"${launch[@]}" "$program" "$@"
status=$?
set -e
exit $status
