#!/usr/bin/env bash
# The real program in a real (virtual) display: starts it with temporary folders under a
# D-Bus session, Xvfb and a window manager, and checks that its main window appears with its
# title and its page, that the page answers through the bridge, that a second start hands over
# and ends, that closing the window hides it, and that a screenshot of it is not blank.
#
#   real_window.sh PROGRAM
#
# Exit status 77 (skipped) when a tool it needs is missing.
set -euo pipefail

program=$(realpath "$1")
for tool in xvfb-run Xvfb openbox dbus-run-session xdotool wmctrl xprop import convert node; do
  if ! command -v "$tool" >/dev/null; then
    echo "real_window: $tool is not installed (scripts/setup.sh installs it); skipped"
    exit 77
  fi
done

if [ "${REAL_WINDOW_INSIDE:-}" != 1 ]; then
  work=$(mktemp -d /tmp/kelvaris-e2e-XXXXXX)
  trap 'rm -rf "$work"' EXIT
  mkdir -p "$work"/{data,state,config,cache,runtime,home}
  chmod 700 "$work/runtime"
  export HOME="$work/home" XDG_DATA_HOME="$work/data" XDG_STATE_HOME="$work/state"
  export XDG_CONFIG_HOME="$work/config" XDG_CACHE_HOME="$work/cache" XDG_RUNTIME_DIR="$work/runtime"
  export KELVARIS_TEST_PROBE="$work/probe.jsonl" REAL_WINDOW_WORK="$work" REAL_WINDOW_INSIDE=1
  # No accessibility bus is wanted here, and a sanitised build's leak report is about the
  # toolkit's caches, not about this program.
  export NO_AT_BRIDGE=1 ASAN_OPTIONS="${ASAN_OPTIONS:-}:detect_leaks=0"
  # The web engine is built without type information and calls the program's own (checked) copy
  # of the standard library's shared-pointer code, whose type check then cannot see its objects.
  export UBSAN_OPTIONS="${UBSAN_OPTIONS:-}:suppressions=$(dirname "$(realpath "$0")")/ubsan.supp"
  # Only the virtual display: never a desktop the test happens to run in.
  unset WAYLAND_DISPLAY DISPLAY
  export GDK_BACKEND=x11
  set +e
  dbus-run-session -- xvfb-run -a -s "-screen 0 1280x800x24" "$0" "$program"
  status=$?
  set -e
  if [ $status -ne 0 ]; then
    echo "--- the program's error output"
    cat "$work/program.log" 2>/dev/null || true
  fi
  exit $status
fi

# ---- inside the session and the display ----
work=$REAL_WINDOW_WORK
fail() {
  echo "real_window: FAIL: $*"
  exit 1
}
# Waits up to $1 seconds for the command that follows to succeed.
wait_for() {
  local seconds=$1
  shift
  local until=$((SECONDS + seconds))
  until "$@" >/dev/null 2>&1; do
    [ $SECONDS -lt $until ] || return 1
    sleep 0.2
  done
}

openbox >/dev/null 2>&1 &
wm=$!
wait_for 20 wmctrl -m || fail "the window manager did not start"

"$program" >"$work/program.log" 2>&1 &
first=$!
cleanup() {
  kill "$first" 2>/dev/null || true
  kill "$wm" 2>/dev/null || true
}
trap cleanup EXIT

# The main window appears with its title.
wait_for 60 xdotool search --onlyvisible --name '^Kelvaris$' || fail "no visible window titled Kelvaris"
window=$(xdotool search --onlyvisible --name '^Kelvaris$' | head -n 1)
xprop -id "$window" WM_NAME | grep -q '"Kelvaris"' || fail "the window's title is not Kelvaris"
wmctrl -l | grep -q ' Kelvaris$' || fail "the window manager does not list the window"

