#!/usr/bin/env bash
# Runs the contract cases of the backends that need a D-Bus session and a display (those the
# filter names): inside a private session bus and a virtual X display, with a private HOME, XDG
# folders and XDG_RUNTIME_DIR, never the desktop the test happens to run in.
#
#   session_contract.sh CONTRACT_TESTS GTEST_FILTER [--window-manager]
#
# With --window-manager a window manager (openbox) runs on the display first, as on a desktop:
# for the cases that read focus, stacking and window states it keeps.
#
# Exit status 77 (skipped) when a tool it needs is missing.
set -euo pipefail

tests=$(realpath "$1")
filter=$2
window_manager=${3:-}
for tool in xvfb-run Xvfb dbus-run-session xdotool xclip ${window_manager:+openbox wmctrl}; do
  if ! command -v "$tool" >/dev/null; then
    echo "session_contract: $tool is not installed (scripts/setup.sh installs it); skipped"
    exit 77
  fi
done

if [ "${SESSION_CONTRACT_INSIDE:-}" != 1 ]; then
  work=$(mktemp -d /tmp/kelvaris-contract-XXXXXX)
  trap 'rm -rf "$work"' EXIT
  mkdir -p "$work"/{home,runtime}
  chmod 700 "$work/runtime"
  export HOME="$work/home" XDG_RUNTIME_DIR="$work/runtime" SESSION_CONTRACT_INSIDE=1
  # The user's folders too: the dialogs' cases read the list of recently used files there.
  export XDG_DATA_HOME="$work/home/.local/share" XDG_CONFIG_HOME="$work/home/.config" \
    XDG_CACHE_HOME="$work/home/.cache" XDG_STATE_HOME="$work/home/.local/state"
  # No accessibility bus is wanted here, and a sanitised build's leak report is about the
  # toolkit's caches, not about the backends.
  export NO_AT_BRIDGE=1 ASAN_OPTIONS="${ASAN_OPTIONS:-}:detect_leaks=0"
  # The shell's cases run the web engine in this process. It is built without type information
  # and calls the tests' own (checked) copy of the standard library's shared-pointer code, whose
  # type check then cannot see its objects.
  export UBSAN_OPTIONS="${UBSAN_OPTIONS:-}:suppressions=$(dirname "$(realpath "$0")")/../e2e/ubsan.supp"
  unset WAYLAND_DISPLAY DISPLAY
  export GDK_BACKEND=x11
  # GTK's own file dialogs, answered by the test, never the desktop portal's.
  export GTK_USE_PORTAL=0
  dbus-run-session -- xvfb-run -a -s "-screen 0 1280x800x24" "$0" "$tests" "$filter" $window_manager
  exit $?
fi

if [ "$window_manager" = --window-manager ]; then
  openbox >"$HOME/openbox.log" 2>&1 &
  wm=$!
  trap 'kill "$wm" 2>/dev/null || true' EXIT
  # Waits until it manages the display; a loaded machine may take a while.
  tries=0
  until wmctrl -m >/dev/null 2>&1; do
    if ! kill -0 "$wm" 2>/dev/null || [ $((tries += 1)) -gt 600 ]; then
      echo "session_contract: the window manager did not start: $(cat "$HOME/openbox.log")"
      exit 1
    fi
    sleep 0.2
  done
  "$tests" --gtest_filter="$filter"
  exit $?
fi

exec "$tests" --gtest_filter="$filter"
