#!/usr/bin/env bash
# The page's time per analysed frame in WebKitGTK, in the real window under Xvfb, on the test camera
# showing the same video of one man's face that bench/face_frames.mjs shows headless Chromium: the
# models' load, the first detection of each set (shader compilation), then the median of ROUNDS
# detections with the full set (detector, mesh, descriptor) and with the eyes set (detector and
# mesh), and the eyes-set frames per second. Then Chromium's figures from bench/face_frames.mjs,
# one browser after the other so that they do not share the processor.
#
#   bench/face_frames_webkit.sh BUILD_FOLDER [rounds] [--webkit-only]
#
# BUILD_FOLDER is a build with the test hooks (the ci or sanitize preset), which has the program
# and the test camera. Without a graphics card the web engine's WebGL runs on Mesa's software GL.
# Eight or more eyes-set frames a second feel instant; that needs hardware WebGL.
set -euo pipefail

here=$(dirname "$(realpath "$0")")
if [ "${FACE_FRAMES_INSIDE:-}" != 1 ]; then
  build=$(realpath "${1:?usage: face_frames_webkit.sh BUILD_FOLDER [rounds] [--webkit-only]}")
  rounds=${2:-10}
  [[ $rounds =~ ^[1-9][0-9]{0,2}$ ]] || { echo "rounds must be 1 to 999, not $rounds"; exit 2; }
  program=$build/src/app/kelvaris
  plugins=$build/tests/e2e/testcam/plugin
  for needed in "$program" "$plugins/libgsttestcam.so"; do
    [ -e "$needed" ] || { echo "skipped: $needed is missing (build with the ci or sanitize preset)"; exit 77; }
  done
  for tool in xvfb-run dbus-run-session openbox wmctrl ffmpeg node; do
    command -v "$tool" >/dev/null || { echo "skipped: $tool is not installed (scripts/setup.sh installs it)"; exit 77; }
  done
  work=$(mktemp -d /tmp/kelvaris-frames-XXXXXX)
  trap 'rm -rf "$work"' EXIT
  mkdir -p "$work"/{data,state,config,cache,runtime,home}
  chmod 700 "$work/runtime"
  export HOME="$work/home" XDG_DATA_HOME="$work/data" XDG_STATE_HOME="$work/state"
  export XDG_CONFIG_HOME="$work/config" XDG_CACHE_HOME="$work/cache" XDG_RUNTIME_DIR="$work/runtime"
  export NO_AT_BRIDGE=1 ASAN_OPTIONS="${ASAN_OPTIONS:-}:detect_leaks=0"
  export UBSAN_OPTIONS="${UBSAN_OPTIONS:-}:suppressions=$here/../tests/e2e/ubsan.supp"
  unset WAYLAND_DISPLAY DISPLAY
  export GDK_BACKEND=x11 FACE_FRAMES_INSIDE=1 FACE_FRAMES_WORK="$work"
  # In a folder on GST_PLUGIN_PATH, where the web engine's sandbox lets the page see it.
  mkdir -p "$work/camera"
  node "$here/../tests/e2e/testcam/face_video.mjs" same "$work/camera/same.y4m"
  dbus-run-session -- xvfb-run -a -s "-screen 0 1280x800x24" "$0" "$program" "$plugins" "$rounds"
  if [ "${3:-}" != --webkit-only ]; then
    (cd "$here/.." && node bench/face_frames.mjs "$rounds")
  fi
  exit 0
fi

# ---- inside the session and the display ----
program=$1
plugins=$2
rounds=$3
work=$FACE_FRAMES_WORK
# A window manager, as on a desktop and in the real-window test: the window is mapped and shown,
# and the page counts as visible.
openbox >/dev/null 2>&1 &
wm=$!
for _ in $(seq 100); do wmctrl -m >/dev/null 2>&1 && break; sleep 0.2; done
GST_PLUGIN_PATH="$plugins:$work/camera" KELVARIS_TESTCAM_VIDEO="$work/camera/same.y4m" KELVARIS_TEST_PROBE="$work/probe.jsonl" \
  KELVARIS_TEST_CAMERA_PROBE="$rounds" "$program" >"$work/program.log" 2>&1 &
running=$!
trap 'kill "$running" "$wm" 2>/dev/null || true' EXIT
# The first detection compiles the shaders on the processor: minutes on a busy machine.
until=$((SECONDS + 900))
until grep -q '"view":"camera"' "$work/probe.jsonl" 2>/dev/null; do
  if [ $SECONDS -ge $until ] || ! kill -0 "$running" 2>/dev/null; then
    echo "webkitgtk: the page's camera check never reported"
    cat "$work/program.log"
    exit 1
  fi
  sleep 0.5
done
node - "$work/probe.jsonl" "$rounds" <<'EOF'
const fs = require('fs');
const lines = fs.readFileSync(process.argv[2], 'utf8').trim().split('\n').map((line) => JSON.parse(line));
const rounds = Number(process.argv[3]);
const selftest = lines.find((line) => line.selftest)?.selftest?.ok ?? '';
const r = lines.find((line) => line.view === 'camera');
if (r.error) {
  console.log(`webkitgtk: the camera check failed: ${r.error}`);
  process.exit(1);
}
const median = (xs) => [...xs].sort((a, b) => a - b)[xs.length >> 1];
const loadMs = /models OK in (\d+) ms/.exec(selftest)?.[1] ?? '?';
console.log(`webkitgtk (${r.backend} on ${r.renderer ?? '?'}; camera "${r.label}" ${r.video.join('×')}): models loaded in ${loadMs} ms (full set) + ${r.eyesLoadMs} ms (eyes set); first detection full ${r.firstFullMs} ms, eyes ${r.firstEyesMs} ms`);
console.log(`webkitgtk: median per frame over ${rounds}: full set ${median(r.fullMs)} ms, eyes set ${median(r.eyesMs)} ms (${(1000 / median(r.eyesMs)).toFixed(1)} eyes-set frames a second); faces found ${r.faces} of ${2 * rounds}`);
EOF