# The page has loaded, runs its self-test and answers through the bridge; a call without the
# key, one above the size limit and one with a NUL inside are refused.
wait_for 60 test -s "$work/probe.jsonl" || fail "the page never reported"
node - "$work/probe.jsonl" <<'EOF' || fail "the page's report is not what it should be"
const fs = require('fs');
const report = JSON.parse(fs.readFileSync(process.argv[2], 'utf8').trim().split('\n')[0]);
const problems = [];
const expect = (what, ok) => { if (!ok) problems.push(what); };
expect('origin', report.origin === 'kelvaris://app');
expect('self-test', report.selftest && typeof report.selftest.ok === 'string' && report.selftest.ok.startsWith('models '));
expect('command answered', report.command && report.command.ok === 'null');
expect('unknown command', report.unknown && report.unknown.err === 'Command no_such_command not found');
expect('forged call refused', report.forged && /this page may not call Kelvaris/.test(report.forged.err));
expect('oversized call refused', report.oversized && /this page may not call Kelvaris/.test(report.oversized.err));
expect('call with a NUL refused', report.nul && /this page may not call Kelvaris/.test(report.nul.err));
expect('stylesheet applied', report.background && report.background !== 'rgba(0, 0, 0, 0)');
expect('no escape from the models folder', report.escape && report.escape.ok === 404);
expect('page drawn', typeof report.app === 'string' && report.app.includes('Kelvaris'));
if (problems.length) {
  console.error('report:', JSON.stringify(report));
  console.error('wrong:', problems.join(', '));
  process.exit(1);
}
EOF
grep -q 'bridge: refused a call from window main: the message carries a wrong invoke key' "$work/program.log" ||
  fail "the forged call was not reported on the error output"
# Refused for what they are, not for a key: the size is checked before the message is read, and a
# NUL is seen rather than taken for the end of the message.
grep -q 'bridge: refused a call from window main: the message is larger than 8 MiB' "$work/program.log" ||
  fail "the oversized call was not refused for its size"
grep -q 'bridge: refused a call from window main: the message holds a NUL byte' "$work/program.log" ||
  fail "the call with a NUL was not refused for it"

# A screenshot of the window is not blank. The page may still be painting after it reported,
# so look again for a while before calling it blank.
eval "$(xdotool getwindowgeometry --shell "$window")"
drawn() {
  import -window root "$work/screen.png"
  deviation=$(convert "$work/screen.png" -crop "${WIDTH}x${HEIGHT}+${X}+${Y}" +repage -colorspace Gray \
    -format '%[fx:standard_deviation]' info:)
  colours=$(convert "$work/screen.png" -crop "${WIDTH}x${HEIGHT}+${X}+${Y}" +repage -format '%k' info:)
  node -e "process.exit(Number('$deviation') > 0.02 && Number('$colours') > 16 ? 0 : 1)"
}
shot_until=$((SECONDS + 30))
until drawn; do
  [ $SECONDS -lt $shot_until ] || fail "the window looks blank (grey deviation $deviation, $colours colours)"
  sleep 0.5
done
echo "real_window: window ${WIDTH}x${HEIGHT} at ${X},${Y}: grey deviation $deviation, $colours colours"
if [ -n "${REAL_WINDOW_SCREENSHOT:-}" ]; then cp "$work/screen.png" "$REAL_WINDOW_SCREENSHOT"; fi

# Moving the window is remembered in window.json once the moves settle.
xdotool windowmove "$window" 60 40
geom="$XDG_DATA_HOME/org.kelvaris.Kelvaris/window.json"
wait_for 10 test -s "$geom" || fail "window.json was not written after a move"
node -e "const g = JSON.parse(require('fs').readFileSync('$geom', 'utf8'));
  process.exit(Object.keys(g).join() === 'x,y,width,height,maximized' && g.width > 0 ? 0 : 1)" ||
  fail "window.json is malformed: $(cat "$geom")"

# Closing the window only hides it; the program goes on.
wmctrl -c Kelvaris
wait_for 10 bash -c "! xdotool search --onlyvisible --name '^Kelvaris\$'" || fail "closing did not hide the window"
kill -0 "$first" || fail "closing the window ended the program"

# A second start hands over and ends at once; the running instance shows its window again.
set +e
timeout 30 "$program" >"$work/second.log" 2>&1
second=$?
set -e
[ $second -eq 0 ] || fail "the second start ended with $second: $(cat "$work/second.log")"
wait_for 20 xdotool search --onlyvisible --name '^Kelvaris$' || fail "the hand-over did not bring the window back"
[ "$(xdotool search --onlyvisible --name '^Kelvaris$' | wc -l)" -eq 1 ] || fail "a second window appeared"
kill -0 "$first" || fail "the first instance is gone"

# Asked to stop, it ends cleanly.
kill -TERM "$first"
set +e
wait "$first"
status=$?
set -e
[ $status -eq 0 ] || fail "the program ended with $status when asked to stop"
echo "real_window: all checks passed"
