#!/usr/bin/env bash
# Memory at idle, and after the face was used: starts the program on a virtual display (a D-Bus
# session of its own, Xvfb, openbox, temporary folders) and prints the proportional set size (Pss,
# from /proc/PID/smaps_rollup) and the threads of the program and of every process under it (the
# web engine's page and network processes), and their sum. Two runs, each a fresh start:
#
#   idle  lets it settle with its main window shown, then closes the window (which hides it) and
#         waits a minute;
#   face  a new user's setup wizard on the test camera (tests/e2e/testcam/) and a keyring of the
#         run's own: the figures of the fresh start (window shown, the wizard's first page), then
#         the wizard enrols the camera's face through the accessibility tree
#         (bench/memory_face.py) and the figures a minute after the camera closed (once no thread
#         streams from it), beside what the face analysis held while it ran.
#
#   bench/memory.sh [PROGRAM]     default: build/default/src/app/kelvaris
#
# KELVARIS_BENCH_SETTLE (seconds after the window appears, default 20), KELVARIS_BENCH_HIDDEN
# (seconds hidden, default 60) and KELVARIS_BENCH_CLOSED (seconds after the camera closed,
# default 60) change the waits; KELVARIS_BENCH_RUNS ("idle face" by default) chooses the runs.
# The face run takes the test camera's plug-in from the program's build folder
# (cmake --build --preset default --target kelvaris_testcam builds it) and is skipped without it.
# The face run's tree walks add the accessibility objects of a page to both of its figures. Reading
# another process's smaps_rollup needs the same rights as a debugger; the program forbids that to
# its own user, so run this as root (as CI does). A figure that cannot be read is shown as "?".
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
program=$(realpath "${1:-$here/../build/default/src/app/kelvaris}")
settle=${KELVARIS_BENCH_SETTLE:-20}
hidden=${KELVARIS_BENCH_HIDDEN:-60}
closed=${KELVARIS_BENCH_CLOSED:-60}

if [ "${MEMORY_BENCH_INSIDE:-}" != 1 ]; then
  for tool in xvfb-run Xvfb xauth openbox dbus-run-session xdotool wmctrl; do
    command -v "$tool" >/dev/null || { echo "memory: $tool is not installed (scripts/setup.sh installs it)" >&2; exit 2; }
  done
  [ -x "$program" ] || { echo "memory: no program at $program (cmake --build --preset default)" >&2; exit 2; }
  runs=${KELVARIS_BENCH_RUNS:-idle face}
  # The program lies in <build>/src/app; the test camera's plug-in in <build>/tests/e2e/testcam.
  plugins=$(dirname "$(dirname "$(dirname "$program")")")/tests/e2e/testcam/plugin
  work=$(mktemp -d /tmp/kelvaris-memory-XXXXXX)
  trap 'rm -rf "$work"' EXIT
  trap 'exit 130' INT
  trap 'exit 143' TERM
  unset WAYLAND_DISPLAY DISPLAY DBUS_SESSION_BUS_ADDRESS AT_SPI_BUS_ADDRESS GTK_USE_PORTAL
  export GDK_BACKEND=x11 MEMORY_BENCH_INSIDE=1
  for run in $runs; do
    case $run in
    idle) ;;
    face)
      missing=
      for tool in node ffmpeg gnome-keyring-daemon /usr/bin/python3; do
        command -v "$tool" >/dev/null || missing="$tool is not installed (scripts/setup.sh installs it)"
      done
      [ -n "$missing" ] || [ -e "$plugins/libgsttestcam.so" ] ||
        missing="no test camera at $plugins (cmake --build --preset default --target kelvaris_testcam)"
      [ -n "$missing" ] || /usr/bin/python3 -c 'import gi; gi.require_version("Atspi", "2.0")' 2>/dev/null ||
        missing="python3-gi or gir1.2-atspi-2.0 is not installed (scripts/setup.sh installs them)"
      if [ -n "$missing" ]; then
        echo "memory: face run skipped: $missing"
        continue
      fi
      ;;
    *)
      echo "memory: no run called $run (idle, face)" >&2
      exit 2
      ;;
    esac
    root="$work/$run"
    mkdir -p "$root"/{data,state,config,cache,runtime,home}
    chmod 700 "$root/runtime" "$root/home"
    touch "$root/Xauthority"
    settings=(HOME="$root/home" XDG_DATA_HOME="$root/data" XDG_STATE_HOME="$root/state"
      XDG_CONFIG_HOME="$root/config" XDG_CACHE_HOME="$root/cache" XDG_RUNTIME_DIR="$root/runtime"
      MEMORY_BENCH_WORK="$root" MEMORY_BENCH_RUN="$run")
    if [ "$run" = face ]; then
      # In a folder on GST_PLUGIN_PATH, where the web engine's sandbox lets the page see it.
      mkdir -p "$root/camera"
      node "$here/../tests/e2e/testcam/face_video.mjs" enrol "$root/camera/face.y4m" >/dev/null
      settings+=(GST_PLUGIN_PATH="$plugins:$root/camera" KELVARIS_TESTCAM_VIDEO="$root/camera/face.y4m")
    else
      settings+=(NO_AT_BRIDGE=1)
    fi
    # The authority file lives in this run's folder, so nothing of the display outlives the run.
    env "${settings[@]}" dbus-run-session -- xvfb-run -a -f "$root/Xauthority" -s "-screen 0 1280x800x24" "$0" "$program"
  done
  exit
