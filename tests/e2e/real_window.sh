#!/usr/bin/env bash
# The real program in a real (virtual) display: starts it with temporary folders under a
# D-Bus session, Xvfb and a window manager, and checks that its main window appears with its
# title and its page, that the page answers through the bridge, that a second start hands over
# and ends (and hears the answer to its paths to lock), that help, the version and an unknown
# option touch nothing, that closing the window hides it, that a screenshot of it is not blank,
# that its tray item is on the session bus with its menu, that it holds Ctrl+Alt+L (a second,
# separate instance, started while the first holds it, says so and runs on until its tray's Quit)
# and that it ends on SIGTERM; then starts it set up with walk-away on, and checks that the
# walk-away sentinel never shows yet keeps its page's rhythm, that its tray offers what a set-up
# program offers, and that it ends on SIGINT. Given the test camera's plug-in folder, the first
# start has that camera showing one man's face, and its page measures the face from it. Before
# all that, a start while a process holds the keyring's name and answers no call shows its window
# all the same and names that service on its error output.
#
#   real_window.sh PROGRAM [TEST_CAMERA_PLUGIN_FOLDER]
#
# Exit status 77 (skipped) when a tool it needs is missing.
set -euo pipefail

program=$(realpath "$1")
camera_plugins=${2:+$(realpath "$2")}
for tool in xvfb-run Xvfb openbox dbus-run-session xdotool wmctrl xprop import convert node /usr/bin/python3 \
  ${camera_plugins:+ffmpeg}; do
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
  dbus-run-session -- xvfb-run -a -s "-screen 0 1280x800x24" "$0" "$program" ${camera_plugins:+"$camera_plugins"}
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

# A keyring that never answers holds up nothing: while a process holds org.freedesktop.secrets on
# this bus and answers no call, a start (folders of its own) shows its window, names the service
# on its error output and ends cleanly. This comes first, before any start has the bus start the
# ordinary keyring under that name; once the silent process is gone, later starts get that one.
mkdir -p "$work/silent"/{data,state,config,cache,runtime}
chmod 700 "$work/silent/runtime"
exec 5< <(exec /usr/bin/python3 "$(dirname "$(realpath "$0")")/../contract/silent_keyring.py")
silent_keyring=$!
silent_start=
end_silent() {
  [ -z "$silent_start" ] || kill "$silent_start" 2>/dev/null || true
  kill "$silent_keyring" 2>/dev/null || true
  kill "$wm" 2>/dev/null || true
}
trap end_silent EXIT
read -r -t 60 owned <&5 && [ "$owned" = owned ] || fail "the silent keyring did not take its name: ${owned:-no answer}"
XDG_DATA_HOME="$work/silent/data" XDG_STATE_HOME="$work/silent/state" XDG_CONFIG_HOME="$work/silent/config" \
  XDG_CACHE_HOME="$work/silent/cache" XDG_RUNTIME_DIR="$work/silent/runtime" KELVARIS_TEST_PROBE= \
  "$program" >"$work/silent.log" 2>&1 &
silent_start=$!
wait_for 60 xdotool search --all --onlyvisible --pid "$silent_start" --name '^Kelvaris$' ||
  fail "with a keyring that never answers, the window did not appear: $(cat "$work/silent.log")"
wait_for 60 grep -q '^keyring: org.freedesktop.secrets did not answer within 5 s at start' "$work/silent.log" ||
  fail "the error output does not name the keyring that did not answer: $(cat "$work/silent.log")"
kill -TERM "$silent_start"
set +e
wait "$silent_start"
status=$?
set -e
silent_start=
[ $status -eq 0 ] || fail "the start with a silent keyring ended with $status when asked to stop"
kill "$silent_keyring"
wait "$silent_keyring" 2>/dev/null || true
trap - EXIT
echo "real_window: with a keyring that never answers, the window appeared and the error output named it"

# The first start may see the test camera, and then checks it through its page as well.
# Its video lies in a folder on GST_PLUGIN_PATH, which the web engine's sandbox lets the page see.
camera=()
if [ -n "$camera_plugins" ]; then
  mkdir -p "$work/camera"
  node "$(dirname "$(realpath "$0")")/testcam/face_video.mjs" enrol "$work/camera/face.y4m" ||
    fail "could not make the test camera's video"
  camera=(GST_PLUGIN_PATH="$camera_plugins:$work/camera" KELVARIS_TESTCAM_VIDEO="$work/camera/face.y4m"
    KELVARIS_TEST_CAMERA_PROBE=0)