fi

# ---- inside the session and the display ----
work=$MEMORY_BENCH_WORK
wait_for() {
  local until=$((SECONDS + $1))
  shift
  until "$@" >/dev/null 2>&1; do
    [ $SECONDS -lt "$until" ] || return 1
    sleep 0.2
  done
}

# The process and everything started under it, found through each process's parent in /proc.
family() {
  local -A children=()
  local dir stat rest
  for dir in /proc/[0-9]*; do
    { stat=$(<"$dir/stat"); } 2>/dev/null || continue  # a process that ended meanwhile
    rest=${stat##*) }  # the name may hold blanks and parentheses; the fields after it do not
    read -r _ ppid _ <<<"$rest"
    children[$ppid]+=" ${dir#/proc/}"
  done
  local queue=("$1") pid
  while [ ${#queue[@]} -gt 0 ]; do
    pid=${queue[0]}
    queue=("${queue[@]:1}")
    echo "$pid"
    # shellcheck disable=SC2206
    queue+=(${children[$pid]:-})
  done
}

# Prints one line a process and the sum: threads, Pss (with its anonymous, file and shared-memory
# parts) and the private memory, in MiB, then each process's threads by name. The file part is the
# libraries' pages, shared out among every process on the computer that maps them: it falls while
# other programs using the web engine run. The anonymous part is the processes' own and does not.
# The sums are kept in $work/total ("Pss-in-KiB threads") for the comparison.
report() {
  echo "memory: $1"
  printf '  %-8s %7s %9s %8s %8s %8s %8s  %s\n' pid threads 'Pss MiB' anon file shmem private name
  local pid pids
  pids=$(family "$2")
  for pid in $pids; do
    local name threads rollup
    name=$(cat "/proc/$pid/comm" 2>/dev/null) || continue
    threads=$(awk '/^Threads:/ {print $2}' "/proc/$pid/status" 2>/dev/null || echo '?')
    rollup=$(awk '/^Pss:/ {p=$2} /^Pss_Anon:/ {a=$2} /^Pss_File:/ {f=$2} /^Pss_Shmem:/ {s=$2}
                  /^Private_(Clean|Dirty):/ {u+=$2} END {if (p != "") print p, a, f, s, u}' \
      "/proc/$pid/smaps_rollup" 2>/dev/null || true)
    echo "$pid $threads ${rollup:-? ? ? ? ?} $name"
  done | awk -v total="$work/total" '
    function mib(kb) { return kb == "?" ? "?" : sprintf("%.1f", kb / 1024) }
    {
      printf "  %-8s %7s %9s %8s %8s %8s %8s  %s\n", $1, $2, mib($3), mib($4), mib($5), mib($6), mib($7), $8
      if ($2 != "?") threads += $2
      if ($3 != "?") { pss += $3; anon += $4; file += $5; shmem += $6; own += $7 }
      if ($3 == "?") unread = 1
    }
    END {
      printf "  %-8s %7d %9s %8s %8s %8s %8s%s\n", "total", threads, mib(pss), mib(anon), mib(file), mib(shmem), mib(own),
        unread ? "  (some figures unreadable)" : ""
      print pss + 0, threads + 0 > total
    }'
  for pid in $pids; do
    local names
    # A thread's name, its number at the end dropped: "llvmpipe-3" counts as "llvmpipe-".
    names=$(cat /proc/"$pid"/task/*/comm 2>/dev/null | sed 's/[0-9]*$//' | sort | uniq -c |
      awk '{n = $1; $1 = ""; sub(/^ /, ""); printf "%s%s×%d", sep, $0, n; sep = ", "}') || continue
    [ -n "$names" ] && echo "  $pid threads: $names"
  done
}

# Whether the camera runs: a thread of the family streams from it (the web engine's capture
# source, "capture-videosrc…:src", its name cut to 15 characters).
camera_open() {
  local pid
  for pid in $(family "$1"); do
    grep -qs '^capture-video' /proc/"$pid"/task/*/comm && return 0
  done
  return 1
}

openbox >/dev/null 2>&1 &
wm=$!
wait_for 20 wmctrl -m || { echo "memory: the window manager did not start" >&2; exit 1; }
if [ "$MEMORY_BENCH_RUN" = face ]; then
  # The wizard keeps its vault key in the keyring from its first step on.
  printf 'pw' | gnome-keyring-daemon --unlock --components=secrets >/dev/null
fi

"$program" >"$work/program.log" 2>&1 &
pid=$!
cleanup() {
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  kill "$wm" 2>/dev/null || true
}
trap cleanup EXIT
fail() {
  echo "memory: $1; the program said:" >&2
  tail -n 40 "$work/program.log" >&2
  exit 1
}

wait_for 120 xdotool search --onlyvisible --name '^Kelvaris$' || fail "no window appeared"
sleep "$settle"

if [ "$MEMORY_BENCH_RUN" = idle ]; then
  report "idle: window shown, ${settle} s after it appeared" "$pid"
  wmctrl -c Kelvaris
  wait_for 20 bash -c "! xdotool search --onlyvisible --name '^Kelvaris\$'" || fail "closing did not hide the window"
  sleep "$hidden"
  report "idle: window hidden for ${hidden} s" "$pid"
  exit 0
fi

driver=(/usr/bin/python3 "$(dirname "$0")/memory_face.py" "$pid")
"${driver[@]}" ready || fail "the setup wizard did not show"
report "face: fresh start, the wizard's first page shown" "$pid"
read -r fresh_pss fresh_threads <"$work/total"
# Whether the camera is seen running while the face is enrolled, so that its stopping means
# something.
(
  while ! camera_open "$pid"; do sleep 0.5; done
  touch "$work/camera-seen"
) &
seen=$!
"${driver[@]}" enrol || fail "the face was not enrolled"
kill "$seen" 2>/dev/null || true
report "face: the face added (the camera closing, the models still loaded)" "$pid"
[ -e "$work/camera-seen" ] || echo "memory: the camera was never seen running: its stopping is not checked"
until=$((SECONDS + 120))
while camera_open "$pid"; do
  [ $SECONDS -lt $until ] || fail "the camera still runs 120 s after the face was added"
  sleep 0.5
done
sleep "$closed"
report "face: ${closed} s after the camera closed" "$pid"
read -r after_pss after_threads <"$work/total"
awk -v a="$after_pss" -v f="$fresh_pss" -v at="$after_threads" -v ft="$fresh_threads" -v s="$closed" 'BEGIN {
  printf "memory: face: %.1f MiB and %d threads %s s after the camera closed; %.1f MiB and %d threads at the fresh start (%+.1f MiB, %+d threads)\n",
    a / 1024, at, s, f / 1024, ft, (a - f) / 1024, at - ft
}'