fi
env "${camera[@]}" "$program" >"$work/program.log" 2>&1 &
first=$!
other=
cleanup() {
  kill "$first" 2>/dev/null || true
  [ -z "$other" ] || kill "$other" 2>/dev/null || true
  if [ -n "${set_up:-}" ]; then kill "$set_up" 2>/dev/null || true; fi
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
# The self-test loads the face models first, which takes long on a busy machine.
wait_for 240 test -s "$work/probe.jsonl" || fail "the page never reported"
node - "$work/probe.jsonl" <<'EOF' || fail "the page's report is not what it should be"
const fs = require('fs');
const report = JSON.parse(fs.readFileSync(process.argv[2], 'utf8').trim().split('\n')[0]);
const problems = [];
const expect = (what, ok) => { if (!ok) problems.push(what); };
expect('origin', report.origin === 'kelvaris://app');
// The face models beside the program load in the window, on the graphics back end.
expect('self-test', report.selftest && typeof report.selftest.ok === 'string' &&
  /^models OK in \d+ ms from kelvaris:\/\/app\/models\/ \[blazeface, facemesh, faceres\] backend=webgl$/.test(report.selftest.ok));
expect('command answered', report.command && report.command.ok === 'null');
expect('unknown command', report.unknown && report.unknown.err === 'Command no_such_command not found');
expect('file dialog arguments read strictly', report.pickBadFilter &&
  /^shell:pick needs each filter as \{name, extensions\}/.test(report.pickBadFilter.err));
expect('start-at-login switch needs its flag', report.autostartNoFlag &&
  report.autostartNoFlag.err === 'shell:autostart needs enable as true or false');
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
# Through the test camera, the page's capture measures the face: the eyes, the face's shape and
# descriptors of 1024 values. The first detection compiles the models' shaders, which is slow on a
# busy machine.
if [ -n "$camera_plugins" ]; then
  wait_for 300 grep -q '"view":"camera"' "$work/probe.jsonl" || fail "the page's camera check never reported"
  node - "$work/probe.jsonl" <<'EOF' || fail "the page did not measure a face from the test camera"
const fs = require('fs');
const lines = fs.readFileSync(process.argv[2], 'utf8').trim().split('\n').map((line) => JSON.parse(line));
const report = lines.find((line) => line.view === 'camera');
const frames = report.frames ?? [];
const problems = [];
const expect = (what, ok) => { if (!ok) problems.push(what); };
expect('no error', report.error === undefined);
expect('the test camera', report.label === 'Kelvaris test camera');
expect('its picture', JSON.stringify(report.video) === '[640,480]');
expect('a descriptor of 1024 values', frames.some((f) => f.descriptor === 1024));
expect('every descriptor of 1024 values', frames.every((f) => f.descriptor === 0 || f.descriptor === 1024));
expect('the eyes and the shape measured', frames.length > 0 && frames.every((f) => f.eyeRatio > 0 && f.aspect > 0));
if (problems.length) {
  console.error('report:', JSON.stringify(report));
  console.error('wrong:', problems.join(', '));
  process.exit(1);
}
console.log(`real_window: the page measured a face from "${report.label}" (${report.video.join('×')}): ` +
  `${frames.length} frames, descriptors of ${frames.map((f) => f.descriptor).join(', ')} values`);
EOF
fi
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

# The tray item is on the session bus, as a status-notifier host reads it: before setup its title
# says so, the icon is the active one, and of the nine entries only "Open Kelvaris", "Check for
# updates…" and "Quit Kelvaris…" can be chosen.
probe="/usr/bin/python3 $(dirname "$(realpath "$0")")/desktop_probe.py"
wait_for 30 $probe tray "$first" || fail "the tray item is not on the session bus"
$probe tray "$first" >"$work/tray.json"
node - "$work/tray.json" <<'EOF2' || fail "the tray item is not what it should be: $(cat "$work/tray.json")"
const fs = require('fs');
const tray = JSON.parse(fs.readFileSync(process.argv[2], 'utf8'));
const sep = { label: '', enabled: true, separator: true };
const item = (label, enabled) => ({ label, enabled, separator: false });
const expected = {
  title: 'Kelvaris — Not set up yet',
  icon: 'kelvaris-active',
  items: [item('Not set up yet', false), sep, item('Lock now', false), item('Open Kelvaris', true),
          item('Pause for 15 minutes', false), sep, item('Check for updates…', true), sep,
          item('Quit Kelvaris…', true)],
};
process.exit(JSON.stringify(tray) === JSON.stringify(expected) ? 0 : 1);
EOF2

# Ctrl+Alt+L is the program's: another client cannot grab it, and a press reaches the program
# (before setup it locks nothing), which runs on.
grep -q 'panic hotkey' "$work/program.log" && fail "the program could not grab Ctrl+Alt+L: $(grep 'panic hotkey' "$work/program.log")"
set +e
$probe grab try
grabbed=$?
set -e
[ $grabbed -eq 3 ] || fail "Ctrl+Alt+L is not held by the program (the probe's grab ended with $grabbed)"
xdotool key ctrl+alt+l
wait_for 10 $probe tray "$first" || fail "the tray item went away after Ctrl+Alt+L"
kill -0 "$first" || fail "Ctrl+Alt+L ended the program"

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

# Help, the version, a mistyped option and a "--lock" without a path are answered by the start
# itself and reach nobody: the hidden window stays hidden.
help=$(timeout 30 "$program" --help) || fail "--help did not end with 0"
[[ $help == "Usage: kelvaris "* ]] || fail "--help printed: $help"
version=$(timeout 30 "$program" --version) || fail "--version did not end with 0"
[[ $version == "Kelvaris "* ]] || fail "--version printed: $version"
set +e
timeout 30 "$program" --no-such-option >/dev/null 2>"$work/unknown.log"
unknown=$?
set -e
[ $unknown -eq 2 ] || fail "an unknown option ended with $unknown"
grep -q "unknown option '--no-such-option'" "$work/unknown.log" || fail "an unknown option printed: $(cat "$work/unknown.log")"
set +e
timeout 30 "$program" --lock >/dev/null 2>"$work/no-path.log"
no_path=$?
set -e
[ $no_path -eq 2 ] || fail "--lock without a path ended with $no_path"
grep -q "option '--lock' needs a path" "$work/no-path.log" || fail "--lock without a path printed: $(cat "$work/no-path.log")"

# A later start with paths to lock hears from the running instance, on its own terminal, which
# paths were not locked; the window stays hidden.
mkdir -p "$work/lockme"
set +e
(cd "$work/lockme" && timeout 30 "$program" --lock "a b.txt" --lock /tmp/other) >/dev/null 2>"$work/lock.log"
locked=$?
set -e
[ $locked -eq 0 ] || fail "the start with --lock ended with $locked: $(cat "$work/lock.log")"
grep -q "^--lock: .*not locked:" "$work/lock.log" || fail "the start with --lock was told: $(cat "$work/lock.log")"
grep -qx "  $work/lockme/a b.txt" "$work/lock.log" || fail "the refusal does not name the path: $(cat "$work/lock.log")"
grep -qx "  /tmp/other" "$work/lock.log" || fail "the refusal does not name the second path"
if xdotool search --onlyvisible --name '^Kelvaris$' >/dev/null 2>&1; then
  fail "the answered starts brought the window back"
fi

# "Open Kelvaris" in the tray's menu brings it back; closing hides it again.
$probe choose "$first" "Open Kelvaris" || fail "could not choose Open Kelvaris"
wait_for 20 xdotool search --onlyvisible --name '^Kelvaris$' || fail "Open Kelvaris did not show the window"
wmctrl -c Kelvaris
wait_for 10 bash -c "! xdotool search --onlyvisible --name '^Kelvaris\$'" || fail "closing did not hide the window again"

# A second start hands over and ends at once; the running instance shows its window again.
set +e
timeout 30 "$program" >"$work/second.log" 2>&1
second=$?
set -e
[ $second -eq 0 ] || fail "the second start ended with $second: $(cat "$work/second.log")"
wait_for 20 xdotool search --onlyvisible --name '^Kelvaris$' || fail "the hand-over did not bring the window back"
[ "$(xdotool search --onlyvisible --name '^Kelvaris$' | wc -l)" -eq 1 ] || fail "a second window appeared"
kill -0 "$first" || fail "the first instance is gone"

# A separate instance (folders of its own) started while the first holds Ctrl+Alt+L says it cannot
# have the shortcut and runs on: its window appears, and a press of the keys does not end it.
# "Quit Kelvaris…" in its tray ends it at once with 0, as nothing is set up.
mkdir -p "$work/other"/{data,state,config,cache,runtime}
chmod 700 "$work/other/runtime"
# A subshell waits for it, so that its exit status can be read once it has ended.
(
  XDG_DATA_HOME="$work/other/data" XDG_STATE_HOME="$work/other/state" XDG_CONFIG_HOME="$work/other/config" \
    XDG_CACHE_HOME="$work/other/cache" XDG_RUNTIME_DIR="$work/other/runtime" KELVARIS_TEST_PROBE= \
    "$program" >"$work/other.log" 2>&1 &
  echo $! >"$work/other.pid"
  wait $!
  echo $? >"$work/other.status"
) &
wait_for 10 test -s "$work/other.pid" || fail "the second instance did not start"
other=$(cat "$work/other.pid")
wait_for 60 grep -q '^panic hotkey: ' "$work/other.log" || fail "the second instance did not report the taken shortcut"
grep -q '^panic hotkey: Ctrl+Alt+L is taken by another program$' "$work/other.log" ||
  fail "the taken shortcut was reported as: $(grep 'panic hotkey' "$work/other.log")"
wait_for 60 xdotool search --all --onlyvisible --pid "$other" --name '^Kelvaris$' ||
  fail "the second instance did not go on to show its window"
xdotool key ctrl+alt+l
wait_for 30 $probe tray "$other" || fail "the second instance's tray item is not on the session bus"
kill -0 "$first" || fail "Ctrl+Alt+L ended the first instance"
$probe choose "$other" "Quit Kelvaris…" || fail "could not choose Quit Kelvaris… in the second instance"
wait_for 30 test -s "$work/other.status" || fail "Quit Kelvaris… did not end the second instance"
quit_status=$(cat "$work/other.status")
other=
[ $quit_status -eq 0 ] || fail "Quit Kelvaris… ended the second instance with $quit_status: $(cat "$work/other.log")"
# The tray's icon folder goes with the program.
compgen -G "$work/other/runtime/kelvaris-tray-*" >/dev/null && fail "the second instance left its tray icons behind"
kill -0 "$first" || fail "the second instance's quit ended the first"

# Asked to stop, it ends cleanly.
kill -TERM "$first"
set +e
wait "$first"
status=$?
set -e
[ $status -eq 0 ] || fail "the program ended with $status when asked to stop"
compgen -G "$XDG_RUNTIME_DIR/kelvaris-tray-*" >/dev/null && fail "the program left its tray icons behind"

# Set up, with walk-away on, started at login: the main window stays hidden, and the walk-away
# sentinel is never on screen, yet its page keeps the timers of a shown page (a hidden page's
# are slowed to about one a second) and reports through the bridge once a second.
data="$XDG_DATA_HOME/org.kelvaris.Kelvaris"
printf '{"setupAt":1,"recoveryCreatedAt":1,"intrudersSeenAt":0}' >"$data/setup.json"
printf '{"walkAway":true,"lockAtLogin":false}' >"$data/settings.json"
KELVARIS_TEST_PROBE="$work/sentinel.jsonl" "$program" --autostart >>"$work/program.log" 2>&1 &
set_up=$!
wait_for 60 grep -q '"view":"sentinel"' "$work/sentinel.jsonl" || fail "the sentinel's page never reported"
node - "$work/sentinel.jsonl" <<'EOF' || fail "the sentinel's report is not what it should be"
const fs = require('fs');
const lines = fs.readFileSync(process.argv[2], 'utf8').trim().split('\n').map((line) => JSON.parse(line));
const report = lines.find((line) => line.view === 'sentinel');
const problems = [];
const expect = (what, ok) => { if (!ok) problems.push(what); };
expect('page counts as shown', report.visibility === 'visible');
// A 100 ms timer: at least half its ticks, where a slowed page gets about a quarter.
expect('timers not slowed', report.ticks >= report.elapsed / 200);
expect('a report a second', report.beats.every((at, i) => at - (i ? report.beats[i - 1] : 0) < 1600));
expect('reports answered', report.reports.every((answer) => answer === 'null'));
expect('the main window\'s shell calls refused', JSON.stringify(report.refused) === JSON.stringify([
  'command shell:pick is not allowed from window sentinel', 'command shell:autostart is not allowed from window sentinel']));
if (problems.length) {
  console.error('report:', JSON.stringify(report));
  console.error('wrong:', problems.join(', '));
  process.exit(1);
}
EOF
if xdotool search --name 'Kelvaris walk-away' >/dev/null 2>&1; then fail "the sentinel window is on the screen"; fi
if xdotool search --onlyvisible --name '^Kelvaris$' >/dev/null 2>&1; then
  fail "the main window is shown on a start at login after setup"
fi

# Set up, the tray offers "Lock now", while starting a pause and quitting wait for a verification
# window that does not exist yet.
wait_for 30 $probe tray "$set_up" || fail "the set-up program's tray item is not on the session bus"
$probe tray "$set_up" >"$work/tray-set-up.json"
node - "$work/tray-set-up.json" <<'EOF2' || fail "the set-up tray is not what it should be: $(cat "$work/tray-set-up.json")"
const fs = require('fs');
const tray = JSON.parse(fs.readFileSync(process.argv[2], 'utf8'));
const sep = { label: '', enabled: true, separator: true };
const item = (label, enabled) => ({ label, enabled, separator: false });
const expected = {
  title: 'Kelvaris — Protected',
  icon: 'kelvaris-active',
  items: [item('Protected', false), sep, item('Lock now', true), item('Open Kelvaris', true),
          item('Pause for 15 minutes', true), sep, item('Check for updates…', true), sep,
          item('Quit Kelvaris…', true)],
};
process.exit(JSON.stringify(tray) === JSON.stringify(expected) ? 0 : 1);
EOF2

# Interrupted, it ends cleanly too.
kill -INT "$set_up"
set +e
wait "$set_up"
status=$?
set -e
[ $status -eq 0 ] || fail "the program ended with $status when interrupted"
echo "real_window: all checks passed"
